#include "outputs/outputs.h"
#include "base/keyaccess.h"
#include "base/listener.h"
#include "base/settings.h"
#include "outputs/eventformat.h"
#include "outputs/eventqueue.h"
#include "outputs/journal.h"
#include "outputs/records.h"
#include "outputs/syslog.h"
#include "outputs/winevents.h"

#include <atomic>
#include <shlobj.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <windows.h>
#include <winsock2.h>

// The writer thread's queue: the journal and the Event Log, which are
// local and quick, share one thread; syslog has its own.
#define LOCAL_QUEUE_LIMIT 32768
#define WRITE_BATCH 1024
#define STOP_WAIT 1000 // ms

struct LocalSettings {
    char journalPath[MAX_PATH + 1];
    int eventLog;
};

static EventQueue localQueue;
static HANDLE writerThread;
static std::atomic<int> writerStopping;
static std::atomic<int> journalOn, eventLogOn;
static CRITICAL_SECTION settingsLock;
static LocalSettings wantedLocal;
static SyslogTarget wantedSyslog;
static std::atomic<unsigned> localGeneration;
static char hostName[256];
static int outputsStarted;
static CRITICAL_SECTION testLock;
static OutputTest testReport[TEST_OUTPUTS];
static unsigned testCount;

void defaultJournalPath(char *path, size_t size)
{
    char folder[MAX_PATH + 1];
    DWORD n = GetEnvironmentVariableA("ProgramData", folder, sizeof folder);
    if (n == 0 || n >= sizeof folder) {
        // Systems before Vista have no %ProgramData%; this is their
        // equivalent, the common application data folder.
        if (SHGetFolderPathA(NULL, CSIDL_COMMON_APPDATA, NULL, 0, folder) != S_OK)
            snprintf(folder, sizeof folder, "C:\\ProgramData");
    }
    snprintf(path, size, "%s\\" JOURNAL_DEFAULT_FOLDER "\\" JOURNAL_DEFAULT_NAME, folder);
}

// The path last refused, so that reading the settings again (at every
// change in the registry) does not say so again.
static char refusedJournalPath[MAX_PATH + 1];

static void readOutputSettings(LocalSettings *local, SyslogTarget *syslog)
{
    memset(local, 0, sizeof *local);
    memset(syslog, 0, sizeof *syslog);
    syslog->port = SYSLOG_DEFAULT_PORT;
    SettingsView view;
    openSettingsView(&view);
    int byPolicy = 0;
    char *path = settingString(&view, JOURNAL_PATH_VALUE, &byPolicy);
    defaultJournalPath(local->journalPath, sizeof local->journalPath);
    // A path the policy sets comes from an administrator.
    if (path && path[0] && _stricmp(path, local->journalPath) != 0 && !byPolicy &&
        settingsPathsUntrusted()) {
        // Anyone signed in may set the path, and this copy could write
        // where they cannot (a system folder, a file run at sign-in), with
        // text that peers choose: the journal stays at its own place.
        if (strcmp(path, refusedJournalPath) != 0) {
            LogTimestamp stamp;
            takeLogTimestamp(&stamp);
            logEvent(JOURNAL_PATH_REFUSED_FORMAT, stamp.text, local->journalPath);
            snprintf(refusedJournalPath, sizeof refusedJournalPath, "%s", path);
        }
    } else if (path) {
        snprintf(local->journalPath, sizeof local->journalPath, "%s", path);
        refusedJournalPath[0] = 0;
    } else {
        refusedJournalPath[0] = 0;
    }
    free(path);
    local->eventLog = settingDword(&view, EVENT_LOG_VALUE, NULL, NULL) != 0;
    char *server = settingString(&view, SYSLOG_SERVER_VALUE, NULL);
    if (server)
        snprintf(syslog->server, sizeof syslog->server, "%s", server);
    free(server);
    DWORD port = settingDword(&view, SYSLOG_PORT_VALUE, NULL, NULL);
    syslog->port = port == 0 || port > 65535 ? SYSLOG_DEFAULT_PORT : (int)port;
    char *transport = settingString(&view, SYSLOG_TRANSPORT_VALUE, NULL);
    syslog->tcp = transport && _stricmp(transport, "tcp") == 0;
    free(transport);
    closeSettingsView(&view);
}

// Called by the event channel under its lock: copies only.
static void outputSink(const Event *event)
{
    // A test record also goes to a journal or Event Log that has failed,
    // so that the report can say why.
    if (journalOn || eventLogOn || event->kind == EVENT_TEST)
        pushEvent(&localQueue, event);
    queueSyslogEvent(event);
}

// The test record's fate in the journal and the Event Log, once written.
static void reportLocalTest(const Event *event, const LocalSettings *current)
{
    if (current->journalPath[0]) {
        if (!journalWriting()) {
            setTestResult(TEST_JOURNAL, TEST_FAILED, "not written to %s: %s", current->journalPath,
                          journalFailure()[0] ? journalFailure() : "the journal is off");
        } else {
            flushJournal();
            if (journalWriting())
                setTestResult(TEST_JOURNAL, TEST_DONE, "written to %s", current->journalPath);
            else
                setTestResult(TEST_JOURNAL, TEST_FAILED, "not written to %s: %s",
                              current->journalPath, journalFailure());
        }
    }
    if (current->eventLog) {
        char reason[256];
        if (eventLogOn && reportToEventLog(event, reason, sizeof reason))
            setTestResult(TEST_EVENT_LOG, TEST_DONE, "written to the Application log");
        else
            setTestResult(TEST_EVENT_LOG, TEST_FAILED, "not written: %s",
                          eventLogOn ? reason
                                     : (eventLogFailure()[0] ? eventLogFailure()
                                                             : "the Event Log is not open"));
    }
}

static void writeEvents(std::deque<Event> *events, const LocalSettings *current)
{
    std::string record;
    for (const Event &event : *events) {
        if (journalWriting()) {
            record.clear();
            appendJournalRecord(&record, &event, hostName);
            appendJournal(record);
        }
        if (event.kind == EVENT_TEST)
            reportLocalTest(&event, current);
        else if (eventLogOn) {
            char reason[256];
            reportToEventLog(&event, reason, sizeof reason);
        }
    }
    events->clear();
    flushJournal();
}

static DWORD WINAPI writerLoop(LPVOID unused)
{
    (void)unused;
    LocalSettings current;
    memset(&current, 0, sizeof current);
    unsigned generation = 0;
    int first = 1;
    std::deque<Event> events;
    for (;;) {
        if (first || generation != localGeneration) {
            LocalSettings wanted;
            EnterCriticalSection(&settingsLock);
            wanted = wantedLocal;
            generation = localGeneration;
            LeaveCriticalSection(&settingsLock);
            // The same path again leaves a failed journal off: it is tried
            // again at the next start or once its path changes.
            if (first || strcmp(wanted.journalPath, current.journalPath) != 0) {
                writeEvents(&events, &current);
                openJournal(wanted.journalPath);
            }
            if (wanted.eventLog)
                eventLogOn = openEventLog();
            else {
                eventLogOn = 0;
                closeEventLog();
            }
            current = wanted;
            first = 0;
        }
        journalOn = journalWriting();
        size_t taken = takeEvents(&localQueue, &events, WRITE_BATCH);
        if (taken > 0) {
            writeEvents(&events, &current);
            if (taken < WRITE_BATCH && !writerStopping)
                Sleep(GATHER_DELAY); // a stream: let the next ones gather
            continue;
        }
        unsigned long dropped = takeDroppedCount(&localQueue);
        if (dropped) {
            LogTimestamp stamp;
            takeLogTimestamp(&stamp);
            logEvent("%s    %lu events were not written to the journal or the Event Log: too many "
                     "came at once",
                     stamp.text, dropped);
            continue;
        }
        if (writerStopping)
            break;
        WaitForSingleObject(localQueue.wake, INFINITE);
        if (!writerStopping)
            Sleep(GATHER_DELAY);
    }
    closeJournal();
    closeEventLog();
    return 0;
}

static void applySettings(const LocalSettings *local, const SyslogTarget *syslog)
{
    EnterCriticalSection(&settingsLock);
    wantedLocal = *local;
    wantedSyslog = *syslog;
    localGeneration++;
    LeaveCriticalSection(&settingsLock);
    // Until the writer has tried, events are kept for a journal that is
    // wanted; the writer corrects this once it knows.
    if (local->journalPath[0])
        journalOn = 1;
    if (local->eventLog)
        eventLogOn = 1;
    SetEvent(localQueue.wake);
    setSyslogTarget(syslog);
}

void startOutputs()
{
    if (outputsStarted)
        return;
    localComputerName(hostName, sizeof hostName);
    static int initialised;
    if (!initialised) {
        InitializeCriticalSection(&settingsLock);
        InitializeCriticalSection(&testLock);
        initEventQueue(&localQueue, LOCAL_QUEUE_LIMIT);
        initialised = 1;
    }
    clearEventQueue(&localQueue);
    // Taking events before the settings are read keeps the lines that
    // reading them may give; the writer sorts out where they go.
    journalOn = 1;
    eventLogOn = 0;
    startSyslog(hostName);
    setEventSink(outputSink);
    LocalSettings local;
    SyslogTarget syslog;
    readOutputSettings(&local, &syslog);
    EnterCriticalSection(&settingsLock);
    wantedLocal = local;
    wantedSyslog = syslog;
    LeaveCriticalSection(&settingsLock);
    journalOn = local.journalPath[0] != 0;
    eventLogOn = local.eventLog;
    writerStopping = 0;
    writerThread = startQueueThread(&localQueue, writerLoop);
    if (!writerThread)
        journalOn = eventLogOn = 0;
    setSyslogTarget(&syslog);
    outputsStarted = 1;
}

void applyOutputSettings()
{
    if (!outputsStarted)
        return;
    LocalSettings local;
    SyslogTarget syslog;
    readOutputSettings(&local, &syslog);
    applySettings(&local, &syslog);
}

void outputsInForce(OutputsInForce *out)
{
    memset(out, 0, sizeof *out);
    if (!outputsStarted)
        return;
    EnterCriticalSection(&settingsLock);
    snprintf(out->journalPath, sizeof out->journalPath, "%s", wantedLocal.journalPath);
    snprintf(out->syslogServer, sizeof out->syslogServer, "%s", wantedSyslog.server);
    out->syslogPort = wantedSyslog.port;
    out->syslogTcp = wantedSyslog.tcp;
    out->eventLog = wantedLocal.eventLog;
    LeaveCriticalSection(&settingsLock);
}

void setTestResult(int output, int state, const char *format, ...)
{
    if (output < 0 || output >= TEST_OUTPUTS)
        return;
    char text[sizeof testReport[0].text];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    EnterCriticalSection(&testLock);
    testReport[output].state = state;
    memcpy(testReport[output].text, text, sizeof text);
    LeaveCriticalSection(&testLock);
}

int testState(int output)
{
    EnterCriticalSection(&testLock);
    int state = output >= 0 && output < TEST_OUTPUTS ? testReport[output].state : TEST_OFF;
    LeaveCriticalSection(&testLock);
    return state;
}

int takeTestReport(OutputTest report[TEST_OUTPUTS])
{
    int waiting = 0;
    EnterCriticalSection(&testLock);
    for (int i = 0; i < TEST_OUTPUTS; i++) {
        report[i] = testReport[i];
        waiting |= report[i].state == TEST_WAITING;
    }
    LeaveCriticalSection(&testLock);
    return waiting;
}

void sendTestRecord()
{
    if (!outputsStarted)
        return;
    OutputsInForce now;
    outputsInForce(&now);
    char reason[256];
    setTestResult(TEST_JOURNAL, now.journalPath[0] ? TEST_WAITING : TEST_OFF,
                  now.journalPath[0] ? "writing to %s" : "off", now.journalPath);
    if (!now.syslogServer[0])
        setTestResult(TEST_SYSLOG, TEST_OFF, "off");
    else if (syslogOutage(reason, sizeof reason))
        setTestResult(TEST_SYSLOG, TEST_WAITING, "waiting for %s port %d/%s: %s", now.syslogServer,
                      now.syslogPort, now.syslogTcp ? "tcp" : "udp", reason);
    else
        setTestResult(TEST_SYSLOG, TEST_WAITING, "sending to %s port %d/%s", now.syslogServer,
                      now.syslogPort, now.syslogTcp ? "tcp" : "udp");
    setTestResult(TEST_EVENT_LOG, now.eventLog ? TEST_WAITING : TEST_OFF,
                  now.eventLog ? "writing" : "off");

    RecordField fields[2] = {{"version", PROGRAM_VERSION, 0, 0}, {"test", "", ++testCount, 1}};
    EventInfo info;
    memset(&info, 0, sizeof info);
    info.kind = EVENT_TEST;
    info.extra = fields;
    info.extraCount = 2;
    LogTimestamp stamp;
    takeLogTimestamp(&stamp);
    logRecordInfo(&info, "%s    test event %u from Lurewatch " PROGRAM_VERSION " on %s", stamp.text,
                  testCount, hostName);
}

void stopOutputs()
{
    if (!outputsStarted)
        return;
    // The last record, while every output still takes it.
    logStopRecord();
    setEventSink(NULL);
    writerStopping = 1;
    SetEvent(localQueue.wake);
    stopSyslog(STOP_WAIT);
    if (writerThread) {
        WaitForSingleObject(writerThread, STOP_WAIT);
        CloseHandle(writerThread);
        writerThread = NULL;
    }
    outputsStarted = 0;
}
