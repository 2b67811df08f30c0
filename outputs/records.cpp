// Builds the program's own records: start, stop, heartbeat and test.

#include "outputs/records.h"
#include "base/events.h"
#include "base/listener.h"
#include "base/settings.h"
#include "outputs/outputs.h"

#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

// The heartbeat's count field of each kind of event; records are no events
// and have none.
static const struct {
    int kind;
    const char *field;
} COUNT_FIELDS[] = {
    {EVENT_NOTICE, "notices"},
    {EVENT_CONNECTION, "connections"},
    {EVENT_LOGIN_ATTEMPT, "loginAttempts"},
    {EVENT_AUTH_ATTEMPT, "authAttempts"},
    {EVENT_REQUEST, "requests"},
    {EVENT_BAD_REQUEST, "badRequests"},
    {EVENT_TIMEOUT, "timeouts"},
    {EVENT_OVERFLOW, "overflows"},
    {EVENT_BO_COMMAND, "boCommands"},
    {EVENT_BO_GARBAGE, "boGarbage"},
    {EVENT_LISTENER_FAILURE, "listenerFailures"},
    {EVENT_RELAY_ATTEMPT, "relayAttempts"},
    {EVENT_NOT_SERVED, "notServed"},
    {EVENT_SQL_LOGIN, "sqlLogins"},
    {EVENT_VNC_AUTH, "vncAuths"},
    {EVENT_RDP_REQUEST, "rdpRequests"},
    {EVENT_TLS_HELLO, "tlsHellos"},
    {EVENT_RESET, "resets"},
    {EVENT_CUT, "cuts"},
    {EVENT_SUPPRESSED, "suppressedRecords"},
    {EVENT_SETTING_CHANGE, "settingChanges"},
    {EVENT_NTLM_AUTH, "ntlmAuths"},
    {EVENT_SSH_CLIENT, "sshClients"},
    {EVENT_SSH_AUTH, "sshAuths"},
};

static ULONGLONG startTicks;

int heartbeatMinutesSetting(const SettingsView *view)
{
    int found = 0;
    DWORD minutes = settingDword(view, HEARTBEAT_MINUTES_VALUE, &found, NULL);
    if (!found)
        return HEARTBEAT_DEFAULT_MINUTES;
    return minutes > HEARTBEAT_MAX_MINUTES ? HEARTBEAT_MAX_MINUTES : (int)minutes;
}

static void addText(std::vector<RecordField> *fields, const char *name, const std::string &text)
{
    RecordField field = {name, text, 0, 0};
    fields->push_back(field);
}

static void addNumber(std::vector<RecordField> *fields, const char *name, long long number)
{
    RecordField field = {name, std::string(), number, 1};
    fields->push_back(field);
}

// Seconds since the program's start record.
static long long uptimeSeconds()
{
    return (long long)((GetTickCount64() - startTicks) / 1000);
}

// One of the program's own records, with its fields and the text of its
// line.
static void logRecord(int kind, const std::vector<RecordField> &fields, const char *text)
{
    EventInfo info;
    memset(&info, 0, sizeof info);
    info.kind = kind;
    info.extra = fields.data();
    info.extraCount = (int)fields.size();
    LogTimestamp stamp;
    takeLogTimestamp(&stamp);
    logRecordInfo(&info, "%s    %s", stamp.text, text);
}

// "a, b and c" of the names joined; the field has them comma-separated.
static void appendName(std::string *list, std::string *field, const char *name)
{
    if (!list->empty())
        list->append(", ");
    list->append(name);
    if (!field->empty())
        field->push_back(',');
    field->append(name);
}

void logStartRecord(int heartbeatMinutes)
{
    startTicks = GetTickCount64();
    std::vector<RecordField> fields;
    addText(&fields, "version", PROGRAM_VERSION);
    addText(&fields, "persona", personaName(persona));
    addText(&fields, "fakeReplies", quiet == 0 ? "on" : "off");

    std::string watching, watched;
    for (int row = 0; row < serviceRowCount(); row++)
        if (serviceRow(row)->listenEnabled)
            appendName(&watching, &watched, serviceRow(row)->name);
    addText(&fields, "services", watched);

    OutputSettings outputs;
    outputsInForce(&outputs);
    std::string to, names;
    char syslog[320] = "";
    if (outputs.journalPath[0])
        appendName(&to, &names, "journal");
    if (outputs.syslogServer[0]) {
        appendName(&to, &names, "syslog");
        snprintf(syslog, sizeof syslog, "%s port %d/%s", outputs.syslogServer, outputs.syslogPort,
                 outputs.syslogTcp ? "tcp" : "udp");
        to.append(" ");
        to.append(syslog);
    }
    if (outputs.eventLog)
        appendName(&to, &names, "eventlog");
    addText(&fields, "outputs", names);
    if (outputs.journalPath[0])
        addText(&fields, "journalPath", outputs.journalPath);
    if (outputs.syslogServer[0]) {
        addText(&fields, "syslogServer", outputs.syslogServer);
        addNumber(&fields, "syslogPort", outputs.syslogPort);
        addText(&fields, "syslogTransport", outputs.syslogTcp ? "tcp" : "udp");
    }
    addNumber(&fields, "heartbeatMinutes", heartbeatMinutes);

    char text[LOG_LINE_SIZE];
    snprintf(text, sizeof text,
             "Lurewatch " PROGRAM_VERSION
             " started: watching %s; Fake Replies %s, replies like %s; "
             "events to %s",
             watching.empty() ? "nothing" : watching.c_str(), quiet == 0 ? "on" : "off",
             personaName(persona), to.empty() ? "the window only" : to.c_str());
    logRecord(EVENT_START, fields, text);
}

void logHeartbeat()
{
    unsigned long counts[EVENT_KIND_COUNT];
    takeEventCounts(counts);
    unsigned long long total = 0;
    for (unsigned long count : counts)
        total += count;
    long long uptime = uptimeSeconds();
    std::vector<RecordField> fields;
    addText(&fields, "version", PROGRAM_VERSION);
    addNumber(&fields, "uptime", uptime);
    addNumber(&fields, "events", (long long)total);
    for (const auto &count : COUNT_FIELDS)
        addNumber(&fields, count.field, (long long)counts[count.kind]);
    char text[LOG_LINE_SIZE];
    snprintf(text, sizeof text,
             "Lurewatch " PROGRAM_VERSION " running for %lld minutes; %llu events since the last "
             "heartbeat",
             uptime / 60, total);
    logRecord(EVENT_HEARTBEAT, fields, text);
}

void logStopRecord()
{
    long long uptime = uptimeSeconds();
    std::vector<RecordField> fields;
    addText(&fields, "version", PROGRAM_VERSION);
    addNumber(&fields, "uptime", uptime);
    char text[LOG_LINE_SIZE];
    snprintf(text, sizeof text, "Lurewatch " PROGRAM_VERSION " stopping after %lld minutes",
             uptime / 60);
    logRecord(EVENT_STOP, fields, text);
}
