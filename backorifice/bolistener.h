// The Back Orifice decoy on UDP 31337: the datagram handler that logs every
// datagram and, with Fake Replies on, answers it as a Back Orifice server
// would, and the seven reply senders.
#ifndef LW_BOLISTENER_H
#define LW_BOLISTENER_H

#include <winsock2.h>
#include <windows.h>

#include "base/listener.h"

// A DatagramHandler for the Back Orifice row.
void boHandleDatagram(ServiceEntry *entry, SOCKET sock, unsigned char *datagram, int length,
                      const struct sockaddr_in *sender, const LogTimestamp *stamp);

// Each builds one reply datagram, enciphers it and sends it from sock to the
// sender; a failed send is not reported.
void boSendPong(SOCKET sock, const struct sockaddr_in *sender);
void boSendNetview(SOCKET sock, const struct sockaddr_in *sender);
void boSendExportList(SOCKET sock, const struct sockaddr_in *sender);
void boSendNaughty(SOCKET sock, const struct sockaddr_in *sender);
void boSendThanks(SOCKET sock, const struct sockaddr_in *sender);
// path is the requested path as received, pathLength bytes.
void boSendDirError(SOCKET sock, const struct sockaddr_in *sender, const char *path,
                    int pathLength);
void boSendFileviewError(SOCKET sock, const struct sockaddr_in *sender, const char *path,
                         int pathLength);

#endif
