// Reports events to the Windows Application log under the program's own
// source, one event id per kind.

#include "outputs/winevents.h"
#include "base/errors.h"
#include "protocols/peertext.h"
#include "outputs/eventformat.h"

#include <stdio.h>
#include <string.h>
#include <string>

static HANDLE eventSource;
static int reportFailed; // one line for the first failure of an open source
static char openFailure[256];

static const DWORD EVENT_IDS[EVENT_KIND_COUNT] = {
    MSG_NOTICE,           MSG_CONNECTION,  MSG_LOGIN_ATTEMPT, MSG_AUTH_ATTEMPT, MSG_REQUEST,
    MSG_BAD_REQUEST,      MSG_TIMEOUT,     MSG_OVERFLOW,      MSG_BO_COMMAND,   MSG_BO_GARBAGE,
    MSG_LISTENER_FAILURE, MSG_START,       MSG_STOP,          MSG_HEARTBEAT,    MSG_TEST,
    MSG_RELAY_ATTEMPT,    MSG_NOT_SERVED,  MSG_SQL_LOGIN,     MSG_VNC_AUTH,     MSG_RDP_REQUEST,
    MSG_TLS_HELLO,        MSG_SESSION_END, MSG_RESET,         MSG_CUT,          MSG_SUPPRESSED,
    MSG_SETTING_CHANGE,   MSG_NTLM_AUTH,   MSG_SSH_CLIENT,    MSG_SSH_AUTH,
};

DWORD eventLogId(int kind)
{
    if (kind < 0 || kind >= EVENT_KIND_COUNT)
        return MSG_NOTICE;
    return EVENT_IDS[kind];
}

// The line that says the Event Log could not be opened or written, and why.
static void eventLogFailed(const char *what, DWORD error)
{
    char reason[256];
    describeError(error, reason, sizeof reason);
    LogTimestamp stamp;
    takeLogTimestamp(&stamp);
    logEvent("%s    unable to %s the Event Log: %s", stamp.text, what, reason);
}

int openEventLog()
{
    if (eventSource)
        return 1;
    reportFailed = 0;
    eventSource = RegisterEventSourceA(NULL, EVENT_SOURCE_NAME);
    if (!eventSource) {
        DWORD error = GetLastError();
        describeError(error, openFailure, sizeof openFailure);
        eventLogFailed("open", error);
        return 0;
    }
    openFailure[0] = 0;
    return 1;
}

void closeEventLog()
{
    if (eventSource)
        DeregisterEventSource(eventSource);
    eventSource = NULL;
}

// A peer's bytes as the list shows them: a string that ends at its first
// NUL would otherwise lose the rest.
static std::string insertionText(const std::string &bytes)
{
    std::string text(PEER_TEXT_SIZE(bytes.size()), '\0');
    peerTextN(bytes.data(), bytes.size(), &text[0], text.size());
    text.resize(strlen(text.c_str()));
    return text;
}

int reportToEventLog(const Event *event, char *reason, size_t size)
{
    if (!eventSource) {
        snprintf(reason, size, "%s", openFailure[0] ? openFailure : "the Event Log is not open");
        return 0;
    }
    char peerPort[16] = "", localPort[16] = "", seq[24] = "";
    if (event->seq)
        snprintf(seq, sizeof seq, "%llu", event->seq);
    if (event->peerAddress[0])
        snprintf(peerPort, sizeof peerPort, "%d", event->peerPort);
    if (event->localPort)
        snprintf(localPort, sizeof localPort, "%d", event->localPort);
    std::string user = insertionText(event->user);
    std::string password = insertionText(event->password);
    std::string request = insertionText(event->request);
    std::string command = insertionText(event->command);
    // The fields of an event's own, "name: text, name: text".
    std::string extra;
    for (const RecordField &field : event->extra) {
        if (!extra.empty())
            extra += ", ";
        extra += field.name;
        extra += ": ";
        extra += field.isNumber ? std::to_string(field.number) : insertionText(field.text);
    }
    const char *strings[EVENT_LOG_STRINGS] = {
        event->line,         event->service,   event->peerAddress, peerPort,        localPort,
        user.c_str(),        password.c_str(), request.c_str(),    command.c_str(), extra.c_str(),
        event->localAddress, event->sensor,    event->session,     seq,             event->run,
    };
    WORD type = EVENTLOG_INFORMATION_TYPE;
    int severity = eventSeverity(event->kind);
    if (severity == SYSLOG_ERROR)
        type = EVENTLOG_ERROR_TYPE;
    else if (severity == SYSLOG_WARNING)
        type = EVENTLOG_WARNING_TYPE;
    if (ReportEventA(eventSource, type, 0, eventLogId(event->kind), NULL, EVENT_LOG_STRINGS, 0,
                     strings, NULL))
        return 1;
    DWORD error = GetLastError();
    describeError(error, reason, size);
    if (!reportFailed) {
        reportFailed = 1;
        eventLogFailed("write to", error);
    }
    return 0;
}

void reportNoticeLine(WORD type, const char *line)
{
    HANDLE source = RegisterEventSourceA(NULL, EVENT_SOURCE_NAME);
    if (!source)
        return;
    const char *strings[EVENT_LOG_STRINGS];
    for (int i = 0; i < EVENT_LOG_STRINGS; i++)
        strings[i] = "";
    strings[0] = line;
    ReportEventA(source, type, 0, MSG_NOTICE, NULL, EVENT_LOG_STRINGS, 0, strings, NULL);
    DeregisterEventSource(source);
}
