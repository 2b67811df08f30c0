// How an event is written for the outputs that leave the desktop: one JSON
// Lines record for the journal, one RFC 5424 message for a syslog collector
// and its octet-counted frame for TCP. No Windows header: also built
// natively for the sanitizers and the fuzzer.
#ifndef LW_EVENTFORMAT_H
#define LW_EVENTFORMAT_H

#include <string>

#include "base/events.h"

#define SYSLOG_APP_NAME "Lurewatch"
// The structured data's SD-ID. 32473 is the private enterprise number set
// aside for documentation and examples; a site with a number of its own
// changes it here.
#define SYSLOG_SD_ID "lurewatch@32473"
// Begins a MSG that is not plain ASCII.
#define SYSLOG_UTF8_BOM "\xef\xbb\xbf"
// Security/authorization messages.
#define SYSLOG_FACILITY 4

enum {
    SYSLOG_ERROR = 3,
    SYSLOG_WARNING = 4,
    SYSLOG_NOTICE = 5,
    SYSLOG_INFORMATIONAL = 6,
};

// The kind's name: the journal's "kind" and the syslog MSGID.
const char *eventKindName(int kind);
// Warning for intrusion attempts, notice for plain connections, error for
// listener failures, informational for the program's own notices.
int eventSeverity(int kind);

// "2024-01-04T09:05:03.123Z".
#define UTC_TIME_SIZE 25
void formatUtcTime(long long utcMillis, char out[UTC_TIME_SIZE]);

// Strings in both forms carry every byte as it came: a byte is the character
// with that number (U+0000 to U+00FF). The JSON record is plain ASCII, with
// \uXXXX for control characters and bytes above 0x7E; the syslog message is
// UTF-8, its MSG after a byte order mark when it is not plain ASCII.

// The event's journal record, with its line feed, appended to out.
void appendJournalRecord(std::string *out, const Event *event, const char *host);
// The event's syslog message (no framing), appended to out.
void appendSyslogMessage(std::string *out, const Event *event, const char *host,
                         unsigned long processId);
// "LENGTH SP MESSAGE", the octet counting of syslog over TCP.
void appendOctetCounted(std::string *out, const std::string &message);

#endif
