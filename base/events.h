// The event channel, the producer's side: every detection on every thread
// becomes one event line with its fields, handed over without waiting for
// the desktop. No Windows header: decoys and the outputs' formatting code
// include it, and it also compiles natively.
#ifndef LW_EVENTS_H
#define LW_EVENTS_H

#include "protocols/addresstext.h"

#include <string>
#include <vector>

#define LOG_LINE_SIZE 512
#define LOG_LINE_LIMIT 20000

// Room for the sensor's name (a longer one is cut) and for a session id,
// which is the name, the run's start and a counter.
#define SENSOR_NAME_SIZE 128
#define SESSION_ID_SIZE (SENSOR_NAME_SIZE + 32)

// "Mon Jan 04 09:05:03": local time, no year.
struct LogTimestamp {
    char text[20];
};
void takeLogTimestamp(LogTimestamp *stamp);

// What an event is, for those who read events rather than lines.
enum EventKind {
    EVENT_NOTICE,           // the program's own lines: a service switched, an output's report
    EVENT_CONNECTION,       // a peer connected
    EVENT_LOGIN_ATTEMPT,    // a login name and password (Telnet, FTP, mail)
    EVENT_AUTH_ATTEMPT,     // HTTP Basic credentials
    EVENT_REQUEST,          // an HTTP request line
    EVENT_BAD_REQUEST,      // an empty or bogus HTTP request
    EVENT_TIMEOUT,          // a peer that went silent
    EVENT_OVERFLOW,         // a possible overflow attempt
    EVENT_BO_COMMAND,       // a Back Orifice command attempted
    EVENT_BO_GARBAGE,       // bytes on the Back Orifice port that are no command
    EVENT_LISTENER_FAILURE, // a listener that could not start or stopped on an error
    // Records for the outputs alone, never in the list:
    EVENT_START,     // the program started watching: version, services, outputs
    EVENT_STOP,      // the program is ending
    EVENT_HEARTBEAT, // still alive, with the counts of events since the last one
    EVENT_TEST,      // sent from the Event Outputs dialog to try every output
    // Events again:
    EVENT_RELAY_ATTEMPT, // mail for elsewhere offered to the SMTP decoy
    EVENT_NOT_SERVED, // a connection reset because its service held too many
    EVENT_SQL_LOGIN,   // a SQL Server login: user, password and what the client told of itself
    EVENT_VNC_AUTH,    // a VNC authentication response to our challenge
    EVENT_RDP_REQUEST, // a Remote Desktop connection request: cookie user, protocols asked for
    EVENT_TLS_HELLO,   // the TLS versions a client offered
    // A record again:
    EVENT_SESSION_END, // a TCP connection's dialogue ended: its length and bytes
    // Events again:
    EVENT_RESET,          // a connection its peer reset before a decoy could serve it
    EVENT_CUT,            // a held connection cut to make room for another peer's
    EVENT_SUPPRESSED,     // how many of a peer's events went over its budget, by kind
    EVENT_SETTING_CHANGE, // a setting in force changed: its name, old and new value, source
    EVENT_NTLM_AUTH,      // an NTLM authentication: account, domain, workstation, response
    EVENT_SSH_CLIENT,     // an SSH client's version and the fingerprint of its key exchange offer
    EVENT_SSH_AUTH,       // an SSH authentication request: method, user and what it offered
    EVENT_KIND_COUNT
};

// The fields an event has beside its kind.
enum {
    EVENT_HAS_USER = 1,
    EVENT_HAS_PASSWORD = 2,
    EVENT_HAS_REQUEST = 4,
    EVENT_HAS_COMMAND = 8,
};

// A field of its own that a record carries after the event's fields: a
// text, or a number that the journal writes bare.
struct RecordField {
    const char *name; // lives as long as the program (a literal)
    std::string text;
    long long number;
    int isNumber;
};

// What the caller of logEventInfo knows of its event. Texts from peers are
// the bytes as received (a length of -1: up to the first NUL); the line
// carries their escaped form, the event the bytes themselves.
struct EventInfo {
    int kind;
    const char *service;      // null when none
    const char *peerAddress;  // as text (addresstext.h); null when none
    int peerPort;             // host byte order; 0 when none
    const char *localAddress; // the address the peer reached; null when unknown
    int localPort;            // 0 when none
    const char *session;      // the connection's or datagram's id; null when none
    const char *user;         // null when the event has none
    int userLength;
    const char *password;
    int passwordLength;
    const char *request;
    int requestLength;
    const char *command;      // a Back Orifice command's description
    const RecordField *extra; // extraCount fields of the record's own, in their order
    int extraCount;
};

// One event as the channel's readers get it.
struct Event {
    int kind;
    unsigned fields;     // EVENT_HAS_*
    long long utcMillis; // milliseconds since 1970-01-01 UTC
    char service[16];
    char peerAddress[ADDRESS_TEXT_SIZE]; // empty when none
    int peerPort;
    char localAddress[ADDRESS_TEXT_SIZE] = ""; // empty when unknown
    int localPort;
    char sensor[SENSOR_NAME_SIZE] = ""; // who reports: every event and record has it
    char session[SESSION_ID_SIZE] = ""; // empty when none
    // Every record the outputs get is numbered from 1 up within the run,
    // which the run's id (the session ids' form without their counter)
    // names, so that a collector can tell a record sent again from a new
    // one and see a gap.
    unsigned long long seq = 0;
    const char *run = ""; // lives as long as the program
    std::string user, password, request, command;
    std::vector<RecordField> extra;
    char line[LOG_LINE_SIZE]; // exactly the list's line; a record's text
};

// A plain event line (kind EVENT_NOTICE), printf conventions, cut at 511
// characters. Any thread; never waits for the desktop.
void logEvent(const char *format, ...);
// The same with the event's fields.
void logEventInfo(const EventInfo *info, const char *format, ...);

// A record for the outputs alone (start, stop, heartbeat and the like): the
// event sink gets it, the list never does, and it is not counted as an
// event. Any thread; never waits.
void logRecordInfo(const EventInfo *info, const char *format, ...);

// The events (not records) logged since the last call, by kind; counts is
// EVENT_KIND_COUNT long. *suppressed is how many events and records of
// peers over their budget were held back since then.
void takeEventCounts(unsigned long *counts, unsigned long *suppressed);
// The name of the field that counts a kind in a heartbeat and in a
// suppressed record ("loginAttempts"); null for the program's own records.
const char *eventCountField(int kind);
// Writes the suppressed record of every peer whose minute is over with
// events held back, or with allPeers of every peer with any (at the end).
// Any thread but the event sink's caller.
void tellSuppressedCounts(int allPeers);

// The name every event and record carries as its sensor; empty or null
// leaves the one before. Any thread.
void setSensorName(const char *name);
// The sensor's name in force (SENSOR_NAME_SIZE bytes at most, with its
// NUL); empty before the first setSensorName. Any thread.
void sensorNameNow(char *out, int size);
// A new session id (SESSION_ID_SIZE bytes): unique to this sensor, this run
// (its start time) and the sessions before it in the run. Any thread.
void newSessionId(char *out);

// A listener that failed: the desktop turns the tray icon down when it next
// takes events. Any thread; never waits.
void reportListenerDown();
// The same, with a text for the person at the desktop, which the desktop
// shows in a box once the icon is down. Any thread; never waits.
void reportListenerFailure(const char *boxText);

// A reader of every event, called on the logging thread in the order of the
// logEvent calls, under the channel's lock: it must only queue the event
// for a thread of its own, and may itself call logEvent only from that
// thread. Null removes it.
typedef void (*EventSink)(const Event *event);
void setEventSink(EventSink sink);

#endif
