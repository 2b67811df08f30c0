// The Windows Event Log output: events reported to the Application log
// under the program's own event source, one event id per kind of event,
// the fields as insertion strings. The installer registers the source
// with these values; the uninstaller removes it.
#ifndef LW_WINEVENTS_H
#define LW_WINEVENTS_H

#include <windows.h>

#include "base/events.h"
#include "lwmessages.h" // MSG_NOTICE ... MSG_LISTENER_FAILURE, made by windmc

#define EVENT_SOURCE_NAME "Lurewatch"
// Below HKEY_LOCAL_MACHINE; EventMessageFile there names qmrlw.exe, which
// holds the message table, and TypesSupported the event types it reports.
#define EVENT_SOURCE_KEY "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Lurewatch"
#define EVENT_TYPES_SUPPORTED                                                                      \
    (EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE)
// The insertion strings every event carries, in this order.
#define EVENT_LOG_STRINGS 15

// The event id of a kind of event.
DWORD eventLogId(int kind);

// Whether the Event Log could be opened to write; when not, the reason is
// kept for reportToEventLog. Used by the outputs' writer thread only.
int openEventLog();
void closeEventLog();
// 1 when the event was written; 0 with the reason in reason.
int reportToEventLog(const Event *event, char *reason, size_t size);
// One notice of the given type with the line as its first string, under a
// source opened for it alone: whether or not the Event Log output is on,
// and from any thread. Nothing is said when the source cannot be opened.
void reportNoticeLine(WORD type, const char *line);

#endif
