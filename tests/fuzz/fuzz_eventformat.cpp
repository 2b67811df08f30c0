// Whatever bytes an event carries, its journal record is one line of ASCII
// JSON whose strings give back every byte, and its syslog message keeps its
// structured data whole: parameter values read back as sent.
// fuzz-sources: outputs/eventformat.cpp
#include "outputs/eventformat.h"

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

// Splits the input at 0xFE bytes into the event's texts.
static std::vector<std::string> pieces(const uint8_t *data, size_t size)
{
    std::vector<std::string> out(1);
    for (size_t i = 0; i < size; i++) {
        if (data[i] == 0xFE && out.size() < 8)
            out.push_back(std::string());
        else
            out.back().push_back((char)data[i]);
    }
    out.resize(8);
    return out;
}

static int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    abort();
}

// Reads the JSON string at *p (at its opening quote) back to bytes.
static std::string readJsonString(const char **p)
{
    const char *s = *p;
    if (*s++ != '"')
        abort();
    std::string out;
    for (;;) {
        char c = *s++;
        if (c == '"')
            break;
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        c = *s++;
        switch (c) {
        case '"':
            out.push_back('"');
            break;
        case '\\':
            out.push_back('\\');
            break;
        case 'n':
            out.push_back('\n');
            break;
        case 'r':
            out.push_back('\r');
            break;
        case 't':
            out.push_back('\t');
            break;
        case 'u':
            if (s[0] != '0' || s[1] != '0')
                abort(); // every character stands for one byte
            out.push_back((char)(hexValue(s[2]) * 16 + hexValue(s[3])));
            s += 4;
            break;
        default:
            abort();
        }
    }
    *p = s;
    return out;
}

static std::string jsonField(const std::string &record, const char *name)
{
    std::string key = std::string(",\"") + name + "\":";
    size_t at = record.find(key);
    if (at == std::string::npos)
        abort();
    const char *p = record.c_str() + at + key.size();
    return readJsonString(&p);
}

// Reads a parameter value (after its opening quote) back to bytes: UTF-8
// of U+0000..U+00FF, with \", \\ and \] escaped.
static std::string readParamValue(const char **p)
{
    const unsigned char *s = (const unsigned char *)*p;
    std::string out;
    for (;;) {
        unsigned c = *s++;
        if (c == '"')
            break;
        if (c == '\\') {
            c = *s++;
            if (c != '"' && c != '\\' && c != ']')
                abort();
            out.push_back((char)c);
        } else if (c == ']') {
            abort(); // unescaped: would end the element
        } else if (c >= 0x80) {
            if ((c & 0xFE) != 0xC2 || (*s & 0xC0) != 0x80)
                abort();
            out.push_back((char)(((c & 0x03) << 6) | (*s++ & 0x3F)));
        } else {
            out.push_back((char)c);
        }
    }
    *p = (const char *)s;
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<std::string> text = pieces(data, size);
    Event event;
    event.kind = size ? data[0] % (EVENT_KIND_COUNT + 2) - 1 : 0;
    event.fields = EVENT_HAS_USER | EVENT_HAS_PASSWORD | EVENT_HAS_REQUEST | EVENT_HAS_COMMAND;
    event.utcMillis = size >= 2 ? (long long)data[1] * 86400000LL * 997 - 1 : 0;
    snprintf(event.service, sizeof event.service, "%s", text[0].c_str());
    snprintf(event.peerAddress, sizeof event.peerAddress, "%s", text[1].c_str());
    event.peerPort = 1;
    event.localPort = 2;
    event.user = text[2];
    event.password = text[3];
    event.request = text[4];
    event.command = text[5];
    snprintf(event.line, sizeof event.line, "%s", text[6].c_str());

    std::string record;
    appendJournalRecord(&record, &event, text[7].c_str());
    if (record.empty() || record.find('\n') != record.size() - 1)
        abort();
    for (size_t i = 0; i + 1 < record.size(); i++)
        if ((unsigned char)record[i] < 0x20 || (unsigned char)record[i] > 0x7E)
            abort();
    if (jsonField(record, "user") != event.user ||
        jsonField(record, "password") != event.password ||
        jsonField(record, "request") != event.request ||
        jsonField(record, "command") != event.command ||
        jsonField(record, "line") != std::string(event.line))
        abort();

    std::string message;
    appendSyslogMessage(&message, &event, text[7].c_str(), 42);
    // The header has its six fields and no more: the structured data begins
    // at the sixth space (a host name may itself begin with "[lurewatch@").
    size_t sd = 0;
    for (int spaces = 0; spaces < 6; spaces++) {
        sd = message.find(' ', spaces ? sd + 1 : 0);
        if (sd == std::string::npos)
            abort();
    }
    if (message.compare(sd, strlen(" [" SYSLOG_SD_ID), " [" SYSLOG_SD_ID) != 0)
        abort();
    // Walk the element parameter by parameter, as a collector would.
    const char *p = message.c_str() + sd + strlen(" [" SYSLOG_SD_ID);
    std::string params[4];
    const char *names[] = {"user", "password", "request", "command"};
    while (*p == ' ') {
        const char *equals = strchr(p, '=');
        if (!equals || equals[1] != '"')
            abort();
        std::string name(p + 1, equals);
        p = equals + 2;
        std::string value = readParamValue(&p);
        for (int i = 0; i < 4; i++)
            if (name == names[i])
                params[i] = value;
    }
    if (*p != ']' || p[1] != ' ')
        abort();
    if (params[0] != event.user || params[1] != event.password || params[2] != event.request ||
        params[3] != event.command)
        abort();

    std::string framed;
    appendOctetCounted(&framed, message);
    if (strtoul(framed.c_str(), NULL, 10) != message.size() ||
        framed.compare(framed.size() - message.size(), message.size(), message) != 0)
        abort();
    return 0;
}
