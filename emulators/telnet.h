// The fake Telnet login on TCP 23.
#ifndef LW_TELNET_H
#define LW_TELNET_H

#include <winsock2.h>
#include <windows.h>

int telnetLoginEmulator(const char *serviceName, SOCKET sock, const struct sockaddr_in *peer,
                        int handlerArg);

#endif
