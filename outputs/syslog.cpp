#include "outputs/syslog.h"
#include "base/errors.h"
#include "outputs/eventformat.h"
#include "outputs/eventqueue.h"

#include <atomic>
#include <stdio.h>
#include <string.h>
#include <string>
#include <utility>
#include <windows.h>
#include <winsock2.h>

#define SEND_BATCH 256
#define FIRST_PAUSE 1000     // ms before the first reconnection
#define LONGEST_PAUSE 60000  // the pause doubles up to this
#define CONNECT_TIMEOUT 5000 // ms for a TCP connection to be taken
#define STALL_TIMEOUT 30000  // ms a collector may refuse our bytes before it counts as lost
#define IDLE_CHECK 250       // ms between checks of an idle TCP connection
// A collector that goes away may not have taken what was sent in its last
// moments; what went out this long before the loss was noticed is sent
// again on the next connection.
#define RESEND_WINDOW 1000
// After a wake events gather this long (ms) and go out in one send.
#define GATHER_DELAY 50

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

// The thread's own state of its collector.
struct Link {
    SyslogTarget target;
    unsigned generation;
    SOCKET sock;
    struct sockaddr_in address;
    int connected;
    int outage;        // the outage line has been written; the recovery is due
    DWORD pause;       // before the next attempt after a failure
    DWORD nextAttempt; // tick count
    std::deque<std::pair<DWORD, Event>> recent; // TCP: sent within RESEND_WINDOW
};

static const char *transportName(const Link *link)
{
    return link->target.tcp ? "tcp" : "udp";
}

static void reportOutage(Link *link, const char *reason)
{
    LogTimestamp stamp;
    takeLogTimestamp(&stamp);
    logEvent("%s    unable to reach syslog collector %s port %d/%s: %s", stamp.text,
             link->target.server, link->target.port, transportName(link), reason);
}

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

static void reportDropped(Link *link, unsigned long dropped)
{
    LogTimestamp stamp;
    takeLogTimestamp(&stamp);
    logEvent("%s    %lu events for syslog collector %s port %d/%s were dropped: too many waited",
             stamp.text, dropped, link->target.server, link->target.port, transportName(link));
}

static int waitMillis(DWORD millis)
{
    HANDLE handles[2] = {syslogQueue.wake, stopEvent};
    return (int)WaitForMultipleObjects(stopping ? 1 : 2, handles, FALSE, millis);
}

static int pastStopDeadline()
{
    return stopping && (long)(GetTickCount() - stopDeadline.load()) >= 0;
}

static void closeLink(Link *link)
{
    if (link->sock != INVALID_SOCKET)
        closesocket(link->sock);
    link->sock = INVALID_SOCKET;
    link->connected = 0;
    link->recent.clear();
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
    if (!link->outage && !stopping)
        reportOutage(link, reason);
    link->outage = 1;
    link->nextAttempt = now + link->pause;
    link->pause = link->pause * 2 > LONGEST_PAUSE ? LONGEST_PAUSE : link->pause * 2;
}

static void errorReason(int error, char *reason, size_t size)
{
    describeError((DWORD)error, reason, size);
}

static int resolve(Link *link, char *reason, size_t size)
{
    memset(&link->address, 0, sizeof link->address);
    link->address.sin_family = AF_INET;
    link->address.sin_port = htons((u_short)link->target.port);
    unsigned long address = inet_addr(link->target.server);
    if (address == INADDR_NONE) {
        struct hostent *host = gethostbyname(link->target.server);
        if (!host || host->h_addrtype != AF_INET || !host->h_addr_list[0]) {
            errorReason(WSAGetLastError(), reason, size);
            return 0;
        }
        memcpy(&address, host->h_addr_list[0], 4);
    }
    link->address.sin_addr.s_addr = address;
    return 1;
}

// A non-blocking connection, waited for in short steps so that a stop
// does not wait for the whole time-out.
static int connectTcp(Link *link, char *reason, size_t size)
{
    u_long nonBlocking = 1;
    ioctlsocket(link->sock, FIONBIO, &nonBlocking);
    if (connect(link->sock, (struct sockaddr *)&link->address, sizeof link->address) == 0)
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

static int openLink(Link *link, char *reason, size_t size)
{
    if (!resolve(link, reason, size))
        return 0;
    link->sock = socket(AF_INET, link->target.tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
    if (link->sock == INVALID_SOCKET) {
        errorReason(WSAGetLastError(), reason, size);
        return 0;
    }
    if (link->target.tcp && !connectTcp(link, reason, size)) {
        closeLink(link);
        return 0;
    }
    link->connected = 1;
    return 1;
}

// The collector never speaks: a readable connection is one it has closed
// or reset.
static int tcpPeerGone(Link *link, char *reason, size_t size)
{
    for (;;) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(link->sock, &readable);
        struct timeval now = {0, 0};
        if (select(0, &readable, NULL, NULL, &now) <= 0)
            return 0;
        char scratch[512];
        int n = recv(link->sock, scratch, sizeof scratch, 0);
        if (n > 0)
            continue;
        if (n == 0) {
            snprintf(reason, size, "the collector closed the connection");
            return 1;
        }
        int error = WSAGetLastError();
        if (error == WSAEWOULDBLOCK)
            return 0;
        errorReason(error, reason, size);
        return 1;
    }
}

static int sendAll(Link *link, const std::string &data, char *reason, size_t size)
{
    const char *p = data.data();
    size_t left = data.size();
    DWORD stalledSince = GetTickCount();
    while (left > 0) {
        int chunk = left > 65536 ? 65536 : (int)left;
        int n = send(link->sock, p, chunk, 0);
        if (n > 0) {
            p += n;
            left -= (size_t)n;
            stalledSince = GetTickCount();
            continue;
        }
        int error = WSAGetLastError();
        if (n == SOCKET_ERROR && error != WSAEWOULDBLOCK) {
            errorReason(error, reason, size);
            return 0;
        }
        if (GetTickCount() - stalledSince >= STALL_TIMEOUT || pastStopDeadline()) {
            errorReason(WSAETIMEDOUT, reason, size);
            return 0;
        }
        fd_set writable;
        FD_ZERO(&writable);
        FD_SET(link->sock, &writable);
        struct timeval step = {0, IDLE_CHECK * 1000};
        select(0, NULL, &writable, NULL, &step);
    }
    return 1;
}

// Sends a batch; on a failure the batch's unsent events are left in it.
static int sendBatch(Link *link, std::deque<Event> *batch, char *reason, size_t size)
{
    std::string message, wire;
    if (link->target.tcp) {
        for (const Event &event : *batch) {
            message.clear();
            appendSyslogMessage(&message, &event, hostName, processId);
            appendOctetCounted(&wire, message);
        }
        if (!sendAll(link, wire, reason, size))
            return 0;
        DWORD now = GetTickCount();
        for (auto &event : *batch)
            link->recent.push_back(std::make_pair(now, std::move(event)));
        batch->clear();
        while (!link->recent.empty() && now - link->recent.front().first > RESEND_WINDOW)
            link->recent.pop_front();
        return 1;
    }
    int resetSeen = 0;
    while (!batch->empty()) {
        message.clear();
        appendSyslogMessage(&message, &batch->front(), hostName, processId);
        if (sendto(link->sock, message.data(), (int)message.size(), 0,
                   (struct sockaddr *)&link->address, sizeof link->address) == SOCKET_ERROR) {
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
        batch->pop_front();
    }
    return 1;
}

static void takeTarget(Link *link)
{
    closeLink(link);
    EnterCriticalSection(&targetLock);
    link->target = wantedTarget;
    link->generation = targetGeneration;
    LeaveCriticalSection(&targetLock);
    link->outage = 0;
    link->pause = FIRST_PAUSE;
    link->nextAttempt = GetTickCount();
    takeDroppedCount(&syslogQueue);
}

static DWORD WINAPI syslogLoop(LPVOID unused)
{
    (void)unused;
    Link link;
    link.sock = INVALID_SOCKET;
    link.connected = 0;
    link.generation = (unsigned)-1;
    std::deque<Event> batch;
    char reason[256];
    for (;;) {
        if (link.generation != targetGeneration)
            takeTarget(&link);
        if (!link.target.server[0]) {
            // Only while no collector has been set since: the events queued
            // for a new one must wait for it.
            EnterCriticalSection(&targetLock);
            int unchanged = link.generation == targetGeneration;
            if (unchanged)
                clearEventQueue(&syslogQueue);
            LeaveCriticalSection(&targetLock);
            if (!unchanged)
                continue;
            if (stopping)
                break;
            waitMillis(INFINITE);
            continue;
        }
        if (!link.connected) {
            DWORD now = GetTickCount();
            if ((long)(now - link.nextAttempt) < 0) {
                if (stopping)
                    break; // the collector is away; nothing more can be sent
                waitMillis(link.nextAttempt - now);
                continue;
            }
            if (!openLink(&link, reason, sizeof reason)) {
                loseLink(&link, &batch, reason);
                if (stopping)
                    break;
                continue;
            }
            link.pause = FIRST_PAUSE;
            if (link.outage) {
                link.outage = 0;
                reportRecovery(&link, takeDroppedCount(&syslogQueue));
            }
        }
        if (link.target.tcp && tcpPeerGone(&link, reason, sizeof reason)) {
            loseLink(&link, &batch, reason);
            continue;
        }
        size_t taken = takeEvents(&syslogQueue, &batch, SEND_BATCH);
        if (batch.empty()) {
            unsigned long dropped = takeDroppedCount(&syslogQueue);
            if (dropped) {
                reportDropped(&link, dropped);
                continue;
            }
            if (stopping)
                break;
            if (waitMillis(link.target.tcp ? IDLE_CHECK : INFINITE) == WAIT_OBJECT_0 && !stopping)
                Sleep(GATHER_DELAY);
            continue;
        }
        if (!sendBatch(&link, &batch, reason, sizeof reason))
            loseLink(&link, &batch, reason);
        else if (taken < SEND_BATCH && !stopping)
            Sleep(GATHER_DELAY); // a stream: let the next ones gather
        if (pastStopDeadline())
            break;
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
