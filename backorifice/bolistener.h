// The Back Orifice decoy on UDP 31337: the datagram handler that logs every
// datagram and, with Fake Replies on, answers it as a Back Orifice server
// would, and the seven reply senders.
#ifndef LW_BOLISTENER_H
#define LW_BOLISTENER_H

#include <windows.h>
#include <winsock2.h>

#include "base/listener.h"

// A DatagramHandler for the Back Orifice row.
void boHandleDatagram(ServiceEntry *entry, SOCKET sock, unsigned char *datagram, int length,
                      const PeerInfo *sender, const LogTimestamp *stamp);

// Each builds one reply datagram, enciphers it and sends it from sock to the
// sender; a failed send is not reported.
void boSendPong(SOCKET sock, const PeerInfo *sender);
void boSendNetview(SOCKET sock, const PeerInfo *sender);
void boSendExportList(SOCKET sock, const PeerInfo *sender);
void boSendNaughty(SOCKET sock, const PeerInfo *sender);
void boSendThanks(SOCKET sock, const PeerInfo *sender);
// path is the requested path as received, pathLength bytes.
void boSendDirError(SOCKET sock, const PeerInfo *sender, const char *path, int pathLength);
void boSendFileviewError(SOCKET sock, const PeerInfo *sender, const char *path, int pathLength);

#endif
