// The Back Orifice decoy on UDP 31337: receive, classify, log and answer.
#ifndef LW_BOLISTENER_H
#define LW_BOLISTENER_H

#include <winsock2.h>
#include <windows.h>

DWORD WINAPI boReceiveLoop(LPVOID entry);

#endif
