// Turns every detection into an event line with its fields and hands it
// to the channel's sink without waiting for the desktop.

#include "base/events.h"
#include "base/channel.h"
#include "base/peerbudget.h"

#include <atomic>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

// One lock orders everything: the sink sees events in the order the queue
// gets them, and a line is queued whole. Nobody holds it while waiting for
// anything but memory.
static CRITICAL_SECTION channelLock;
static struct ChannelLockInit {
    ChannelLockInit() { InitializeCriticalSection(&channelLock); }
} channelLockInit;

static char queuedLines[EVENT_QUEUE_SIZE][LOG_LINE_SIZE];
static int queueHead;  // the oldest waiting line
static int queueCount; // lines waiting
static unsigned long droppedLines;
static int wakePosted;
static HWND wakeWindow;
static UINT wakeMessage;
static EventSink eventSink;
static char currentSensor[SENSOR_NAME_SIZE]; // under the lock
static long long runStartMillis;
static unsigned long sessionCount; // under the lock
static std::atomic<int> listenerDownPending;
static unsigned long eventCounts[EVENT_KIND_COUNT];
static unsigned long long recordSeq; // the last record's number, under the lock
static char runId[SESSION_ID_SIZE];   // set once, at the run's first record or session
// Boxes of failed listeners waiting for the desktop; one per row at most can
// be pending, as each failure ends its listener.
#define FAILURE_BOXES 16
#define FAILURE_BOX_SIZE 256
static char failureBoxes[FAILURE_BOXES][FAILURE_BOX_SIZE];
static int failureBoxCount;

void takeLogTimestamp(LogTimestamp *stamp)
{
    static const char days[] = "SunMonTueWedThuFriSat";
    static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    time_t now = time(NULL);
    struct tm local;
    memset(&local, 0, sizeof local);
    localtime_s(&local, &now);
    snprintf(stamp->text, sizeof stamp->text, "%.3s %.3s %02d %02d:%02d:%02d",
             days + 3 * (local.tm_wday % 7), months + 3 * (local.tm_mon % 12), local.tm_mday,
             local.tm_hour, local.tm_min, local.tm_sec);
}

// Milliseconds since 1970, UTC.
static long long utcMillisNow()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    unsigned long long ticks = ((unsigned long long)now.dwHighDateTime << 32) | now.dwLowDateTime;
    // 100-ns ticks since 1601 to milliseconds since 1970.
    return (long long)(ticks / 10000ULL) - 11644473600000LL;
}

// Called with the lock held: one post until the GUI thread has emptied the
// queue, so a flood costs the GUI thread one message, not one per line.
static void wakeDesktop()
{
    if (wakePosted || !wakeWindow)
        return;
    wakePosted = PostMessageA(wakeWindow, wakeMessage, 0, 0) ? 1 : 0;
}

// Copies length bytes of text, or all of it when length is negative.
static void copyField(std::string *to, const char *text, int length)
{
    if (!text)
        return;
    to->assign(text, length < 0 ? strlen(text) : (size_t)length);
}

// An event's fields from what its producer told, stamped now.
static void fillEvent(Event *event, const EventInfo *info)
{
    event->kind = info ? info->kind : EVENT_NOTICE;
    event->fields = 0;
    event->utcMillis = utcMillisNow();
    event->service[0] = 0;
    event->peerAddress[0] = 0;
    event->localAddress[0] = 0;
    event->peerPort = 0;
    event->localPort = 0;
    event->sensor[0] = 0;
    event->session[0] = 0;
    if (!info)
        return;
    if (info->session)
        snprintf(event->session, sizeof event->session, "%s", info->session);
    if (info->service)
        snprintf(event->service, sizeof event->service, "%s", info->service);
    if (info->peerAddress)
        snprintf(event->peerAddress, sizeof event->peerAddress, "%s", info->peerAddress);
    if (info->localAddress)
        snprintf(event->localAddress, sizeof event->localAddress, "%s", info->localAddress);
    event->peerPort = info->peerPort;
    event->localPort = info->localPort;
    if (info->user) {
        event->fields |= EVENT_HAS_USER;
        copyField(&event->user, info->user, info->userLength);
    }
    if (info->password) {
        event->fields |= EVENT_HAS_PASSWORD;
        copyField(&event->password, info->password, info->passwordLength);
    }
    if (info->request) {
        event->fields |= EVENT_HAS_REQUEST;
        copyField(&event->request, info->request, info->requestLength);
    }
    if (info->command) {
        event->fields |= EVENT_HAS_COMMAND;
        copyField(&event->command, info->command, -1);
    }
    if (info->extra && info->extraCount > 0)
        event->extra.assign(info->extra, info->extra + info->extraCount);
}

// With the lock held: the run's id, in the form of its session ids.
static void takeRunStart()
{
    if (!runStartMillis)
        runStartMillis = utcMillisNow();
    if (!runId[0])
        snprintf(runId, sizeof runId, "%s-%llx", currentSensor,
                 (unsigned long long)runStartMillis);
}

// With the lock held: numbers the event and hands it to the sink and, for
// an event, to the list.
static void passEvent(Event *event, int record)
{
    takeRunStart();
    event->seq = ++recordSeq;
    event->run = runId;
    if (eventSink)
        eventSink(event);
    if (record)
        return;
    if (event->kind >= 0 && event->kind < EVENT_KIND_COUNT &&
        eventCounts[event->kind] < 0xFFFFFFFFUL)
        eventCounts[event->kind]++;
    if (queueCount < EVENT_QUEUE_SIZE) {
        memcpy(queuedLines[(queueHead + queueCount) % EVENT_QUEUE_SIZE], event->line,
               sizeof event->line);
        queueCount++;
    } else if (droppedLines < 0xFFFFFFFFUL) {
        droppedLines++;
    }
    wakeDesktop();
}

// The heartbeat's and the suppressed record's name for each kind's count;
// the program's own records have none.
static const char *const COUNT_FIELDS[EVENT_KIND_COUNT] = {
    "notices",           // EVENT_NOTICE
    "connections",       // EVENT_CONNECTION
    "loginAttempts",     // EVENT_LOGIN_ATTEMPT
    "authAttempts",      // EVENT_AUTH_ATTEMPT
    "requests",          // EVENT_REQUEST
    "badRequests",       // EVENT_BAD_REQUEST
    "timeouts",          // EVENT_TIMEOUT
    "overflows",         // EVENT_OVERFLOW
    "boCommands",        // EVENT_BO_COMMAND
    "boGarbage",         // EVENT_BO_GARBAGE
    "listenerFailures",  // EVENT_LISTENER_FAILURE
    NULL,                // EVENT_START
    NULL,                // EVENT_STOP
    NULL,                // EVENT_HEARTBEAT
    NULL,                // EVENT_TEST
    "relayAttempts",     // EVENT_RELAY_ATTEMPT
    "notServed",         // EVENT_NOT_SERVED
    "sqlLogins",         // EVENT_SQL_LOGIN
    "vncAuths",          // EVENT_VNC_AUTH
    "rdpRequests",       // EVENT_RDP_REQUEST
    "tlsHellos",         // EVENT_TLS_HELLO
    "sessionEnds",       // EVENT_SESSION_END
    "resets",            // EVENT_RESET
    "cuts",              // EVENT_CUT
    "suppressedRecords", // EVENT_SUPPRESSED
    "settingChanges",    // EVENT_SETTING_CHANGE
    "ntlmAuths",         // EVENT_NTLM_AUTH
    "sshClients",        // EVENT_SSH_CLIENT
    "sshAuths",          // EVENT_SSH_AUTH
};

const char *eventCountField(int kind)
{
    return kind >= 0 && kind < EVENT_KIND_COUNT ? COUNT_FIELDS[kind] : NULL;
}

// With the lock held: the suppressed record that tells a peer's counts,
// written before anything else of that peer.
static void passSummary(const SuppressedSummary *due)
{
    Event event;
    event.kind = EVENT_SUPPRESSED;
    event.fields = 0;
    event.utcMillis = utcMillisNow();
    event.service[0] = 0;
    snprintf(event.peerAddress, sizeof event.peerAddress, "%s", due->peer);
    event.peerPort = 0;
    event.localPort = 0;
    memcpy(event.sensor, currentSensor, sizeof event.sensor);
    snprintf(event.session, sizeof event.session, "%s", due->session);
    RecordField field = {"suppressed", std::string(), (long long)due->total, 1};
    event.extra.push_back(field);
    field.number = PEER_BUDGET;
    field.name = "budget";
    event.extra.push_back(field);
    if (due->network[0]) {
        RecordField network = {"network", due->network, 0, 0};
        event.extra.push_back(network);
    }
    LogTimestamp stamp;
    takeLogTimestamp(&stamp);
    int used = snprintf(event.line, sizeof event.line,
                        "%s    %lu records of %s over its budget of %d a minute were held back:",
                        stamp.text, due->total, due->network[0] ? due->network : due->peer,
                        PEER_BUDGET);
    const char *separator = " ";
    for (int kind = 0; kind < EVENT_KIND_COUNT; kind++) {
        if (!due->counts[kind] || !COUNT_FIELDS[kind])
            continue;
        RecordField count = {COUNT_FIELDS[kind], std::string(), (long long)due->counts[kind], 1};
        event.extra.push_back(count);
        if (used > 0 && (size_t)used < sizeof event.line)
            used += snprintf(event.line + used, sizeof event.line - (size_t)used, "%s%lu %s",
                             separator, due->counts[kind], COUNT_FIELDS[kind]);
        separator = ", ";
    }
    passEvent(&event, 0);
}

// Formats the line and hands the event on, under the channel's lock, within
// its peer's budget.
static void queueEvent(const EventInfo *info, int record, const char *format, va_list args)
{
    Event event;
    fillEvent(&event, info);
    vsnprintf(event.line, sizeof event.line, format, args);
    event.line[sizeof event.line - 1] = 0;

    EnterCriticalSection(&channelLock);
    memcpy(event.sensor, currentSensor, sizeof event.sensor);
    SuppressedSummary due;
    int admitted =
        admitPeerRecord(event.peerAddress, event.kind, event.session, event.utcMillis,
                        PEER_BUDGET, &due);
    if (due.total)
        passSummary(&due);
    if (admitted)
        passEvent(&event, record);
    LeaveCriticalSection(&channelLock);
}

void tellSuppressedCounts(int allPeers)
{
    long long now = utcMillisNow();
    SuppressedSummary due;
    EnterCriticalSection(&channelLock);
    while (takeDueSummary(now, allPeers, &due))
        passSummary(&due);
    LeaveCriticalSection(&channelLock);
}

void logEvent(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    queueEvent(NULL, 0, format, args);
    va_end(args);
}

void logEventInfo(const EventInfo *info, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    queueEvent(info, 0, format, args);
    va_end(args);
}

void logRecordInfo(const EventInfo *info, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    queueEvent(info, 1, format, args);
    va_end(args);
}

void takeEventCounts(unsigned long *counts, unsigned long *suppressed)
{
    EnterCriticalSection(&channelLock);
    memcpy(counts, eventCounts, sizeof eventCounts);
    *suppressed = takeSuppressedTotal();
    memset(eventCounts, 0, sizeof eventCounts);
    LeaveCriticalSection(&channelLock);
}

void setSensorName(const char *name)
{
    if (!name || !name[0])
        return;
    EnterCriticalSection(&channelLock);
    snprintf(currentSensor, sizeof currentSensor, "%s", name);
    LeaveCriticalSection(&channelLock);
}

void sensorNameNow(char *out, int size)
{
    if (size <= 0)
        return;
    EnterCriticalSection(&channelLock);
    snprintf(out, (size_t)size, "%s", currentSensor);
    LeaveCriticalSection(&channelLock);
}

void newSessionId(char *out)
{
    EnterCriticalSection(&channelLock);
    takeRunStart();
    unsigned long number = ++sessionCount;
    snprintf(out, SESSION_ID_SIZE, "%s-%llx-%lu", currentSensor, (unsigned long long)runStartMillis,
             number);
    LeaveCriticalSection(&channelLock);
}

void reportListenerDown()
{
    reportListenerFailure(NULL);
}

void reportListenerFailure(const char *boxText)
{
    listenerDownPending = 1;
    EnterCriticalSection(&channelLock);
    if (boxText && failureBoxCount < FAILURE_BOXES) {
        snprintf(failureBoxes[failureBoxCount], FAILURE_BOX_SIZE, "%s", boxText);
        failureBoxCount++;
    }
    wakeDesktop();
    LeaveCriticalSection(&channelLock);
}

int takeListenerFailureBox(char *text, int size)
{
    EnterCriticalSection(&channelLock);
    int taken = failureBoxCount > 0;
    if (taken) {
        snprintf(text, (size_t)size, "%s", failureBoxes[0]);
        failureBoxCount--;
        memmove(failureBoxes[0], failureBoxes[1], (size_t)failureBoxCount * FAILURE_BOX_SIZE);
    }
    LeaveCriticalSection(&channelLock);
    return taken;
}

void setEventSink(EventSink sink)
{
    EnterCriticalSection(&channelLock);
    eventSink = sink;
    LeaveCriticalSection(&channelLock);
}

void setEventWake(HWND window, UINT message)
{
    EnterCriticalSection(&channelLock);
    wakeWindow = window;
    wakeMessage = message;
    wakePosted = 0;
    if (queueCount > 0 || listenerDownPending)
        wakeDesktop();
    LeaveCriticalSection(&channelLock);
}

int takeEventLines(char (*lines)[LOG_LINE_SIZE], int max, unsigned long *dropped)
{
    *dropped = 0;
    EnterCriticalSection(&channelLock);
    int n = queueCount < max ? queueCount : max;
    for (int i = 0; i < n; i++) {
        memcpy(lines[i], queuedLines[queueHead], LOG_LINE_SIZE);
        queueHead = (queueHead + 1) % EVENT_QUEUE_SIZE;
    }
    queueCount -= n;
    if (queueCount == 0) {
        // Starting over at the first slot keeps a steady stream in the same
        // few pages of the queue instead of walking through all of it.
        queueHead = 0;
        *dropped = droppedLines;
        droppedLines = 0;
        // The next event posts again; until then the GUI thread is done.
        wakePosted = 0;
    }
    LeaveCriticalSection(&channelLock);
    return n;
}

int takeListenerDownReport()
{
    return listenerDownPending.exchange(0);
}

void resetEventChannel()
{
    EnterCriticalSection(&channelLock);
    queueHead = queueCount = 0;
    droppedLines = 0;
    failureBoxCount = 0;
    wakePosted = 0;
    memset(eventCounts, 0, sizeof eventCounts);
    resetPeerBudgets();
    LeaveCriticalSection(&channelLock);
    listenerDownPending = 0;
}
