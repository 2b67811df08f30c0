// Sends records to a syslog collector over UDP or TCP from a thread of its
// own, reconnecting a lost TCP collector.

#include "outputs/syslog.h"
#include "base/errors.h"
#include "outputs/eventformat.h"
#include "outputs/eventqueue.h"
#include "outputs/outputs.h"

#include <atomic>
#include <stdio.h>
#include <string.h>
#include <string>
#include <utility>
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#define SEND_BATCH 256
#define FIRST_PAUSE 1000     // ms before the first reconnection
#define LONGEST_PAUSE 60000  // the pause doubles up to this
#define CONNECT_TIMEOUT 5000 // ms for a TCP connection to be taken
// The send bound: a collector that takes none of our bytes for this long
// (ms) is reported unreachable. Its connection is kept, so that what waits
// in it still arrives should the collector read again.
#define STALL_TIMEOUT 30000
#define IDLE_CHECK 250 // ms between checks of a TCP connection
// What a collector sends us means nothing to us; it is read and thrown away
// in pieces of this size, one piece a round, so that it cannot keep the
// thread from sending.
#define DISCARD_PIECE 16384
#define SEND_BUFFER 65536 // bytes the system holds for a TCP collector
// A collector that goes away may not have taken what was sent in its last
// moments; what went out this long before the loss was noticed is sent
// again on the next connection.
#define RESEND_WINDOW 1000

static EventQueue syslogQueue;
static HANDLE syslogThread;
static HANDLE stopEvent; // manual reset
static std::atomic<int> stopping;
static std::atomic<unsigned long> stopDeadline;
static char hostName[256];
static unsigned long processId;

static CRITICAL_SECTION targetLock;
static SyslogTarget wantedTarget;
static std::atomic<unsigned> targetGeneration;
static std::atomic<int> syslogOn;
static char outageReason[256]; // under targetLock; empty while the collector is reached
// How long a TCP collector has to close a connection that the test record
// went out on before the record counts as accepted.
#define TEST_ACCEPT_WAIT 250

// The thread's own state of its collector.
struct Link {
    SyslogTarget target;
    unsigned generation;
    SOCKET sock;
    struct sockaddr_storage address;
    int addressLength;
    int connected;
    int outage;        // the outage line has been written; the recovery is due
    DWORD pause;       // before the next attempt after a failure
    DWORD nextAttempt; // tick count
    // TCP: the frames of the events in batch not yet taken by send, and for
    // each event of the batch where its frame ends in them.
    std::string wire;
    size_t wireSent;
    std::deque<size_t> frameEnds;
    DWORD lastProgress; // the last time send took bytes, or there were none to give
    size_t batchTaken;  // events the last batch took from the queue
    std::deque<std::pair<DWORD, Event>> recent; // TCP: sent within RESEND_WINDOW
    int testPending;  // TCP: the test record has gone out on this connection
    DWORD testSentAt; // when
    int finishing;       // syslog was switched off: what was queued before goes out first
    DWORD finishedBy;    // tick count: then the link is given up, sent or not
};

// "tcp" or "udp", as the lines name the link's transport.
static const char *transportName(const Link *link)
{
    return link->target.tcp ? "tcp" : "udp";
}

// The line that says the collector cannot be reached, and why.
static void reportOutage(Link *link, const char *reason)
{
    LogTimestamp stamp;
    takeLogTimestamp(&stamp);
    logEvent("%s    unable to reach syslog collector %s port %d/%s: %s", stamp.text,
             link->target.server, link->target.port, transportName(link), reason);
}

// The line that says the collector is reached again, and how many events
// could not wait for it.
static void reportRecovery(Link *link, unsigned long dropped)
{
    LogTimestamp stamp;
    takeLogTimestamp(&stamp);
    if (dropped)
        logEvent("%s    syslog collector %s port %d/%s reached again; %lu events could not wait "
                 "for it and were dropped",
                 stamp.text, link->target.server, link->target.port, transportName(link), dropped);
    else
        logEvent("%s    syslog collector %s port %d/%s reached again", stamp.text,
                 link->target.server, link->target.port, transportName(link));
}

// The collector is reached again after an outage was reported.
static void recovered(Link *link)
{
    if (link->outage) {
        link->outage = 0;
        reportRecovery(link, takeDroppedCount(&syslogQueue));
    }
}

// The line that says how many events the queue could not keep.
static void reportDropped(Link *link, unsigned long dropped)
{
    LogTimestamp stamp;
    takeLogTimestamp(&stamp);
    logEvent("%s    %lu events for syslog collector %s port %d/%s were dropped: too many waited",
             stamp.text, dropped, link->target.server, link->target.port, transportName(link));
}

// Waits for new events or the stop (once stopping, for new events alone).
static int waitMillis(DWORD millis)
{
    HANDLE handles[2] = {syslogQueue.wake, stopEvent};
    return (int)WaitForMultipleObjects(stopping ? 1 : 2, handles, FALSE, millis);
}

// Whether the stop's time for the last sends has run out.
static int pastStopDeadline()
{
    return stopping && (long)(GetTickCount() - stopDeadline.load()) >= 0;
}

// Closes the link's socket and forgets what was on its way.
static void closeLink(Link *link)
{
    if (link->sock != INVALID_SOCKET)
        closesocket(link->sock);
    link->sock = INVALID_SOCKET;
    link->connected = 0;
    link->recent.clear();
    link->wire.clear();
    link->wireSent = 0;
    link->frameEnds.clear();
    link->testPending = 0;
}

// A test record still waiting for the collector says why it waits.
static void noteTestWaiting(const Link *link, const char *reason)
{
    if (testState(TEST_SYSLOG) == TEST_WAITING)
        setTestResult(TEST_SYSLOG, TEST_WAITING, "waiting for %s port %d/%s: %s",
                      link->target.server, link->target.port, transportName(link), reason);
}

// Keeps the reason the collector is out of reach, for the Event Outputs
// dialog's test (empty: reached).
static void setOutageReason(const char *reason)
{
    EnterCriticalSection(&targetLock);
    snprintf(outageReason, sizeof outageReason, "%s", reason);
    LeaveCriticalSection(&targetLock);
}

int syslogOutage(char *reason, size_t size)
{
    EnterCriticalSection(&targetLock);
    int out = outageReason[0] != 0;
    snprintf(reason, size, "%s", outageReason);
    LeaveCriticalSection(&targetLock);
    return out;
}

// The collector is gone: what may not have reached it goes back to the
// front of the queue, the first failure is reported, and the next attempt
// waits a little longer than the last one.
static void loseLink(Link *link, std::deque<Event> *unsent, const char *reason)
{
    std::deque<Event> back;
    DWORD now = GetTickCount();
    for (auto &sent : link->recent)
        if (now - sent.first <= RESEND_WINDOW)
            back.push_back(std::move(sent.second));
    for (auto &event : *unsent)
        back.push_back(std::move(event));
    unsent->clear();
    returnEvents(&syslogQueue, &back);
    closeLink(link);
    setOutageReason(reason);
    noteTestWaiting(link, reason);
    if (!link->outage && !stopping)
        reportOutage(link, reason);
    link->outage = 1;
    link->nextAttempt = now + link->pause;
    link->pause = link->pause * 2 > LONGEST_PAUSE ? LONGEST_PAUSE : link->pause * 2;
}

// The system's words for a socket error.
static void errorReason(int error, char *reason, size_t size)
{
    describeError((DWORD)error, reason, size);
}

// A name or an address of either family. Of a name's addresses the first
// IPv4 one is used, as before IPv6 was known here (a name such as
// "localhost" may give ::1 first while the collector listens on IPv4
// alone), and the first IPv6 one only when there is no IPv4 one.
static int resolve(Link *link, char *reason, size_t size)
{
    char port[8];
    snprintf(port, sizeof port, "%d", link->target.port);
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = link->target.tcp ? SOCK_STREAM : SOCK_DGRAM;
    struct addrinfo *found = NULL;
    int error = getaddrinfo(link->target.server, port, &hints, &found);
    if (error != 0 || !found) {
        errorReason(error ? error : WSAHOST_NOT_FOUND, reason, size);
        return 0;
    }
    struct addrinfo *ipv4 = NULL, *ipv6 = NULL;
    for (struct addrinfo *a = found; a; a = a->ai_next) {
        if (a->ai_family == AF_INET && !ipv4)
            ipv4 = a;
        if (a->ai_family == AF_INET6 && !ipv6)
            ipv6 = a;
    }
    struct addrinfo *use = ipv4 ? ipv4 : ipv6;
    if (!use || use->ai_addrlen > sizeof link->address) {
        freeaddrinfo(found);
        errorReason(WSAHOST_NOT_FOUND, reason, size);
        return 0;
    }
    memset(&link->address, 0, sizeof link->address);
    memcpy(&link->address, use->ai_addr, use->ai_addrlen);
    link->addressLength = (int)use->ai_addrlen;
    freeaddrinfo(found);
    return 1;
}

// A non-blocking connection, waited for in short steps so that a stop
// does not wait for the whole time-out.
static int connectTcp(Link *link, char *reason, size_t size)
{
    u_long nonBlocking = 1;
    ioctlsocket(link->sock, FIONBIO, &nonBlocking);
    if (connect(link->sock, (struct sockaddr *)&link->address, link->addressLength) == 0)
        return 1;
    int error = WSAGetLastError();
    if (error != WSAEWOULDBLOCK) {
        errorReason(error, reason, size);
        return 0;
    }
    DWORD start = GetTickCount();
    for (;;) {
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(link->sock, &writable);
        FD_SET(link->sock, &failed);
        struct timeval step = {0, IDLE_CHECK * 1000};
        int n = select(0, NULL, &writable, &failed, &step);
        if (n == SOCKET_ERROR) {
            errorReason(WSAGetLastError(), reason, size);
            return 0;
        }
        if (FD_ISSET(link->sock, &failed)) {
            int soError = 0;
            int length = sizeof soError;
            getsockopt(link->sock, SOL_SOCKET, SO_ERROR, (char *)&soError, &length);
            errorReason(soError ? soError : WSAECONNREFUSED, reason, size);
            return 0;
        }
        if (FD_ISSET(link->sock, &writable))
            return 1;
        if (GetTickCount() - start >= CONNECT_TIMEOUT || pastStopDeadline()) {
            errorReason(WSAETIMEDOUT, reason, size);
            return 0;
        }
    }
}

// Makes the link's socket and, over TCP, connects it; 0 with the reason.
static int openLink(Link *link, char *reason, size_t size)
{
    if (!resolve(link, reason, size))
        return 0;
    link->sock = socket(link->address.ss_family, link->target.tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
    if (link->sock == INVALID_SOCKET) {
        errorReason(WSAGetLastError(), reason, size);
        return 0;
    }
    // A buffer of a known size, so that a collector that takes nothing is
    // seen within seconds rather than once the system's grown buffer fills.
    int buffer = SEND_BUFFER;
    if (link->target.tcp)
        setsockopt(link->sock, SOL_SOCKET, SO_SNDBUF, (const char *)&buffer, sizeof buffer);
    if (link->target.tcp && !connectTcp(link, reason, size)) {
        closeLink(link);
        return 0;
    }
    link->connected = 1;
    link->lastProgress = GetTickCount();
    return 1;
}

// A collector has nothing to tell us over this connection: what it sends is
// read, one piece a round, and thrown away. 0 when the connection is gone.
static int discardReplies(Link *link, char *reason, size_t size)
{
    static char scratch[DISCARD_PIECE]; // only this thread reads into it
    int n = recv(link->sock, scratch, sizeof scratch, 0);
    if (n > 0)
        return 1;
    if (n == 0) {
        snprintf(reason, size, "the collector closed the connection");
        return 0;
    }
    int error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK)
        return 1;
    errorReason(error, reason, size);
    return 0;
}

// The batch's events as octet-counted frames, in the link's wire.
static void frameBatch(Link *link, const std::deque<Event> &batch)
{
    std::string message;
    link->wire.clear();
    link->wireSent = 0;
    link->frameEnds.clear();
    for (const Event &event : batch) {
        message.clear();
        appendSyslogMessage(&message, &event, hostName, processId);
        appendOctetCounted(&link->wire, message);
        link->frameEnds.push_back(link->wire.size());
    }
}

// Gives send as much of the wire as it takes without waiting; the events
// whose frames have gone leave the batch. The bytes taken, or -1 when the
// connection failed.
static int sendSome(Link *link, std::deque<Event> *batch, char *reason, size_t size)
{
    int taken = 0;
    while (link->wireSent < link->wire.size()) {
        size_t left = link->wire.size() - link->wireSent;
        int n = send(link->sock, link->wire.data() + link->wireSent,
                     left > 65536 ? 65536 : (int)left, 0);
        if (n == SOCKET_ERROR) {
            int error = WSAGetLastError();
            if (error == WSAEWOULDBLOCK)
                break;
            errorReason(error, reason, size);
            return -1;
        }
        link->wireSent += (size_t)n;
        taken += n;
    }
    DWORD now = GetTickCount();
    while (!link->frameEnds.empty() && link->frameEnds.front() <= link->wireSent) {
        if (batch->front().kind == EVENT_TEST) {
            link->testPending = 1;
            link->testSentAt = now;
        }
        link->recent.push_back(std::make_pair(now, std::move(batch->front())));
        batch->pop_front();
        link->frameEnds.pop_front();
    }
    while (!link->recent.empty() && now - link->recent.front().first > RESEND_WINDOW)
        link->recent.pop_front();
    if (link->wireSent == link->wire.size()) {
        link->wire.clear();
        link->wireSent = 0;
    }
    return taken;
}

// Fills the empty batch from the queue. When nothing waits it reports what
// had to be dropped, or waits for events: 0 then, -1 when the thread is to
// end, 1 when the batch has events.
static int fillBatch(Link *link, std::deque<Event> *batch)
{
    link->batchTaken = takeEvents(&syslogQueue, batch, SEND_BATCH);
    if (!batch->empty())
        return 1;
    link->lastProgress = GetTickCount(); // nothing to give is no stall
    unsigned long dropped = takeDroppedCount(&syslogQueue);
    if (dropped) {
        reportDropped(link, dropped);
        return 0;
    }
    if (stopping)
        return -1;
    if (waitMillis(link->target.tcp ? IDLE_CHECK : INFINITE) == WAIT_OBJECT_0 && !stopping)
        Sleep(GATHER_DELAY);
    return 0;
}

// Waits up to IDLE_CHECK for the connection to take bytes or to bring some.
static void waitForLink(Link *link)
{
    fd_set readable, writable;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_SET(link->sock, &readable);
    FD_SET(link->sock, &writable);
    struct timeval step = {0, IDLE_CHECK * 1000};
    select(0, &readable, &writable, NULL, &step);
}

// Sends a UDP batch; on a failure the batch's unsent events are left in it.
static int sendDatagrams(Link *link, std::deque<Event> *batch, char *reason, size_t size)
{
    std::string message;
    int resetSeen = 0;
    while (!batch->empty()) {
        message.clear();
        appendSyslogMessage(&message, &batch->front(), hostName, processId);
        if (sendto(link->sock, message.data(), (int)message.size(), 0,
                   (struct sockaddr *)&link->address, link->addressLength) == SOCKET_ERROR) {
            int error = WSAGetLastError();
            // A reply from a closed port reported on a later send is no
            // failure of this one.
            if (error == WSAECONNRESET && !resetSeen) {
                resetSeen = 1;
                continue;
            }
            errorReason(error, reason, size);
            return 0;
        }
        if (batch->front().kind == EVENT_TEST)
            setTestResult(TEST_SYSLOG, TEST_DONE,
                          "sent to %s port %d/udp (over UDP no collector says "
                          "it took it)",
                          link->target.server, link->target.port);
        batch->pop_front();
    }
    return 1;
}

// Moves the link to the collector now wanted, after saying what the old one
// could not take.
static void takeTarget(Link *link)
{
    // What could not wait for the old collector is still said.
    unsigned long dropped = takeDroppedCount(&syslogQueue);
    if (dropped && link->target.server[0])
        reportDropped(link, dropped);
    closeLink(link);
    EnterCriticalSection(&targetLock);
    link->target = wantedTarget;
    link->generation = targetGeneration;
    LeaveCriticalSection(&targetLock);
    link->outage = 0;
    link->pause = FIRST_PAUSE;
    link->nextAttempt = GetTickCount();
    setOutageReason("");
}

// What one pass of the syslog thread's loop tells it: go round again, or end.
enum { LOOP_ON = 0, LOOP_END = 1 };

// No collector is set: the queue is emptied, unless a new collector came
// meanwhile, whose events must wait for it.
static int passWithoutCollector(const Link *link)
{
    EnterCriticalSection(&targetLock);
    int unchanged = link->generation == targetGeneration;
    if (unchanged)
        clearEventQueue(&syslogQueue);
    LeaveCriticalSection(&targetLock);
    if (!unchanged)
        return LOOP_ON;
    if (stopping)
        return LOOP_END;
    waitMillis(INFINITE);
    return LOOP_ON;
}

// Connects the link once its pause after the last failure is over; 1 when
// it is connected, 0 when the loop is to go round again (*end set when it is
// to end).
static int linkReady(Link *link, std::deque<Event> *batch, char *reason, size_t size, int *end)
{
    DWORD now = GetTickCount();
    if ((long)(now - link->nextAttempt) < 0) {
        if (stopping) {
            *end = 1; // the collector is away; nothing more can be sent
            return 0;
        }
        waitMillis(link->nextAttempt - now);
        return 0;
    }
    if (!openLink(link, reason, size)) {
        loseLink(link, batch, reason);
        *end = stopping != 0;
        return 0;
    }
    link->pause = FIRST_PAUSE;
    setOutageReason("");
    recovered(link);
    return 1;
}

// One batch of datagrams to a UDP collector.
static int passOverUdp(Link *link, std::deque<Event> *batch, char *reason, size_t size)
{
    int filled = fillBatch(link, batch);
    if (filled < 0)
        return LOOP_END;
    if (filled == 0)
        return LOOP_ON;
    if (!sendDatagrams(link, batch, reason, size))
        loseLink(link, batch, reason);
    else if (link->batchTaken < SEND_BATCH && !stopping)
        Sleep(GATHER_DELAY); // a stream: let the next ones gather
    return pastStopDeadline() ? LOOP_END : LOOP_ON;
}

// As much of the framed batch as the TCP collector takes now, and the
// test's and the stall's verdicts on it.
static int passOverTcp(Link *link, std::deque<Event> *batch, char *reason, size_t size)
{
    if (!discardReplies(link, reason, size)) {
        loseLink(link, batch, reason);
        return LOOP_ON;
    }
    if (link->testPending && GetTickCount() - link->testSentAt >= TEST_ACCEPT_WAIT) {
        // A collector that refuses what it got closes the connection:
        // one that keeps it open has taken the record.
        link->testPending = 0;
        setTestResult(TEST_SYSLOG, TEST_DONE, "accepted by %s port %d/tcp", link->target.server,
                      link->target.port);
    }
    if (batch->empty()) {
        int filled = fillBatch(link, batch);
        if (filled < 0)
            return LOOP_END;
        if (filled == 0)
            return LOOP_ON;
        frameBatch(link, *batch);
    }
    int sent = sendSome(link, batch, reason, size);
    if (sent < 0) {
        loseLink(link, batch, reason);
        return LOOP_ON;
    }
    if (sent > 0) {
        link->lastProgress = GetTickCount();
        // A collector that stalled and reads again has every byte that
        // waited in the connection; only what could not wait is lost.
        recovered(link);
    }
    if (pastStopDeadline())
        return LOOP_END;
    if (batch->empty()) {
        if (link->batchTaken < SEND_BATCH && !stopping)
            Sleep(GATHER_DELAY); // a stream: let the next ones gather
        return LOOP_ON;
    }
    if (!link->outage && GetTickCount() - link->lastProgress >= STALL_TIMEOUT) {
        link->outage = 1;
        snprintf(reason, size, "it has taken nothing for %d seconds", STALL_TIMEOUT / 1000);
        reportOutage(link, reason);
        noteTestWaiting(link, reason);
    }
    waitForLink(link);
    return LOOP_ON;
}

// How long a collector that syslog was switched off from is still given
// what was queued for it before (the record of the switch among it).
#define SWITCH_OFF_WAIT 2000

// Whether the link stays with its collector although another target is
// wanted: when syslog is switched off, the events queued before the switch
// still go to the collector they were meant for, or the record of who
// switched it off would never reach the one place that should see it.
static int finishingOldTarget(Link *link, const std::deque<Event> &batch)
{
    EnterCriticalSection(&targetLock);
    int switchedOff = wantedTarget.server[0] == 0;
    LeaveCriticalSection(&targetLock);
    if (!switchedOff || !link->target.server[0] || stopping) {
        link->finishing = 0;
        return 0;
    }
    if (!link->finishing) {
        link->finishing = 1;
        link->finishedBy = GetTickCount() + SWITCH_OFF_WAIT;
    }
    // A collector that is away gets no longer than one that takes nothing.
    int away = !link->connected && (long)(link->nextAttempt - link->finishedBy) > 0;
    if (away || (long)(GetTickCount() - link->finishedBy) >= 0 ||
        (batch.empty() && !eventsWaiting(&syslogQueue))) {
        link->finishing = 0;
        return 0;
    }
    return 1;
}

// The syslog thread: keeps the link to the collector wanted, and sends it
// every event in order until the stop.
static DWORD WINAPI syslogLoop(LPVOID unused)
{
    (void)unused;
    Link link;
    link.sock = INVALID_SOCKET;
    link.connected = 0;
    link.testPending = 0;
    link.finishing = 0;
    link.generation = (unsigned)-1;
    std::deque<Event> batch;
    char reason[256];
    int end = 0;
    while (!end) {
        if (link.generation != targetGeneration && !finishingOldTarget(&link, batch))
            takeTarget(&link);
        if (!link.target.server[0])
            end = passWithoutCollector(&link) == LOOP_END;
        else if (!link.connected && !linkReady(&link, &batch, reason, sizeof reason, &end))
            continue;
        else if (!link.target.tcp)
            end = passOverUdp(&link, &batch, reason, sizeof reason) == LOOP_END;
        else
            end = passOverTcp(&link, &batch, reason, sizeof reason) == LOOP_END;
    }
    closeLink(&link);
    return 0;
}

void startSyslog(const char *host)
{
    snprintf(hostName, sizeof hostName, "%s", host);
    processId = GetCurrentProcessId();
    static int initialised;
    if (!initialised) {
        InitializeCriticalSection(&targetLock);
        initEventQueue(&syslogQueue, SYSLOG_QUEUE_LIMIT);
        stopEvent = CreateEventA(NULL, TRUE, FALSE, NULL);
        initialised = 1;
    }
    clearEventQueue(&syslogQueue);
    ResetEvent(stopEvent);
    EnterCriticalSection(&targetLock);
    memset(&wantedTarget, 0, sizeof wantedTarget);
    syslogOn = 0;
    targetGeneration++;
    LeaveCriticalSection(&targetLock);
    stopping = 0;
    syslogThread = startQueueThread(&syslogQueue, syslogLoop);
}

void setSyslogTarget(const SyslogTarget *target)
{
    EnterCriticalSection(&targetLock);
    // The same collector again keeps its connection and what waits for it.
    if (targetGeneration != 0 && strcmp(wantedTarget.server, target->server) == 0 &&
        wantedTarget.port == target->port && wantedTarget.tcp == target->tcp) {
        LeaveCriticalSection(&targetLock);
        return;
    }
    wantedTarget = *target;
    syslogOn = target->server[0] != 0;
    targetGeneration++;
    LeaveCriticalSection(&targetLock);
    SetEvent(syslogQueue.wake);
}

void queueSyslogEvent(const Event *event)
{
    if (syslogOn)
        pushEvent(&syslogQueue, event);
}

void stopSyslog(unsigned long millis)
{
    if (!syslogThread)
        return;
    stopDeadline = GetTickCount() + millis;
    stopping = 1;
    SetEvent(stopEvent);
    SetEvent(syslogQueue.wake);
    // A collector that takes nothing cannot hold the program up: the thread
    // gives up at the deadline; past it, exiting ends it.
    WaitForSingleObject(syslogThread, millis + 500);
    CloseHandle(syslogThread);
    syslogThread = NULL;
    syslogOn = 0;
}
