// Where events go beside the warnings window: the journal file, a syslog
// collector and the Windows Event Log. Reads their settings, runs the
// threads that write them and takes every event from the event channel.
#ifndef LW_OUTPUTS_H
#define LW_OUTPUTS_H

#include <stddef.h>
#include <windows.h>

// Values under PRODUCT_KEY, all optional.
#define JOURNAL_PATH_VALUE "JournalPath"         // REG_SZ; missing: the default; empty: off
#define SYSLOG_SERVER_VALUE "SyslogServer"       // REG_SZ; host or address; missing or empty: off
#define SYSLOG_PORT_VALUE "SyslogPort"           // REG_DWORD; missing or 0: 514
#define SYSLOG_TRANSPORT_VALUE "SyslogTransport" // REG_SZ "udp" or "tcp"; missing: udp
#define EVENT_LOG_VALUE "EventLog"               // REG_DWORD; nonzero: on; missing: off
#define JOURNAL_MAX_MB_VALUE "JournalMaxMB"      // REG_DWORD; MB a journal file reaches before rotating
#define JOURNAL_FILES_VALUE "JournalFiles"       // REG_DWORD; rotated files kept beside the journal

// The journal's place when JournalPath is missing, below %ProgramData%.
#define JOURNAL_DEFAULT_FOLDER "QMR\\Lurewatch"
#define JOURNAL_DEFAULT_NAME "events.jsonl"
// The journal's full path when JournalPath is missing.
void defaultJournalPath(char *path, size_t size);
// Running with administrator rights while users may set the settings, the
// journal stays at its default place and says so.
#define JOURNAL_PATH_REFUSED_FORMAT                                                                \
    "%s    the journal stays at %s: Lurewatch runs with administrator rights, and the journal "    \
    "path set for it may have been chosen by a user without them"
// The same in the service, which writes with its own account's rights.
#define JOURNAL_PATH_REFUSED_SERVICE_FORMAT                                                        \
    "%s    the journal stays at %s: Lurewatch runs as a service, and the journal path set for "   \
    "it may have been chosen by a user signed in at the computer"

// The journal's size and the rotated files it keeps: missing, 0 or past the
// largest, the default.
#define JOURNAL_DEFAULT_MB 10
#define JOURNAL_LARGEST_MB 4096
#define JOURNAL_DEFAULT_FILES 5
#define JOURNAL_LARGEST_FILES 99

// The largest port a collector can be given.
#define SYSLOG_MAX_PORT 65535

// The outputs' settings: a policy's value before the program's own, a
// missing journal path the default place, an empty path or server off, a
// port missing, 0 or past SYSLOG_MAX_PORT the syslog default, a transport other
// than "tcp" (in any case) udp, the journal's size and files as above. The
// flags say which values the policy fixes.
struct OutputSettings {
    char journalPath[MAX_PATH + 1];
    char syslogServer[256];
    int syslogPort;
    int syslogTcp;
    int eventLog;
    int journalMaxMB, journalFiles;
    int journalFixed, serverFixed, portFixed, transportFixed, eventLogFixed;
    int journalMaxFixed, journalFilesFixed;
};
// The settings as stored, read without a word said or anything changed.
void readOutputSettings(OutputSettings *settings);
// What the outputs run with now: the settings as read, except that a
// journal path refused (see above) leaves the default place.
void outputsInForce(OutputSettings *out);

// Send Test Event: one record of kind test to every output in force, and
// what became of it in each, as the outputs' threads find out.
enum { TEST_OFF, TEST_WAITING, TEST_DONE, TEST_FAILED };
enum { TEST_JOURNAL, TEST_SYSLOG, TEST_EVENT_LOG, TEST_OUTPUTS };
struct OutputTest {
    int state;
    char text[300]; // what the dialog says of it
};
// GUI thread: sends the record; the report starts over.
void sendTestRecord();
// A copy of the report so far; 1 while an output is still waiting.
int takeTestReport(OutputTest report[TEST_OUTPUTS]);
// The outputs' threads: what became of the test record in their output.
void setTestResult(int output, int state, const char *format, ...);
// The state the output's part of the report is in now.
int testState(int output);

// Start-up, once the settings are read: reads the values above, makes the
// journal's folder, starts the outputs' threads and takes the events.
void startOutputs();
// GUI thread: reads the values again and applies them at once, each value
// that changes in force a setting-change event (from the Options menu when
// fromMenu, else from the registry key that had or has it). A journal that
// failed is tried again when its path has changed.
void applyOutputSettings(int fromMenu);
// Shutdown: what waits is written and sent, within about a second.
void stopOutputs();

#endif
