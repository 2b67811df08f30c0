// The syslog output: every event sent to a collector as an RFC 5424
// message, over UDP or over TCP with octet counting, to an IPv4 or IPv6
// address, from a thread of its own. Over TCP a lost collector is
// reconnected with a growing pause, and one that takes nothing for the send
// bound is waited for on its connection, while events wait in a bounded
// queue; the outage and the recovery, with the exact number of events that
// could not wait, are each reported in one event line. What a collector
// sends back is read and thrown away.
#ifndef LW_SYSLOG_H
#define LW_SYSLOG_H

#include "base/events.h"

#include <stddef.h>

#define SYSLOG_DEFAULT_PORT 514
// Events that wait for the collector; beyond this they are counted and the
// count is reported once the collector takes events again.
#define SYSLOG_QUEUE_LIMIT 10000

struct SyslogTarget {
    char server[256]; // host name, IPv4 or IPv6 address; empty: syslog off
    int port;
    int tcp;
};

// Starts the thread; host is the HOSTNAME of the messages. No target yet.
void startSyslog(const char *host);
// Sends to this collector from now on (an empty server stops sending and
// forgets what waits). Any thread.
void setSyslogTarget(const SyslogTarget *target);
// The event sink's part: queues the event when a collector is set.
void queueSyslogEvent(const Event *event);
// Whether the collector cannot be reached now, and why.
int syslogOutage(char *reason, size_t size);
// Sends what waits for at most about millis, then ends the thread.
void stopSyslog(unsigned long millis);

#endif
