// Each peer's record budget on a clock of the test's own (the minute's end,
// IPv6 /64 networks as one peer, the program's own records never held back,
// no count lost when a peer makes room), then through the event channel:
// the suppressed record, and every record numbered within the run.
#include "base/channel.h"
#include "base/peerbudget.h"
#include "tests/unit/unit_base.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>
#include <ws2tcpip.h>

static const long long T0 = 1700000000000LL;
// A small budget for the tables; the channel's own is used at the end.
static const unsigned long BUDGET = 5;

// Admits the peer's records until its budget is spent.
static void spendBudget(const char *peer, long long nowMs)
{
    SuppressedSummary due;
    for (unsigned long i = 0; i < BUDGET; i++)
        ASSERT_EQ(1, admitPeerRecord(peer, EVENT_LOGIN_ATTEMPT, NULL, nowMs, BUDGET, &due)) << i;
}

TEST(PeerBudget, AMinuteOfBudgetThenCountsToldWhenTheMinuteEnds)
{
    resetPeerBudgets();
    spendBudget("10.1.1.1", T0);
    SuppressedSummary due;
    EXPECT_EQ(0, admitPeerRecord("10.1.1.1", EVENT_LOGIN_ATTEMPT, NULL, T0 + 59999, BUDGET, &due));
    EXPECT_EQ(0, admitPeerRecord("10.1.1.1", EVENT_CONNECTION, NULL, T0 + 59999, BUDGET, &due));
    EXPECT_EQ(0ul, due.total);
    EXPECT_EQ(0, takeDueSummary(T0 + 59999, 0, &due)) << "the minute is not over";
    EXPECT_EQ(1, takeDueSummary(T0 + 60000, 0, &due));
    EXPECT_EQ(2ul, due.total);
    EXPECT_EQ(1ul, due.counts[EVENT_LOGIN_ATTEMPT]);
    EXPECT_EQ(1ul, due.counts[EVENT_CONNECTION]);
    EXPECT_STREQ("10.1.1.1", due.peer);
    EXPECT_STREQ("", due.network);
    EXPECT_EQ(T0, due.since);
    EXPECT_EQ(0, takeDueSummary(T0 + 60000, 1, &due)) << "told once";
    // The next minute has the whole budget again.
    EXPECT_EQ(1, admitPeerRecord("10.1.1.1", EVENT_LOGIN_ATTEMPT, NULL, T0 + 60000, BUDGET, &due));
    EXPECT_EQ(0ul, due.total);

    // Counts still waiting when the peer's next record opens a new minute
    // come with that record, before it.
    resetPeerBudgets();
    spendBudget("10.1.1.1", T0);
    EXPECT_EQ(0, admitPeerRecord("10.1.1.1", EVENT_REQUEST, NULL, T0 + 30000, BUDGET, &due));
    EXPECT_EQ(1, admitPeerRecord("10.1.1.1", EVENT_REQUEST, NULL, T0 + 90000, BUDGET, &due));
    EXPECT_EQ(1ul, due.total);
    EXPECT_EQ(1ul, due.counts[EVENT_REQUEST]);
    EXPECT_EQ(1ul, takeSuppressedTotal());
    EXPECT_EQ(0ul, takeSuppressedTotal());

    // A clock set back ends the minute rather than stretching it.
    resetPeerBudgets();
    spendBudget("10.1.1.1", T0);
    EXPECT_EQ(1, admitPeerRecord("10.1.1.1", EVENT_REQUEST, NULL, T0 - 1000, BUDGET, &due));
}

// Who shares a budget: an IPv6 /64 is one peer, an IPv4 address is one.
TEST(PeerBudget, PeersAreAddressesAndIpv6Networks)
{
    static const struct {
        const char *first, *second;
        int shared;
    } CASES[] = {
        {"2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:ffff", 1},
        {"2001:db8:1:2::1", "2001:db8:1:3::1", 0},
        {"fe80::1%3", "fe80::2%4", 1},
        {"::1", "::2", 1},
        {"10.0.0.1", "10.0.0.2", 0},
        {"10.0.0.1", "10.0.0.1", 1},
        {"10.0.0.1", "::a00:1", 0}, // an IPv6 address is no IPv4 one
        {"not an address", "not an address", 1},
        {"not an address", "not an address either", 0},
    };
    for (const auto &c : CASES) {
        resetPeerBudgets();
        spendBudget(c.first, T0);
        SuppressedSummary due;
        EXPECT_EQ(c.shared ? 0 : 1,
                  admitPeerRecord(c.second, EVENT_LOGIN_ATTEMPT, NULL, T0 + 1, BUDGET, &due))
            << c.first << " and " << c.second;
    }
    resetPeerBudgets();
    spendBudget("2001:db8:1:2::1", T0);
    SuppressedSummary due;
    admitPeerRecord("2001:db8:1:2::77", EVENT_LOGIN_ATTEMPT, NULL, T0, BUDGET, &due);
    ASSERT_EQ(1, takeDueSummary(T0, 1, &due));
    EXPECT_STREQ("2001:db8:1:2::77", due.peer);
    EXPECT_STREQ("2001:db8:1:2::/64", due.network);
}

TEST(PeerBudget, TheProgramsOwnRecordsAndPeerlessEventsAreNeverHeldBack)
{
    static const int OWN[] = {EVENT_NOTICE, EVENT_LISTENER_FAILURE, EVENT_START,
                              EVENT_STOP,   EVENT_HEARTBEAT,        EVENT_TEST,
                              EVENT_SUPPRESSED, EVENT_SETTING_CHANGE};
    resetPeerBudgets();
    spendBudget("10.2.2.2", T0);
    SuppressedSummary due;
    for (int kind : OWN)
        EXPECT_EQ(1, admitPeerRecord("10.2.2.2", kind, NULL, T0, BUDGET, &due)) << kind;
    for (int kind = 0; kind < EVENT_KIND_COUNT; kind++) {
        EXPECT_EQ(1, admitPeerRecord("", kind, NULL, T0, BUDGET, &due)) << kind;
        EXPECT_EQ(1, admitPeerRecord(NULL, kind, NULL, T0, BUDGET, &due)) << kind;
        if (!budgetExempt(kind)) {
            EXPECT_EQ(0, admitPeerRecord("10.2.2.2", kind, NULL, T0, BUDGET, &due)) << kind;
        }
    }
    EXPECT_EQ(EVENT_KIND_COUNT - (int)(sizeof OWN / sizeof OWN[0]), (int)takeSuppressedTotal());
}

// A flood over many connections: the first connection to end tells the
// counts, later ones wait for the minute's end, so a peer that opens
// connection after connection cannot have a record written for each.
TEST(PeerBudget, ASessionsEndTellsTheCountsOnceAMinute)
{
    resetPeerBudgets();
    spendBudget("10.3.3.3", T0);
    SuppressedSummary due;
    EXPECT_EQ(0, admitPeerRecord("10.3.3.3", EVENT_RELAY_ATTEMPT, "s-1", T0 + 5, BUDGET, &due));
    EXPECT_EQ(0, admitPeerRecord("10.3.3.3", EVENT_SESSION_END, "s-1", T0 + 6, BUDGET, &due));
    ASSERT_EQ(2ul, due.total);
    EXPECT_EQ(1ul, due.counts[EVENT_RELAY_ATTEMPT]);
    EXPECT_EQ(1ul, due.counts[EVENT_SESSION_END]);
    EXPECT_STREQ("s-1", due.session);
    EXPECT_EQ(0, admitPeerRecord("10.3.3.3", EVENT_CONNECTION, "s-2", T0 + 7, BUDGET, &due));
    EXPECT_EQ(0, admitPeerRecord("10.3.3.3", EVENT_SESSION_END, "s-2", T0 + 8, BUDGET, &due));
    EXPECT_EQ(0ul, due.total) << "once a minute";
    ASSERT_EQ(1, takeDueSummary(T0 + 60000, 0, &due));
    EXPECT_EQ(2ul, due.total);
    EXPECT_STREQ("", due.session);
}

// More peers than are followed: those that make room tell their counts
// first, so every record held back is told exactly once.
TEST(PeerBudget, PeersThatMakeRoomTellTheirCountsFirst)
{
    resetPeerBudgets();
    unsigned long told = 0;
    const int PEERS = 3 * BUDGET_PEERS;
    for (int p = 0; p < PEERS; p++) {
        char peer[32];
        snprintf(peer, sizeof peer, "10.%d.%d.9", p / 256, p % 256);
        SuppressedSummary due;
        for (unsigned long i = 0; i < BUDGET + 3; i++) {
            admitPeerRecord(peer, EVENT_CONNECTION, NULL, T0 + p, BUDGET, &due);
            told += due.total;
        }
    }
    SuppressedSummary due;
    while (takeDueSummary(T0, 1, &due))
        told += due.total;
    EXPECT_EQ(3ul * PEERS, told);
    EXPECT_EQ(3ul * PEERS, takeSuppressedTotal());
}

// Text to bytes, checked against the system's own reading of each text.
TEST(AddressText, ParsesWhatItWritesAsTheSystemDoes)
{
    static const char *const GOOD[] = {
        "10.0.0.1", "255.255.255.255", "0.0.0.0", "::", "::1", "2001:db8::7",
        "2001:db8:0:1:2:3:4:5", "fe80::1%12", "1::", "1:2:3:4:5:6:7:8", "abcd:EF01::9",
    };
    for (const char *text : GOOD) {
        unsigned char bytes[16];
        int length = parseAddressText(text, bytes);
        int v6 = strchr(text, ':') != NULL;
        ASSERT_EQ(v6 ? 16 : 4, length) << text;
        SOCKADDR_STORAGE s;
        memset(&s, 0, sizeof s);
        int size = sizeof s;
        char copy[64];
        snprintf(copy, sizeof copy, "%s", text);
        ASSERT_EQ(0, WSAStringToAddressA(copy, v6 ? AF_INET6 : AF_INET, NULL,
                                         (struct sockaddr *)&s, &size))
            << text;
        const void *want = v6 ? (const void *)&((struct sockaddr_in6 *)&s)->sin6_addr
                              : (const void *)&((struct sockaddr_in *)&s)->sin_addr;
        EXPECT_EQ(0, memcmp(want, bytes, (size_t)length)) << text;
    }
    static const char *const BAD[] = {
        "", "10.0.0", "10.0.0.256", "10.0.0.1.", "1.2.3.4x", ":::", "1::2::3", "1:2:3:4:5:6:7",
        "1:2:3:4:5:6:7:8:9", "12345::", "1:", "g::1", "1:2:3:4:5:6:7::8",
    };
    for (const char *text : BAD) {
        unsigned char bytes[16];
        EXPECT_EQ(0, parseAddressText(text, bytes)) << text;
    }
}

// The flood's own events are only counted and their numbers kept, so that
// sixty thousand of them take little memory.
static std::vector<Event> sunk;
static std::vector<unsigned long long> sunkNumbers;
static int sunkRelays;
static std::string sunkRun;
static void keepEvent(const Event *event)
{
    sunkNumbers.push_back(event->seq);
    if (sunkRun.empty())
        sunkRun = event->run;
    EXPECT_EQ(sunkRun, event->run);
    if (event->kind == EVENT_RELAY_ATTEMPT)
        sunkRelays++;
    else
        sunk.push_back(*event);
}

static long long fieldOf(const Event &event, const char *name)
{
    for (const RecordField &field : event.extra)
        if (strcmp(field.name, name) == 0)
            return field.isNumber ? field.number : -2;
    return -1;
}

// Through the channel: a peer's flood reaches the outputs cut to its
// budget and then told in full, another peer's events pass meanwhile, and
// every record is numbered one after the other within the run.
TEST(EventChannel, AFloodIsCutToItsBudgetAndToldAndEveryRecordNumbered)
{
    resetEventChannel();
    unsigned long counts[EVENT_KIND_COUNT], suppressed;
    takeEventCounts(counts, &suppressed);
    sunk.clear();
    sunkNumbers.clear();
    sunkRelays = 0;
    sunkRun.clear();
    setEventSink(keepEvent);
    const int FLOOD = PEER_BUDGET + 250;
    EventInfo info;
    memset(&info, 0, sizeof info);
    info.kind = EVENT_RELAY_ATTEMPT;
    info.peerAddress = "10.9.9.9";
    info.session = "flood-1";
    EventInfo other = info;
    other.kind = EVENT_LOGIN_ATTEMPT;
    other.peerAddress = "10.9.9.10";
    for (int i = 0; i < FLOOD; i++) {
        logEventInfo(&info, "relay %d", i);
        if (i % 5000 == 0)
            logEventInfo(&other, "login %d", i);
    }
    info.kind = EVENT_SESSION_END;
    logRecordInfo(&info, "ended");
    logEvent("a notice of the program's own");
    char session[SESSION_ID_SIZE];
    newSessionId(session);
    setEventSink(NULL);

    int relays = sunkRelays, logins = 0;
    const Event *summary = NULL;
    for (const Event &event : sunk) {
        logins += event.kind == EVENT_LOGIN_ATTEMPT;
        if (event.kind == EVENT_SUPPRESSED)
            summary = &event;
    }
    EXPECT_EQ(PEER_BUDGET, relays);
    EXPECT_EQ((FLOOD + 4999) / 5000, logins);
    ASSERT_TRUE(summary) << "told at the session's end";
    EXPECT_EQ(251, fieldOf(*summary, "suppressed"));
    EXPECT_EQ(250, fieldOf(*summary, "relayAttempts"));
    EXPECT_EQ(1, fieldOf(*summary, "sessionEnds"));
    EXPECT_EQ(PEER_BUDGET, fieldOf(*summary, "budget"));
    EXPECT_STREQ("10.9.9.9", summary->peerAddress);
    EXPECT_STREQ("flood-1", summary->session);
    EXPECT_NE(nullptr, strstr(summary->line, "251 records of 10.9.9.9 over its budget of"))
        << summary->line;
    EXPECT_NE(nullptr, strstr(summary->line, "250 relayAttempts, 1 sessionEnds")) << summary->line;
    EXPECT_EQ(EVENT_NOTICE, sunk.back().kind);

    for (size_t i = 1; i < sunkNumbers.size(); i++)
        ASSERT_EQ(sunkNumbers[i - 1] + 1, sunkNumbers[i]) << i;
    std::string run = sunkRun;
    ASSERT_FALSE(run.empty());
    EXPECT_EQ(run + "-", std::string(session).substr(0, run.size() + 1))
        << "a session id begins with its run's";

    takeEventCounts(counts, &suppressed);
    EXPECT_EQ(251ul, suppressed);
    EXPECT_EQ((unsigned long)PEER_BUDGET, counts[EVENT_RELAY_ATTEMPT]);
    EXPECT_EQ(1ul, counts[EVENT_SUPPRESSED]);
    resetEventChannel();
}
