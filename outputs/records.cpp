// Builds the program's own records: start, stop, heartbeat and test.

#include "outputs/records.h"
#include "base/events.h"
#include "base/listener.h"
#include "base/settings.h"
#include "outputs/outputs.h"
#include "protocols/peertext.h"

#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

static ULONGLONG startTicks;

int heartbeatMinutesSetting(const SettingsView *view)
{
    int found = 0;
    DWORD minutes = settingDword(view, HEARTBEAT_MINUTES_VALUE, &found, NULL);
    if (!found)
        return HEARTBEAT_DEFAULT_MINUTES;
    return minutes > HEARTBEAT_MAX_MINUTES ? HEARTBEAT_MAX_MINUTES : (int)minutes;
}

// A text field of the record, in the order added.
static void addText(std::vector<RecordField> *fields, const char *name, const std::string &text)
{
    RecordField field = {name, text, 0, 0};
    fields->push_back(field);
}

// A number field of the record, in the order added.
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
    unsigned long suppressed;
    takeEventCounts(counts, &suppressed);
    unsigned long long total = 0;
    for (unsigned long count : counts)
        total += count;
    long long uptime = uptimeSeconds();
    std::vector<RecordField> fields;
    addText(&fields, "version", PROGRAM_VERSION);
    addNumber(&fields, "uptime", uptime);
    addNumber(&fields, "events", (long long)total);
    // Records are no events and have no count here; a session-end only
    // has one in a suppressed record.
    for (int kind = 0; kind < EVENT_KIND_COUNT; kind++)
        if (eventCountField(kind) && kind != EVENT_SESSION_END)
            addNumber(&fields, eventCountField(kind), (long long)counts[kind]);
    addNumber(&fields, "suppressed", (long long)suppressed);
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

const char *registrySource(int fixedBefore, int fixedNow)
{
    return fixedBefore || fixedNow ? SOURCE_POLICY_KEY : SOURCE_PRODUCT_KEY;
}

void logSettingChange(const char *name, const char *from, const char *to, const char *source)
{
    // Setting names are the program's; the values may come from whoever can
    // write the registry, so the line shows them escaped like a peer's text.
    RecordField fields[4] = {{"setting", name, 0, 0},
                             {"oldValue", from, 0, 0},
                             {"newValue", to, 0, 0},
                             {"source", source, 0, 0}};
    EventInfo info;
    memset(&info, 0, sizeof info);
    info.kind = EVENT_SETTING_CHANGE;
    info.extra = fields;
    info.extraCount = 4;
    // A value too long for the line is cut there; the record has it whole.
    char fromText[200], toText[200];
    peerText(from, fromText, sizeof fromText);
    peerText(to, toText, sizeof toText);
    LogTimestamp stamp;
    takeLogTimestamp(&stamp);
    logEventInfo(&info, "%s    setting %s changed from \"%s\" to \"%s\" (%s)", stamp.text, name,
                 fromText, toText, source);
}

void logNumberChange(const char *name, long long from, long long to, const char *source)
{
    char fromText[24], toText[24];
    snprintf(fromText, sizeof fromText, "%lld", from);
    snprintf(toText, sizeof toText, "%lld", to);
    logSettingChange(name, fromText, toText, source);
}
