// Turns every detection into an event line with its fields and hands it
// to the channel's sink without waiting for the desktop.

#include "base/events.h"
#include "base/channel.h"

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

static void copyField(std::string *to, const char *text, int length)
{
    if (!text)
        return;
    to->assign(text, length < 0 ? strlen(text) : (size_t)length);
}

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

static void queueEvent(const EventInfo *info, int record, const char *format, va_list args)
{
    Event event;
    fillEvent(&event, info);
    vsnprintf(event.line, sizeof event.line, format, args);
    event.line[sizeof event.line - 1] = 0;

    EnterCriticalSection(&channelLock);
    memcpy(event.sensor, currentSensor, sizeof event.sensor);
    if (eventSink)
        eventSink(&event);
    if (record) {
        LeaveCriticalSection(&channelLock);
        return;
    }
    if (event.kind >= 0 && event.kind < EVENT_KIND_COUNT && eventCounts[event.kind] < 0xFFFFFFFFUL)
        eventCounts[event.kind]++;
    if (queueCount < EVENT_QUEUE_SIZE) {
        memcpy(queuedLines[(queueHead + queueCount) % EVENT_QUEUE_SIZE], event.line,
               sizeof event.line);
        queueCount++;
    } else if (droppedLines < 0xFFFFFFFFUL) {
        droppedLines++;
    }
    wakeDesktop();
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

void takeEventCounts(unsigned long *counts)
{
    EnterCriticalSection(&channelLock);
    memcpy(counts, eventCounts, sizeof eventCounts);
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
    if (!runStartMillis)
        runStartMillis = utcMillisNow();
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
    LeaveCriticalSection(&channelLock);
    listenerDownPending = 0;
}
