// Reads the outputs' settings, starts and stops their writer threads, and
// takes every event from the channel to each output in force.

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
// How often the writer looks for peers whose minute ended with records held
// back, so that their counts are told even when nothing else comes.
#define SUMMARY_INTERVAL 5000 // ms

static EventQueue localQueue;
static HANDLE writerThread;
static std::atomic<int> writerStopping;
static std::atomic<int> journalOn, eventLogOn;
static CRITICAL_SECTION settingsLock;
static OutputSettings wanted;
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

void readOutputSettings(OutputSettings *settings)
{
    memset(settings, 0, sizeof *settings);
    SettingsView view;
    openSettingsView(&view);
    char *path = settingString(&view, JOURNAL_PATH_VALUE, &settings->journalFixed);
    if (path)
        snprintf(settings->journalPath, sizeof settings->journalPath, "%s", path);
    else
        defaultJournalPath(settings->journalPath, sizeof settings->journalPath);
    free(path);
    char *server = settingString(&view, SYSLOG_SERVER_VALUE, &settings->serverFixed);
    if (server)
        snprintf(settings->syslogServer, sizeof settings->syslogServer, "%s", server);
    free(server);
    DWORD port = settingDword(&view, SYSLOG_PORT_VALUE, NULL, &settings->portFixed);
    settings->syslogPort = port == 0 || port > SYSLOG_MAX_PORT ? SYSLOG_DEFAULT_PORT : (int)port;
    char *transport = settingString(&view, SYSLOG_TRANSPORT_VALUE, &settings->transportFixed);
    settings->syslogTcp = transport && _stricmp(transport, "tcp") == 0;
    free(transport);
    settings->eventLog = settingDword(&view, EVENT_LOG_VALUE, NULL, &settings->eventLogFixed) != 0;
    DWORD megabytes = settingDword(&view, JOURNAL_MAX_MB_VALUE, NULL, &settings->journalMaxFixed);
    settings->journalMaxMB = megabytes == 0 || megabytes > JOURNAL_LARGEST_MB ? JOURNAL_DEFAULT_MB
                                                                              : (int)megabytes;
    DWORD files = settingDword(&view, JOURNAL_FILES_VALUE, NULL, &settings->journalFilesFixed);
    settings->journalFiles =
        files == 0 || files > JOURNAL_LARGEST_FILES ? JOURNAL_DEFAULT_FILES : (int)files;
    closeSettingsView(&view);
}

// The settings as read, with a journal path refused where a user may have
// chosen it for this copy, which runs with administrator rights.
static void readSettingsToRun(OutputSettings *settings)
{
    readOutputSettings(settings);
    char defaultPath[MAX_PATH + 1];
    defaultJournalPath(defaultPath, sizeof defaultPath);
    // A path the policy sets comes from an administrator.
    if (settings->journalPath[0] && _stricmp(settings->journalPath, defaultPath) != 0 &&
        !settings->journalFixed && settingsPathsUntrusted()) {
        // Anyone signed in may set the path, and this copy could write
        // where they cannot (a system folder, a file run at sign-in), with
        // text that peers choose: the journal stays at its own place.
        if (strcmp(settings->journalPath, refusedJournalPath) != 0) {
            LogTimestamp stamp;
            takeLogTimestamp(&stamp);
            logEvent(runningAsService() ? JOURNAL_PATH_REFUSED_SERVICE_FORMAT
                                        : JOURNAL_PATH_REFUSED_FORMAT,
                     stamp.text, defaultPath);
            snprintf(refusedJournalPath, sizeof refusedJournalPath, "%s", settings->journalPath);
        }
        snprintf(settings->journalPath, sizeof settings->journalPath, "%s", defaultPath);
    } else {
        refusedJournalPath[0] = 0;
    }
}

// What the syslog thread is to send to.
static void syslogTargetOf(const OutputSettings *settings, SyslogTarget *target)
{
    memset(target, 0, sizeof *target);
    snprintf(target->server, sizeof target->server, "%s", settings->syslogServer);
    target->port = settings->syslogPort;
    target->tcp = settings->syslogTcp;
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
static void reportLocalTest(const Event *event, const OutputSettings *current)
{
    if (current->journalPath[0]) {
        flushJournal(); // a failure to write turns the journal off
        if (journalWriting())
            setTestResult(TEST_JOURNAL, TEST_DONE, "written to %s", current->journalPath);
        else
            setTestResult(TEST_JOURNAL, TEST_FAILED, "not written to %s: %s", current->journalPath,
                          journalFailure()[0] ? journalFailure() : "the journal is off");
    }
    if (current->eventLog) {
        // A source that could not be opened gives its reason here too.
        char reason[256];
        if (reportToEventLog(event, reason, sizeof reason))
            setTestResult(TEST_EVENT_LOG, TEST_DONE, "written to the Application log");
        else
            setTestResult(TEST_EVENT_LOG, TEST_FAILED, "not written: %s", reason);
    }
}

// One batch of events to the journal and the Event Log, in order, and the
// answer to a test event from the outputs written here.
static void writeEvents(std::deque<Event> *events, const OutputSettings *current)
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

// The writer thread: takes the settings anew when they change, then writes
// each batch the channel gives it, until the stop.
static DWORD WINAPI writerLoop(LPVOID unused)
{
    (void)unused;
    OutputSettings current;
    memset(&current, 0, sizeof current);
    unsigned generation = 0;
    int first = 1;
    std::deque<Event> events;
    DWORD lastSummaries = GetTickCount();
    for (;;) {
        if (GetTickCount() - lastSummaries >= SUMMARY_INTERVAL) {
            lastSummaries = GetTickCount();
            tellSuppressedCounts(0);
        }
        if (first || generation != localGeneration) {
            OutputSettings next;
            EnterCriticalSection(&settingsLock);
            next = wanted;
            generation = localGeneration;
            LeaveCriticalSection(&settingsLock);
            // The same path again leaves a failed journal off: it is tried
            // again at the next start or once its path changes.
            setJournalLimits((unsigned long long)next.journalMaxMB * 1024 * 1024,
                             next.journalFiles);
            if (first || strcmp(next.journalPath, current.journalPath) != 0) {
                writeEvents(&events, &current);
                openJournal(next.journalPath);
            }
            if (next.eventLog)
                eventLogOn = openEventLog();
            else {
                eventLogOn = 0;
                closeEventLog();
            }
            current = next;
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
        if (WaitForSingleObject(localQueue.wake, SUMMARY_INTERVAL) == WAIT_OBJECT_0 &&
            !writerStopping)
            Sleep(GATHER_DELAY);
    }
    closeJournal();
    closeEventLog();
    return 0;
}

// Hands new settings to the writer and the syslog thread.
static void applySettings(const OutputSettings *settings)
{
    EnterCriticalSection(&settingsLock);
    wanted = *settings;
    localGeneration++;
    LeaveCriticalSection(&settingsLock);
    // Until the writer has tried, events are kept for a journal that is
    // wanted; the writer corrects this once it knows.
    if (settings->journalPath[0])
        journalOn = 1;
    if (settings->eventLog)
        eventLogOn = 1;
    SetEvent(localQueue.wake);
    SyslogTarget target;
    syslogTargetOf(settings, &target);
    setSyslogTarget(&target);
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
    OutputSettings settings;
    readSettingsToRun(&settings);
    EnterCriticalSection(&settingsLock);
    wanted = settings;
    LeaveCriticalSection(&settingsLock);
    journalOn = settings.journalPath[0] != 0;
    eventLogOn = settings.eventLog;
    writerStopping = 0;
    writerThread = startQueueThread(&localQueue, writerLoop);
    if (!writerThread)
        journalOn = eventLogOn = 0;
    SyslogTarget target;
    syslogTargetOf(&settings, &target);
    setSyslogTarget(&target);
    outputsStarted = 1;
}

// Each output value that is to change in force, as a setting-change event.
static void logOutputChanges(const OutputSettings *was, const OutputSettings *now, int fromMenu)
{
#define OUTPUT_SOURCE(fixed) (fromMenu ? SOURCE_MENU : registrySource(was->fixed, now->fixed))
    if (strcmp(was->journalPath, now->journalPath) != 0)
        logSettingChange(JOURNAL_PATH_VALUE, was->journalPath, now->journalPath,
                         OUTPUT_SOURCE(journalFixed));
    if (strcmp(was->syslogServer, now->syslogServer) != 0)
        logSettingChange(SYSLOG_SERVER_VALUE, was->syslogServer, now->syslogServer,
                         OUTPUT_SOURCE(serverFixed));
    if (was->syslogPort != now->syslogPort)
        logNumberChange(SYSLOG_PORT_VALUE, was->syslogPort, now->syslogPort,
                        OUTPUT_SOURCE(portFixed));
    if (was->syslogTcp != now->syslogTcp)
        logSettingChange(SYSLOG_TRANSPORT_VALUE, was->syslogTcp ? "tcp" : "udp",
                         now->syslogTcp ? "tcp" : "udp", OUTPUT_SOURCE(transportFixed));
    if ((was->eventLog != 0) != (now->eventLog != 0))
        logNumberChange(EVENT_LOG_VALUE, was->eventLog != 0, now->eventLog != 0,
                        OUTPUT_SOURCE(eventLogFixed));
    if (was->journalMaxMB != now->journalMaxMB)
        logNumberChange(JOURNAL_MAX_MB_VALUE, was->journalMaxMB, now->journalMaxMB,
                        OUTPUT_SOURCE(journalMaxFixed));
    if (was->journalFiles != now->journalFiles)
        logNumberChange(JOURNAL_FILES_VALUE, was->journalFiles, now->journalFiles,
                        OUTPUT_SOURCE(journalFilesFixed));
#undef OUTPUT_SOURCE
}

void applyOutputSettings(int fromMenu)
{
    if (!outputsStarted)
        return;
    OutputSettings settings, was;
    readSettingsToRun(&settings);
    outputsInForce(&was);
    // Logged before the new settings are put to work, while the outputs
    // are still those the change leaves.
    logOutputChanges(&was, &settings, fromMenu);
    applySettings(&settings);
}

void outputsInForce(OutputSettings *out)
{
    memset(out, 0, sizeof *out);
    if (!outputsStarted)
        return;
    EnterCriticalSection(&settingsLock);
    *out = wanted;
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
    OutputSettings now;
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
    // What peers had held back, then the last record, while every output
    // still takes them.
    tellSuppressedCounts(1);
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
