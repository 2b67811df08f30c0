// The fake password-protected web server on TCP 80.
#ifndef LW_HTTP_H
#define LW_HTTP_H

#include <winsock2.h>
#include <windows.h>

int httpAuthEmulator(const char *serviceName, SOCKET sock, const struct sockaddr_in *peer,
                     int handlerArg);

#endif
