// The journal record, the syslog message and its framing, byte for byte.
#include "outputs/eventformat.h"

#include <gtest/gtest.h>
#include <string.h>
#include <string>

static Event loginEvent()
{
    Event event;
    event.kind = EVENT_LOGIN_ATTEMPT;
    event.fields = EVENT_HAS_USER | EVENT_HAS_PASSWORD;
    event.utcMillis = 1704359103123LL; // 2024-01-04 09:05:03.123 UTC
    strcpy(event.service, "Telnet");
    strcpy(event.peerAddress, "10.0.0.7");
    event.peerPort = 40001;
    strcpy(event.localAddress, "10.0.0.1");
    event.localPort = 23;
    strcpy(event.sensor, "DESK7");
    strcpy(event.session, "DESK7-18ccc2f0a13-5");
    event.user = "root";
    event.password = "toor";
    strcpy(event.line, "Thu Jan 04 10:05:03    Telnet login attempted from 10.0.0.7: user: root, "
                       "password: toor");
    return event;
}

static Event noticeEvent()
{
    Event event;
    event.kind = EVENT_NOTICE;
    event.fields = 0;
    event.utcMillis = 0;
    event.service[0] = 0;
    event.peerAddress[0] = 0;
    event.peerPort = 0;
    event.localPort = 0;
    strcpy(event.line, "a notice");
    return event;
}

TEST(EventFormat, UtcTime)
{
    struct Case {
        long long millis;
        const char *text;
    } cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {1704359103123LL, "2024-01-04T09:05:03.123Z"},
        {951782400000LL, "2000-02-29T00:00:00.000Z"},  // a leap day of a century year
        {4107542399999LL, "2100-02-28T23:59:59.999Z"}, // 2100 is no leap year
        {-1, "1969-12-31T23:59:59.999Z"},
    };
    for (const Case &c : cases) {
        char text[UTC_TIME_SIZE];
        formatUtcTime(c.millis, text);
        EXPECT_STREQ(c.text, text) << c.millis;
    }
}

TEST(EventFormat, JournalRecord)
{
    Event event = loginEvent();
    std::string record;
    appendJournalRecord(&record, &event, "desk7");
    EXPECT_EQ(
        "{\"time\":\"2024-01-04T09:05:03.123Z\",\"host\":\"desk7\",\"kind\":\"login-attempt\","
        "\"sensor\":\"DESK7\",\"service\":\"Telnet\",\"peer\":\"10.0.0.7\",\"peerPort\":40001,"
        "\"localAddress\":\"10.0.0.1\",\"localPort\":23,\"session\":\"DESK7-18ccc2f0a13-5\","
        "\"user\":\"root\",\"password\":\"toor\",\"line\":\"Thu Jan 04 10:05:03    Telnet "
        "login attempted from 10.0.0.7: user: root, password: toor\"}\n",
        record);

    Event notice = noticeEvent();
    record.clear();
    appendJournalRecord(&record, &notice, "");
    EXPECT_EQ("{\"time\":\"1970-01-01T00:00:00.000Z\",\"host\":\"\",\"kind\":\"notice\","
              "\"line\":\"a notice\"}\n",
              record);
}

TEST(EventFormat, JournalKeepsEveryByte)
{
    struct Case {
        std::string bytes, json;
    } cases[] = {
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"\r\n\t", "\"\\r\\n\\t\""},
        {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\\u007f\""},
        {"caf\xe9 \xff\x80", "\"caf\\u00e9 \\u00ff\\u0080\""},
        {"</script>%s", "\"</script>%s\""},
    };
    for (const Case &c : cases) {
        Event event = noticeEvent();
        event.fields = EVENT_HAS_USER;
        event.user = c.bytes;
        std::string record;
        appendJournalRecord(&record, &event, "h");
        EXPECT_NE(std::string::npos, record.find(",\"user\":" + c.json + ",")) << record;
        EXPECT_EQ(record.size() - 1, record.find('\n'));
    }
}

TEST(EventFormat, SyslogMessage)
{
    Event event = loginEvent();
    std::string message;
    appendSyslogMessage(&message, &event, "desk7", 312);
    // Facility 4 (security), severity 4 (warning): 36.
    EXPECT_EQ("<36>1 2024-01-04T09:05:03.123Z desk7 Lurewatch 312 login-attempt [lurewatch@32473 "
              "sensor=\"DESK7\" service=\"Telnet\" peer=\"10.0.0.7\" peerPort=\"40001\" "
              "localAddress=\"10.0.0.1\" localPort=\"23\" session=\"DESK7-18ccc2f0a13-5\" "
              "user=\"root\" password=\"toor\"] Thu Jan 04 10:05:03    Telnet login attempted "
              "from 10.0.0.7: user: root, password: toor",
              message);

    Event notice = noticeEvent();
    message.clear();
    appendSyslogMessage(&message, &notice, "my host\x01", 1);
    EXPECT_EQ("<38>1 1970-01-01T00:00:00.000Z my_host_ Lurewatch 1 notice [lurewatch@32473] "
              "a notice",
              message);
    message.clear();
    appendSyslogMessage(&message, &notice, "", 1);
    EXPECT_EQ(0u, message.find("<38>1 1970-01-01T00:00:00.000Z - Lurewatch 1 notice "));
}

TEST(EventFormat, SyslogParamValuesEscapeAndStayUtf8)
{
    Event event = noticeEvent();
    event.fields = EVENT_HAS_PASSWORD;
    event.password = std::string("a\"b\\c]d\xe9\x01", 9);
    strcpy(event.line, "line \xe9");
    std::string message;
    appendSyslogMessage(&message, &event, "h", 1);
    EXPECT_NE(std::string::npos,
              message.find("password=\"a\\\"b\\\\c\\]d\xc3\xa9\x01\"] \xef\xbb\xbfline \xc3\xa9"))
        << message;
    // Plain ASCII MSG has no byte order mark; the mark is one, before the MSG.
    strcpy(event.line, "line");
    message.clear();
    appendSyslogMessage(&message, &event, "h", 1);
    EXPECT_EQ(message.size() - 7, message.find("\"] line")) << message;
    EXPECT_EQ(std::string::npos, message.find("\xef\xbb\xbf"));
}

TEST(EventFormat, SeverityByKind)
{
    struct Case {
        int kind, severity;
        const char *name;
    } cases[] = {
        {EVENT_NOTICE, SYSLOG_INFORMATIONAL, "notice"},
        {EVENT_CONNECTION, SYSLOG_NOTICE, "connection"},
        {EVENT_REQUEST, SYSLOG_NOTICE, "request"},
        {EVENT_TIMEOUT, SYSLOG_NOTICE, "timeout"},
        {EVENT_LOGIN_ATTEMPT, SYSLOG_WARNING, "login-attempt"},
        {EVENT_AUTH_ATTEMPT, SYSLOG_WARNING, "auth-attempt"},
        {EVENT_BAD_REQUEST, SYSLOG_WARNING, "bad-request"},
        {EVENT_OVERFLOW, SYSLOG_WARNING, "overflow"},
        {EVENT_BO_COMMAND, SYSLOG_WARNING, "bo-command"},
        {EVENT_BO_GARBAGE, SYSLOG_WARNING, "bo-garbage"},
        {EVENT_LISTENER_FAILURE, SYSLOG_ERROR, "listener-failure"},
        {EVENT_START, SYSLOG_INFORMATIONAL, "start"},
        {EVENT_STOP, SYSLOG_INFORMATIONAL, "stop"},
        {EVENT_HEARTBEAT, SYSLOG_INFORMATIONAL, "heartbeat"},
        {EVENT_TEST, SYSLOG_INFORMATIONAL, "test"},
        {EVENT_RELAY_ATTEMPT, SYSLOG_WARNING, "relay-attempt"},
        {EVENT_NOT_SERVED, SYSLOG_WARNING, "not-served"},
        {EVENT_KIND_COUNT, SYSLOG_INFORMATIONAL, "notice"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.severity, eventSeverity(c.kind)) << c.kind;
        EXPECT_STREQ(c.name, eventKindName(c.kind));
    }
}

// A record's own fields follow the event's, in their order, numbers bare
// in JSON, texts escaped like any other in both forms.
TEST(EventFormat, RecordFieldsFollowTheEventsFields)
{
    Event event = noticeEvent();
    event.kind = EVENT_HEARTBEAT;
    RecordField events = {"events", "", 4294967296LL, 1};
    RecordField persona = {"persona", "a\"\xe9]", 0, 0};
    event.extra.push_back(events);
    event.extra.push_back(persona);
    std::string record;
    appendJournalRecord(&record, &event, "h");
    EXPECT_EQ("{\"time\":\"1970-01-01T00:00:00.000Z\",\"host\":\"h\",\"kind\":\"heartbeat\","
              "\"events\":4294967296,\"persona\":\"a\\\"\\u00e9]\",\"line\":\"a notice\"}\n",
              record);
    std::string message;
    appendSyslogMessage(&message, &event, "h", 7);
    EXPECT_EQ("<38>1 1970-01-01T00:00:00.000Z h Lurewatch 7 heartbeat [lurewatch@32473 "
              "events=\"4294967296\" persona=\"a\\\"\xc3\xa9\\]\"] a notice",
              message);
}

TEST(EventFormat, OctetCountingCountsBytes)
{
    std::string framed;
    appendOctetCounted(&framed, "ab\xc3\xa9");
    appendOctetCounted(&framed, "");
    EXPECT_EQ("4 ab\xc3\xa9"
              "0 ",
              framed);
}
