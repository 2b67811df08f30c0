// What the decoy tests share: loopback socket pairs, and a bench that serves
// scripted peers through the connection engine with a given handler, many
// at once, and hands back the bytes each peer received and the events
// logged about it, as the event sink gets them. No window takes part: a
// decoy test needs nothing above the decoys' layer.
//
// Every peer connects from an address of its own (127.0.0.10, .11, ...), so
// the events of peers that talk at the same time can be told apart: the
// slow cases, which wait out the real time-outs, then cost one time-out in
// all.
#ifndef LW_EMULATOR_HARNESS_H
#define LW_EMULATOR_HARNESS_H

#include "base/channel.h"
#include "base/engine.h"
#include "base/events.h"
#include "base/listener.h"
#include "tests/unit/unit_base.h"

#include <functional>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string>
#include <vector>

// A connected pair over loopback: client bound to clientAddress, server the
// accepted end, peer the client's address as accept gave it.
struct SocketPair {
    SOCKET client = INVALID_SOCKET;
    SOCKET server = INVALID_SOCKET;
    PeerInfo peer;
};

inline bool makeSocketPair(SocketPair *pair, const char *clientAddress = "127.0.0.1")
{
    SOCKET listener = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = inet_addr("127.0.0.1");
    int length = sizeof address;
    if (listener == INVALID_SOCKET || bind(listener, (sockaddr *)&address, sizeof address) != 0 ||
        listen(listener, 1) != 0 || getsockname(listener, (sockaddr *)&address, &length) != 0)
        return false;
    pair->client = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in local;
    memset(&local, 0, sizeof local);
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = inet_addr(clientAddress);
    if (bind(pair->client, (sockaddr *)&local, sizeof local) != 0 ||
        connect(pair->client, (sockaddr *)&address, sizeof address) != 0)
        return false;
    SOCKADDR_STORAGE peer;
    length = sizeof peer;
    pair->server = accept(listener, (sockaddr *)&peer, &length);
    closesocket(listener);
    if (pair->server == INVALID_SOCKET)
        return false;
    describePeer(&pair->peer, (sockaddr *)&peer, length);
    describeLocalEnd(&pair->peer, pair->server);
    return true;
}

inline void sendAll(SOCKET s, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        int n = send(s, bytes.data() + done, (int)(bytes.size() - done), 0);
        if (n <= 0)
            return;
        done += n;
    }
}

// Reads until n bytes have come, the peer closed, or timeoutMs of silence.
// *closed tells whether the connection ended (orderly close or reset).
inline std::string receiveBytes(SOCKET s, size_t n, int timeoutMs, bool *closed = NULL)
{
    std::string got;
    if (closed)
        *closed = false;
    while (got.size() < n) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(s, &readable);
        struct timeval wait = {timeoutMs / 1000, timeoutMs % 1000 * 1000};
        if (select(0, &readable, NULL, NULL, &wait) != 1)
            break;
        char buffer[4096];
        size_t want = n - got.size() < sizeof buffer ? n - got.size() : sizeof buffer;
        int r = recv(s, buffer, (int)want, 0);
        if (r <= 0) {
            if (closed)
                *closed = true;
            break;
        }
        got.append(buffer, r);
    }
    return got;
}

// Everything until the peer closes, or timeoutMs of silence.
inline std::string receiveUntilClosed(SOCKET s, int timeoutMs, bool *closed)
{
    return receiveBytes(s, (size_t)-1, timeoutMs, closed);
}

// Seconds of the day of a stamp "Mon Jan 04 09:05:03".
inline int stampSeconds(const std::string &line)
{
    int h = 0, m = 0, s = 0;
    sscanf(line.c_str() + 11, "%d:%d:%d", &h, &m, &s);
    return h * 3600 + m * 60 + s;
}

// One scripted peer: its script talks over sock on a thread of its own, the
// handler serves the other end on another; received, events and lines are
// filled in for the test to check.
struct Peer {
    std::function<void(Peer &)> script;
    std::string address;
    SOCKET sock = INVALID_SOCKET;
    std::string received;
    bool closed = false; // the handler's end went away while reading
    DWORD handlerMs = 0; // how long the handler served this connection
    // The events of the peer's address, in order, as the list would show
    // them, and their lines (each event carries the list's line whole).
    std::vector<Event> events;
    std::vector<std::string> lines;

    explicit Peer(std::function<void(Peer &)> s) : script(s) {}
    void say(const std::string &bytes) { sendAll(sock, bytes); }
    // Takes the next n bytes (waiting up to timeoutMs of silence).
    std::string take(size_t n, int timeoutMs = 5000)
    {
        std::string got = receiveBytes(sock, n, timeoutMs, &closed);
        received += got;
        return got;
    }
    // Takes everything up to the handler's close.
    void takeToClose(int timeoutMs = 15000)
    {
        received += receiveUntilClosed(sock, timeoutMs, &closed);
    }
    // The lines without stamps.
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const std::string &line : lines)
            out.push_back(withoutStamp(line));
        return out;
    }
};

// One peer's connection as the engine serves it, on a row of its own.
struct PeerRun {
    ServiceEntry row; // first: the handler finds its run from the row
    Peer *peer;
    ConnectionHandler handler;
    HANDLE done; // set once the handler has returned
};

// The row's handler: the one under test, timed.
inline int runHandlerOnEngine(Connection *conn)
{
    PeerRun *run = (PeerRun *)(void *)conn->row;
    DWORD start = GetTickCount();
    run->handler(conn);
    run->peer->handlerMs = GetTickCount() - start;
    SetEvent(run->done);
    return 0;
}

// The port the program's row of that service has: an event's local port is
// its row's. 0 for a service not listed here.
inline int servicePortOf(const char *service)
{
    static const struct {
        const char *name;
        int port;
    } PORTS[] = {{"FTP", 21},   {"Telnet", 23}, {"SMTP", 25},   {"HTTP", 80},  {"POP3", 110},
                 {"IMAP2", 143}, {"MSSQL", 1433}, {"VNC", 5900}, {"RDP", 3389}, {"SSH", 22}};
    for (const auto &row : PORTS)
        if (strcmp(row.name, service) == 0)
            return row.port;
    return 0;
}

// Every event and record of the run in progress, in the channel's order.
// The sink is called on the engine's threads under the channel's lock, so
// it only copies the event under a lock of its own.
inline SRWLOCK runEventsLock = SRWLOCK_INIT;
inline std::vector<Event> runEvents;

inline void keepRunEvent(const Event *event)
{
    AcquireSRWLockExclusive(&runEventsLock);
    runEvents.push_back(*event);
    ReleaseSRWLockExclusive(&runEventsLock);
}

inline DWORD WINAPI runScriptThread(LPVOID argument)
{
    Peer *peer = (Peer *)argument;
    peer->script(*peer);
    closesocket(peer->sock);
    return 0;
}

// Serves every peer through the engine with handler at the same time, then
// hands each the events logged from its address.
inline void runPeers(ConnectionHandler handler, const char *service, std::vector<Peer *> peers)
{
    // No window takes the channel's lines here: each run starts it empty,
    // and the events come through the sink.
    resetEventChannel();
    AcquireSRWLockExclusive(&runEventsLock);
    runEvents.clear();
    ReleaseSRWLockExclusive(&runEventsLock);
    setEventSink(keepRunEvent);
    std::vector<PeerRun> runs(peers.size());
    std::vector<HANDLE> threads;
    std::vector<SocketPair> pairs(peers.size());
    for (size_t i = 0; i < peers.size(); i++) {
        peers[i]->address = "127.0.0." + std::to_string(10 + i);
        ASSERT_TRUE(makeSocketPair(&pairs[i], peers[i]->address.c_str())) << peers[i]->address;
        peers[i]->sock = pairs[i].client;
        PeerRun *run = &runs[i];
        run->peer = peers[i];
        run->handler = handler;
        run->done = CreateEventA(NULL, TRUE, FALSE, NULL);
        // A row of the peer's own: the handler is found through it.
        run->row.handler = runHandlerOnEngine;
        run->row.handlerArg = 0;
        run->row.port = servicePortOf(service);
        run->row.name = service;
        run->row.sock = INVALID_SOCKET;
        run->row.running = 0;
        run->row.stopRequested = 0;
        run->row.generation = 0;
        run->row.claimed = 0;
    }
    for (size_t i = 0; i < peers.size(); i++) {
        ASSERT_TRUE(serveAccepted(&runs[i].row, pairs[i].server, &pairs[i].peer));
        threads.push_back(runs[i].done);
        threads.push_back(CreateThread(NULL, 0, runScriptThread, peers[i], 0, NULL));
    }
    for (HANDLE thread : threads) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    setEventSink(NULL);
    // The session-end record is for the outputs alone: the list never shows
    // it.
    AcquireSRWLockExclusive(&runEventsLock);
    for (const Event &event : runEvents) {
        if (event.kind == EVENT_SESSION_END)
            continue;
        for (Peer *peer : peers) {
            if (peer->address != event.peerAddress)
                continue;
            peer->events.push_back(event);
            peer->lines.push_back(event.line);
        }
    }
    ReleaseSRWLockExclusive(&runEventsLock);
}

#endif
