// The seven monitored services, their listeners and the service-unavailable
// banner of FTP, SMTP, POP3 and IMAP2.
#ifndef LW_SERVICES_H
#define LW_SERVICES_H

#include <winsock2.h>
#include <windows.h>
#include <atomic>

typedef int (*ConnectionHandler)(const char *serviceName, SOCKET sock,
                                 const struct sockaddr_in *peer, int handlerArg);

struct ServiceEntry {
    ConnectionHandler handler;
    int handlerArg;
    int port;
    const char *name;
    std::atomic<SOCKET> sock;
    std::atomic<int> running;
    std::atomic<int> stopRequested;
    // Each start of a row gets a new generation; a thread that finds the row
    // at another generation belongs to an earlier listener and leaves the
    // row's socket and flags to its successor.
    std::atomic<unsigned> generation;
    std::atomic<unsigned> claimed; // the generation whose thread has started
};

enum { ROW_BACK_ORIFICE, ROW_FTP, ROW_TELNET, ROW_SMTP, ROW_HTTP, ROW_POP3, ROW_IMAP2 };

extern ServiceEntry serviceTable[7];

typedef int (*StartFunction)(ServiceEntry *entry);

int startUdpListener(ServiceEntry *entry);
int startTcpListener(ServiceEntry *entry);
DWORD WINAPI acceptLoop(LPVOID entry);
int stopListener(ServiceEntry *entry);
int countDownListeners();
int toggleListener(int current, StartFunction startFunction, ServiceEntry *entry, int command);
int unavailableResponder(const char *serviceName, SOCKET sock, const struct sockaddr_in *peer,
                         int handlerArg);

// Closes the row's current socket unless someone already did; true when the
// socket was closed here successfully or was already gone.
int closeEntrySocket(ServiceEntry *entry);
// A listener thread's first act: take the generation and socket it serves.
void claimListener(ServiceEntry *entry, unsigned *generation, SOCKET *sock);
// A listener thread's close of the socket it was started with, unless a
// stop has already closed it; never a successor's.
int closeOwnSocket(ServiceEntry *entry, unsigned generation, SOCKET own);
// Whether the thread of the given generation should end.
int listenerShouldStop(ServiceEntry *entry, unsigned generation);
// A listener thread's last act: the row stops counting as running, unless a
// newer listener already owns it.
void listenerFinished(ServiceEntry *entry, unsigned generation);

extern const unsigned char UNAVAILABLE_BANNER[28];

#endif
