// Writes an event as a JSON Lines record and as an RFC 5424 syslog message.

#include "outputs/eventformat.h"

#include <stdio.h>

static const char *const KIND_NAMES[EVENT_KIND_COUNT] = {
    "notice",           // EVENT_NOTICE
    "connection",       // EVENT_CONNECTION
    "login-attempt",    // EVENT_LOGIN_ATTEMPT
    "auth-attempt",     // EVENT_AUTH_ATTEMPT
    "request",          // EVENT_REQUEST
    "bad-request",      // EVENT_BAD_REQUEST
    "timeout",          // EVENT_TIMEOUT
    "overflow",         // EVENT_OVERFLOW
    "bo-command",       // EVENT_BO_COMMAND
    "bo-garbage",       // EVENT_BO_GARBAGE
    "listener-failure", // EVENT_LISTENER_FAILURE
    "start",            // EVENT_START
    "stop",             // EVENT_STOP
    "heartbeat",        // EVENT_HEARTBEAT
    "test",             // EVENT_TEST
    "relay-attempt",    // EVENT_RELAY_ATTEMPT
    "not-served",       // EVENT_NOT_SERVED
    "sql-login",        // EVENT_SQL_LOGIN
    "vnc-auth",         // EVENT_VNC_AUTH
    "rdp-request",      // EVENT_RDP_REQUEST
    "tls-hello",        // EVENT_TLS_HELLO
    "session-end",      // EVENT_SESSION_END
    "reset",            // EVENT_RESET
    "cut",              // EVENT_CUT
    "suppressed",       // EVENT_SUPPRESSED
    "setting-change",   // EVENT_SETTING_CHANGE
    "ntlm-auth",        // EVENT_NTLM_AUTH
    "ssh-client",       // EVENT_SSH_CLIENT
    "ssh-auth",         // EVENT_SSH_AUTH
};

const char *eventKindName(int kind)
{
    if (kind < 0 || kind >= EVENT_KIND_COUNT)
        return "notice";
    return KIND_NAMES[kind];
}

int eventSeverity(int kind)
{
    switch (kind) {
    case EVENT_CONNECTION:
    case EVENT_REQUEST:
    case EVENT_TIMEOUT:
    case EVENT_TLS_HELLO:
    case EVENT_SSH_CLIENT:
        return SYSLOG_NOTICE;
    case EVENT_LISTENER_FAILURE:
        return SYSLOG_ERROR;
    case EVENT_LOGIN_ATTEMPT:
    case EVENT_AUTH_ATTEMPT:
    case EVENT_BAD_REQUEST:
    case EVENT_OVERFLOW:
    case EVENT_BO_COMMAND:
    case EVENT_BO_GARBAGE:
    case EVENT_RELAY_ATTEMPT:
    case EVENT_NOT_SERVED:
    case EVENT_SQL_LOGIN:
    case EVENT_VNC_AUTH:
    case EVENT_RDP_REQUEST:
    case EVENT_RESET:
    case EVENT_CUT:
    case EVENT_SUPPRESSED:
    case EVENT_SETTING_CHANGE:
    case EVENT_NTLM_AUTH:
    case EVENT_SSH_AUTH:
        return SYSLOG_WARNING;
    default:
        return SYSLOG_INFORMATIONAL;
    }
}

void formatUtcTime(long long utcMillis, char out[UTC_TIME_SIZE])
{
    long long days = utcMillis / 86400000LL;
    long long rest = utcMillis % 86400000LL;
    if (rest < 0) {
        rest += 86400000LL;
        days--;
    }
    // Days since 1970-01-01 to a civil date, counting in 400-year eras that
    // start on 1 March so that the leap day falls at the end of a year.
    long long z = days + 719468;
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    long long dayOfEra = z - era * 146097;
    long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    long long monthIndex = (5 * dayOfYear + 2) / 153;
    int day = (int)(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    int month = (int)(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    if (year < 0 || year > 9999)
        year = year < 0 ? 0 : 9999;
    int ms = (int)(rest % 1000), seconds = (int)(rest / 1000);
    snprintf(out, UTC_TIME_SIZE, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", (int)year, month, day,
             seconds / 3600, seconds / 60 % 60, seconds % 60, ms);
}

// A JSON string of the bytes, each byte the character of that number.
static void appendJsonString(std::string *out, const char *text, size_t length)
{
    static const char hex[] = "0123456789abcdef";
    out->push_back('"');
    for (size_t i = 0; i < length; i++) {
        unsigned char c = (unsigned char)text[i];
        switch (c) {
        case '"':
            out->append("\\\"");
            break;
        case '\\':
            out->append("\\\\");
            break;
        case '\n':
            out->append("\\n");
            break;
        case '\r':
            out->append("\\r");
            break;
        case '\t':
            out->append("\\t");
            break;
        default:
            if (c < 0x20 || c >= 0x7f) {
                char escape[7] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15], 0};
                out->append(escape, 6);
            } else {
                out->push_back((char)c);
            }
        }
    }
    out->push_back('"');
}

// ,"name":"text" after the fields before it, the text escaped.
static void appendJsonField(std::string *out, const char *name, const char *text, size_t length)
{
    out->append(",\"");
    out->append(name);
    out->append("\":");
    appendJsonString(out, text, length);
}

// ,"name":value after the fields before it.
static void appendJsonNumber(std::string *out, const char *name, long long value)
{
    char text[32];
    snprintf(text, sizeof text, "%lld", value);
    out->append(",\"");
    out->append(name);
    out->append("\":");
    out->append(text);
}

// The length of a text that may fill its buffer with no NUL at the end.
static size_t textLength(const char *text, size_t size)
{
    size_t n = 0;
    while (n < size && text[n])
        n++;
    return n;
}

typedef void (*TextFieldWriter)(std::string *out, const char *name, const char *text,
                                size_t length);
typedef void (*NumberFieldWriter)(std::string *out, const char *name, long long value);

// The fields an event has, in the one order both formats give them.
static void appendEventFields(std::string *out, const Event *event, TextFieldWriter text,
                              NumberFieldWriter number)
{
    if (event->run && event->run[0]) {
        text(out, "run", event->run, textLength(event->run, SESSION_ID_SIZE));
        number(out, "seq", (long long)event->seq);
    }
    if (event->sensor[0])
        text(out, "sensor", event->sensor, textLength(event->sensor, sizeof event->sensor));
    if (event->service[0])
        text(out, "service", event->service, textLength(event->service, sizeof event->service));
    if (event->peerAddress[0]) {
        text(out, "peer", event->peerAddress,
             textLength(event->peerAddress, sizeof event->peerAddress));
        number(out, "peerPort", event->peerPort);
    }
    if (event->localAddress[0])
        text(out, "localAddress", event->localAddress,
             textLength(event->localAddress, sizeof event->localAddress));
    if (event->localPort)
        number(out, "localPort", event->localPort);
    if (event->session[0])
        text(out, "session", event->session, textLength(event->session, sizeof event->session));
    if (event->fields & EVENT_HAS_USER)
        text(out, "user", event->user.data(), event->user.size());
    if (event->fields & EVENT_HAS_PASSWORD)
        text(out, "password", event->password.data(), event->password.size());
    if (event->fields & EVENT_HAS_REQUEST)
        text(out, "request", event->request.data(), event->request.size());
    if (event->fields & EVENT_HAS_COMMAND)
        text(out, "command", event->command.data(), event->command.size());
    for (const RecordField &field : event->extra) {
        if (field.isNumber)
            number(out, field.name, field.number);
        else
            text(out, field.name, field.text.data(), field.text.size());
    }
}

void appendJournalRecord(std::string *out, const Event *event, const char *host)
{
    char time[UTC_TIME_SIZE];
    formatUtcTime(event->utcMillis, time);
    out->append("{\"time\":\"");
    out->append(time);
    out->push_back('"');
    appendJsonField(out, "host", host, textLength(host, 256));
    const char *kind = eventKindName(event->kind);
    appendJsonField(out, "kind", kind, textLength(kind, 32));
    appendEventFields(out, event, appendJsonField, appendJsonNumber);
    appendJsonField(out, "line", event->line, textLength(event->line, sizeof event->line));
    out->append("}\n");
}

// Bytes as UTF-8; in a parameter value also the three characters that
// structured data escapes with a backslash.
static void appendUtf8(std::string *out, const char *text, size_t length, int paramValue)
{
    for (size_t i = 0; i < length; i++) {
        unsigned char c = (unsigned char)text[i];
        if (c >= 0x80) {
            out->push_back((char)(0xC0 | (c >> 6)));
            out->push_back((char)(0x80 | (c & 0x3F)));
            continue;
        }
        if (paramValue && (c == '"' || c == '\\' || c == ']'))
            out->push_back('\\');
        out->push_back((char)c);
    }
}

// A structured-data parameter, name="value", the value escaped as one.
static void appendParam(std::string *out, const char *name, const char *text, size_t length)
{
    out->push_back(' ');
    out->append(name);
    out->append("=\"");
    appendUtf8(out, text, length, 1);
    out->push_back('"');
}

// A structured-data parameter with a number as its value.
static void appendNumberParam(std::string *out, const char *name, long long value)
{
    char text[32];
    int n = snprintf(text, sizeof text, "%lld", value);
    appendParam(out, name, text, (size_t)n);
}

// A header field: printable ASCII only, at most max characters, "-" when
// nothing is left.
static void appendHeaderField(std::string *out, const char *text, size_t max)
{
    size_t before = out->size();
    for (size_t i = 0; text[i] && i < max; i++) {
        unsigned char c = (unsigned char)text[i];
        out->push_back(c > 32 && c < 127 ? (char)c : '_');
    }
    if (out->size() == before)
        out->push_back('-');
}

void appendSyslogMessage(std::string *out, const Event *event, const char *host,
                         unsigned long processId)
{
    char head[48];
    char time[UTC_TIME_SIZE];
    formatUtcTime(event->utcMillis, time);
    snprintf(head, sizeof head, "<%d>1 %s ", SYSLOG_FACILITY * 8 + eventSeverity(event->kind),
             time);
    out->append(head);
    appendHeaderField(out, host, 255);
    snprintf(head, sizeof head, " " SYSLOG_APP_NAME " %lu ", processId);
    out->append(head);
    appendHeaderField(out, eventKindName(event->kind), 32);
    out->append(" [" SYSLOG_SD_ID);
    appendEventFields(out, event, appendParam, appendNumberParam);
    out->append("] ");
    size_t lineLength = textLength(event->line, sizeof event->line);
    // A MSG that is not plain ASCII says it is UTF-8 by its byte order mark;
    // without one a collector may take it for some other character set.
    for (size_t i = 0; i < lineLength; i++)
        if ((unsigned char)event->line[i] >= 0x80) {
            out->append(SYSLOG_UTF8_BOM);
            break;
        }
    appendUtf8(out, event->line, lineLength, 0);
}

void appendOctetCounted(std::string *out, const std::string &message)
{
    char length[16];
    snprintf(length, sizeof length, "%lu ", (unsigned long)message.size());
    out->append(length);
    out->append(message);
}
