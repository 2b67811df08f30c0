// The service rows and their listeners: a row, its start, stop and claim
// protocol, the UDP receive loop that runs its datagram handler, and the
// peers' addresses and sender keys. A TCP row's connections are the
// connection engine's (engine.h). The rows themselves (which decoy on
// which port) are wired by the application.
#ifndef LW_LISTENER_H
#define LW_LISTENER_H

#include <atomic>
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include "base/events.h"
#include "base/settings.h"

struct ServiceEntry;
struct Connection;

// The other end of a connection or of a datagram, IPv4 or IPv6, with the
// texts its events show.
struct PeerInfo {
    SOCKADDR_STORAGE address; // as accept or the receive gave it
    int addressLength;
    char text[ADDRESS_TEXT_SIZE];      // the peer's address in lines and records
    int port;                          // host byte order
    char localText[ADDRESS_TEXT_SIZE]; // the address the peer reached; empty when unknown
    char session[SESSION_ID_SIZE];     // on every record of the connection or datagram
};

// Fills in peer from an address of the given length (any family; one this
// program does not know leaves the texts empty).
void describePeer(PeerInfo *peer, const struct sockaddr *address, int length);
// Every decoy reads its peer through this (recv's arguments and result), so
// that the connection's bytes are counted for its session-end record; a
// peek counts nothing. On the engine it waits without limit, but a stop or
// cut of the connection ends the wait.
int receiveFromPeer(SOCKET sock, char *buffer, int length, int flags);

// Who a sender is, for budgets and bounds: an IPv4 address (also one mapped
// into IPv6), or the first 64 bits of an IPv6 address, since whoever holds
// one address of a network holds them all.
struct SenderKey {
    int family;
    unsigned long long bits;
};
// The address's key and its port; 0 for a family that is neither.
int senderKey(const struct sockaddr *address, SenderKey *key);
int sameSender(const SenderKey *a, const SenderKey *b);
// The key of an address as event lines show it (addresstext.h); 0 when the
// text is no address.
int senderKeyOfText(const char *text, SenderKey *key);

// The address a connection reached, as getsockname tells it.
void describeLocalEnd(PeerInfo *peer, SOCKET sock);
// The text of an address, for the family it has.
void addressText(const struct sockaddr *address, char *text, size_t size);

// A TCP row's decoy: serves the connection on the engine; the engine closes
// its socket afterwards unless the decoy did (closeConnection,
// closeWithReset, closeAfterReply; never closesocket, whose handle the
// engine would close again). Returns 0.
typedef int (*ConnectionHandler)(Connection *conn);
// One received datagram of length bytes (the buffer may be changed); the
// handler answers on sock and logs.
typedef void (*DatagramHandler)(ServiceEntry *entry, SOCKET sock, unsigned char *datagram,
                                int length, const PeerInfo *sender, const LogTimestamp *stamp);
// What a row's start came to. LISTENER_STARTED is the one success; a
// listen or thread failure leaves the system's code as the thread's last
// error. The start tells nobody: the caller that owns the person turns the
// result into its box.
enum StartResult {
    LISTENER_STARTED = 0,
    LISTENER_PORT_TAKEN,   // no socket could be bound to the port
    LISTENER_LISTEN_FAILED, // bound, but listen failed
    LISTENER_NO_THREAD,    // no thread (or engine slot) to serve it
};
typedef StartResult (*StartFunction)(ServiceEntry *entry);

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
    std::atomic<unsigned> claimed;   // the generation whose thread has started
    int listenEnabled;               // wanted: its Options item is checked (GUI thread)
    StartFunction start;             // startTcpListener or startUdpListener
    DatagramHandler datagramHandler; // UDP rows
    int datagramSize;                // UDP rows: the largest datagram taken
    int menuCommand;                 // the Options item that switches the row
    DWORD stoppedAt = 0; // when a stop last closed the row's socket (GUI thread; 0: never)
    int connectionsOpen = 0; // TCP rows: the engine's count, under its lock
};

// The rows are the application's, which knows the decoys; it hands them
// over before any of them starts, and the rest of the program reaches them
// through these.
void setServiceRows(ServiceEntry *rows, int count);
int serviceRowCount();
ServiceEntry *serviceRow(int row);

// The receive buffer asked for on a UDP socket, so that a burst waits in the
// kernel rather than being lost there (a small datagram costs the kernel
// some kilobyte of it). The system may give less.
#define UDP_RECEIVE_BUFFER (8 * 1024 * 1024)

// How long a start right after the row's own stop waits for the port to be
// given back before it reports the port taken.
#define PORT_RELEASE_WAIT_MS 2000

// The send buffer of a decoy's connection, set on the listening socket,
// whose connections inherit it.
#define DECOY_SEND_BUFFER (64 * 1024)

StartResult startUdpListener(ServiceEntry *entry);
StartResult startTcpListener(ServiceEntry *entry);
DWORD WINAPI udpReceiveLoop(LPVOID entry);
int stopListener(ServiceEntry *entry);
// How many rows are wanted (flags, one per row) but not running.
int countDownListeners();

// Whether the connection running on the calling thread belongs to a
// listener that has been stopped or replaced, or was cut: its waits end
// early. 0 on any thread that serves no connection.
int dialogueStopped();

// Closes a connection with a reset, dropping whatever is still unsent.
void closeWithReset(SOCKET sock);
// Closes a connection in the orderly way.
void closeConnection(SOCKET sock);
// Makes the socket's close a reset.
void resetOnClose(SOCKET sock);

// The UDP loop receives through this, receiveDatagram unless a unit test
// puts in a stand-in that produces errors the platform will not produce on
// demand. recvfrom's arguments and result, and the datagram's destination in
// to (*toLength 0 when the platform does not tell).
typedef int (*DatagramReceiveFunction)(SOCKET sock, char *buffer, int length, struct sockaddr *from,
                                       int *fromLength, struct sockaddr *to, int *toLength);
int receiveDatagram(SOCKET sock, char *buffer, int length, struct sockaddr *from, int *fromLength,
                    struct sockaddr *to, int *toLength);
void setDatagramReceive(DatagramReceiveFunction receive);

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

// The event fields of a peer of a row's service.
void peerEventInfo(EventInfo *info, int kind, const char *service, const PeerInfo *peer,
                   int localPort);

#endif
