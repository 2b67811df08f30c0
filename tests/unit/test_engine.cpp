// The connection engine on real loopback sockets and the real service rows:
// what every kind of peer leaves behind (one first record with the
// service's port, one session-end with the bytes the decoy took, a closed
// socket), resets before the accept, and the fair share of a full service.
#include "app/servicetable.h"
#include "base/engine.h"
#include "base/listener.h"
#include "base/settings.h"
#include "decoys/readline.h"
#include "protocols/sshwire.h"
#include "desktop/commands.h"
#include "desktop/warnings.h"
#include "resources/resource.h"
#include "tests/unit/unit_support.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

// Every event and record as the outputs get them.
static CRITICAL_SECTION eventsLock;
static std::vector<Event> sunk;
static void sinkEvent(const Event *event)
{
    EnterCriticalSection(&eventsLock);
    sunk.push_back(*event);
    LeaveCriticalSection(&eventsLock);
}

static std::vector<Event> sunkEvents()
{
    EnterCriticalSection(&eventsLock);
    std::vector<Event> copy = sunk;
    LeaveCriticalSection(&eventsLock);
    return copy;
}

static long long recordNumber(const Event &e, const char *name)
{
    for (const RecordField &f : e.extra)
        if (strcmp(f.name, name) == 0)
            return f.number;
    return -1;
}

// Whether the other end closed (or reset) within ms, whatever it sent first.
static bool closedWithin(SOCKET s, int ms)
{
    DWORD start = GetTickCount();
    for (;;) {
        int left = ms - (int)(GetTickCount() - start);
        if (left <= 0)
            return false;
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(s, &readable);
        struct timeval wait = {left / 1000, left % 1000 * 1000};
        if (select(0, &readable, NULL, NULL, &wait) != 1)
            return false;
        char buffer[4096];
        if (recv(s, buffer, sizeof buffer, 0) <= 0)
            return true;
    }
}

static void closeWithLingerZero(SOCKET s)
{
    struct linger reset = {1, 0};
    setsockopt(s, SOL_SOCKET, SO_LINGER, (const char *)&reset, sizeof reset);
    closesocket(s);
}

class Engine : public ServiceRowsTest
{
  protected:
    void SetUp() override
    {
        ServiceRowsTest::SetUp();
        static bool once = (InitializeCriticalSection(&eventsLock), true);
        (void)once;
        sunk.clear();
        setEventSink(sinkEvent);
        persona = PERSONA_CLASSIC;
    }
    void TearDown() override
    {
        ServiceRowsTest::TearDown();
        setConnectionBounds(CONNECTIONS_PER_SERVICE, CONNECTIONS_IN_ALL);
        setEventSink(NULL);
        drainEvents();
    }
};

// What a peer does on its connection; the decoy's bytes are read and
// dropped meanwhile, and it then waits for the decoy's close.
enum Behaviour { SILENT, CLOSES, RESETS, GARBAGE, OVERLONG, TRICKLE, BEHAVIOURS };
static const char *const BEHAVIOUR_NAMES[BEHAVIOURS] = {"silent",   "closes at once",
                                                        "resets at once", "garbage",
                                                        "over-long line", "slow trickle"};
static const std::string SENT[BEHAVIOURS] = {"", "", "", "\x16\x03\x01", std::string(5000, 'A'),
                                             "abcd"};

// How much of what was sent each row's decoy takes before it ends: a line
// decoy takes all of it, as does SQL Server (the A's make a header that
// announces more), Remote Desktop and VNC their first header's worth, SSH
// a version line's, the banner nothing.
static int taken(int row, Behaviour b)
{
    int size = (int)SENT[b].size();
    switch (row) {
    case ROW_FTP:
    case ROW_SMTP:
    case ROW_POP3:
    case ROW_IMAP2:
        return 0;
    case ROW_RDP:
        return size < 4 ? size : 4; // a TPKT header
    case ROW_VNC:
        return size < 12 ? size : 12; // the client's version
    case ROW_SSH:
        return size < SSH_VERSION_LINE_LIMIT ? size : SSH_VERSION_LINE_LIMIT;
    default:
        return size;
    }
}

// Plays one behaviour; true when the decoy closed within the time-outs.
static bool playPeer(Behaviour b, int host, int port)
{
    SOCKET s = connectFrom(host, port);
    if (s == INVALID_SOCKET)
        return false;
    if (b == CLOSES) {
        closesocket(s);
        return true;
    }
    if (b == RESETS) {
        closeWithLingerZero(s);
        return true;
    }
    if (b == TRICKLE) {
        for (char c : SENT[b]) {
            Sleep(700);
            send(s, &c, 1, 0);
        }
    } else if (!SENT[b].empty()) {
        send(s, SENT[b].data(), (int)SENT[b].size(), 0);
    }
    if (b != SILENT)
        shutdown(s, SD_SEND);
    // The longest silence any decoy allows (the Telnet prompt's minute,
    // after its two-second negotiation), and some.
    bool closed = closedWithin(s, 75000);
    closesocket(s);
    return closed;
}

// Every kind of peer on every TCP service at once: the decoy closes, its
// first record has its service's port, and its one session-end counts the
// bytes it took. A reset at once may come before the accept: then it is
// the row's one reset record instead.
TEST_F(Engine, EveryPeerOfEveryServiceIsRecordedOnce)
{
    std::vector<int> rows;
    for (int row = 0; row < SERVICE_COUNT; row++)
        if (serviceTable[row].start == startTcpListener) {
            ASSERT_EQ(LISTENER_STARTED, startTcpListener(&serviceTable[row])) << serviceTable[row].name;
            rows.push_back(row);
        }
    std::vector<std::thread> peers;
    std::vector<char> closed(rows.size() * BEHAVIOURS);
    for (size_t r = 0; r < rows.size(); r++)
        for (int b = 0; b < BEHAVIOURS; b++)
            peers.emplace_back([&closed, &rows, r, b] {
                closed[r * BEHAVIOURS + b] =
                    playPeer((Behaviour)b, 20 + b, serviceTable[rows[r]].port);
            });
    for (std::thread &t : peers)
        t.join();
    size_t expected = rows.size() * BEHAVIOURS;
    auto ends = [] {
        size_t n = 0;
        for (const Event &e : sunkEvents())
            n += e.kind == EVENT_SESSION_END || e.kind == EVENT_RESET;
        return n;
    };
    pumpUntil([&] { return ends() >= expected; }, 20000);
    pumpUntil([] { return false; }, 300); // nothing more comes
    std::vector<Event> events = sunkEvents();
    for (size_t r = 0; r < rows.size(); r++) {
        const ServiceEntry *row = &serviceTable[rows[r]];
        int resets = 0;
        for (const Event &e : events)
            if (e.kind == EVENT_RESET && strcmp(e.service, row->name) == 0) {
                resets++;
                EXPECT_EQ(row->port, e.localPort);
                EXPECT_EQ(std::string(row->name) +
                              " connection reset by its peer before it was served",
                          withoutStamp(e.line));
            }
        EXPECT_LE(resets, 1) << row->name << ": only the peer that resets at once";
        for (int b = 0; b < BEHAVIOURS; b++) {
            SCOPED_TRACE(std::string(row->name) + ", " + BEHAVIOUR_NAMES[b]);
            EXPECT_TRUE(closed[r * BEHAVIOURS + b]) << "the decoy closed its socket";
            std::string address = "127.0.0." + std::to_string(20 + b);
            std::vector<const Event *> mine;
            for (const Event &e : events)
                if (address == e.peerAddress && strcmp(e.service, row->name) == 0)
                    mine.push_back(&e);
            if (b == RESETS && resets == 1) {
                EXPECT_TRUE(mine.empty());
                continue;
            }
            ASSERT_GE(mine.size(), 2u);
            EXPECT_NE(EVENT_SESSION_END, mine[0]->kind);
            EXPECT_EQ(row->port, mine[0]->localPort) << mine[0]->line;
            int sessionEnds = 0;
            for (const Event *e : mine)
                if (e->kind == EVENT_SESSION_END) {
                    sessionEnds++;
                    EXPECT_EQ(taken(rows[r], (Behaviour)b), recordNumber(*e, "bytesReceived"));
                    EXPECT_EQ(row->port, e->localPort);
                    EXPECT_EQ(std::string(mine[0]->session), e->session);
                }
            EXPECT_EQ(1, sessionEnds);
            EXPECT_EQ(EVENT_SESSION_END, mine.back()->kind) << "the last of the connection's";
        }
    }
}

// A test row whose decoy holds its connection until its peer speaks, its
// listener stops or it is cut.
static std::atomic<int> served;
static int holdingDecoy(Connection *conn)
{
    served++;
    waitReadable(conn->sock, 30000);
    return 0;
}

#define HOLDING_ROW(port, name)                                                                    \
    {                                                                                              \
        holdingDecoy, 0, port, name, {INVALID_SOCKET}, {0}, {0}, {0}, {0}, 0, startTcpListener,    \
            NULL, 0, 0                                                                             \
    }

// Connections reset by their peers right after the handshake, faster than
// anything could serve them: each is recorded once, as a connection served
// or as a reset before the accept, and none is lost.
TEST_F(Engine, ResetsBeforeTheAcceptAreRecordedOnce)
{
    static ServiceEntry row = HOLDING_ROW(2141, "Quick");
    ASSERT_EQ(LISTENER_STARTED, startTcpListener(&row));
    const size_t KNOCKS = 60;
    for (size_t i = 0; i < KNOCKS; i++) {
        SOCKET s = connectFrom(1, row.port);
        ASSERT_NE(INVALID_SOCKET, s);
        closeWithLingerZero(s);
    }
    auto count = [](int kind) {
        size_t n = 0;
        for (const Event &e : sunkEvents())
            n += e.kind == kind && strcmp(e.service, "Quick") == 0;
        return n;
    };
    pumpUntil([&] { return count(EVENT_SESSION_END) + count(EVENT_RESET) >= KNOCKS; });
    pumpUntil([] { return false; }, 300);
    EXPECT_EQ(KNOCKS, count(EVENT_SESSION_END) + count(EVENT_RESET));
    for (const Event &e : sunkEvents())
        if (e.kind == EVENT_RESET) {
            EXPECT_EQ(2141, e.localPort);
            EXPECT_STREQ("", e.peerAddress);
        }
    printf("%u of %u knocks were reset before the accept\n", (unsigned)count(EVENT_RESET),
           (unsigned)KNOCKS);
    EXPECT_EQ(1, stopListener(&row));
    pumpUntil([] { return row.running == 0; });
}

// One connection in a fair-share scenario: from 127.0.0.host to row, and
// the list line it causes (empty: served without cutting anyone).
struct ShareStep {
    int row; // 0 or 1 of the scenario's two rows
    int host;
    const char *line;
    int cutHost; // whose longest-held connection must end; 0: none
};

struct ShareCase {
    const char *name;
    int perService, inAll;
    std::vector<ShareStep> steps;
    int openAtEnd;
};

// A full service, or a full program, still serves a new peer: the
// longest-held connection of the peer holding the most (of the service, or
// of all) is cut for it; a peer that holds as many as any other is refused.
TEST_F(Engine, AFullServiceCutsThePeerHoldingTheMost)
{
    static ServiceEntry rows[2] = {HOLDING_ROW(2151, "Left"), HOLDING_ROW(2152, "Right")};
    const ShareCase cases[] = {
        {"a full service",
         4,
         CONNECTIONS_IN_ALL,
         {{0, 1, "", 0},
          {0, 1, "", 0},
          {0, 1, "", 0},
          {1, 5, "", 0}, // another service's peer counts for its own service only
          {0, 2, "", 0},
          {0, 3, "Left connection from 127.0.0.1 cut: its peer holds the most", 1},
          {0, 2, "Left connection from 127.0.0.1 cut: its peer holds the most", 1},
          {0, 2, "Left connection from 127.0.0.2 not served: too many at once", 0},
          {0, 4, "Left connection from 127.0.0.2 cut: its peer holds the most", 2}},
         5},
        {"a full program",
         CONNECTIONS_PER_SERVICE,
         3,
         {{0, 1, "", 0},
          {0, 1, "", 0},
          {1, 2, "", 0},
          {1, 3, "Left connection from 127.0.0.1 cut: its peer holds the most", 1},
          {1, 3, "Right connection from 127.0.0.3 not served: too many at once", 0}},
         3},
    };
    for (const ShareCase &c : cases) {
        SCOPED_TRACE(c.name);
        setConnectionBounds(c.perService, c.inAll);
        for (ServiceEntry &row : rows)
            ASSERT_EQ(LISTENER_STARTED, startTcpListener(&row));
        handleWarningsCommand(IDM_CLEAR, 0);
        served = 0;
        std::vector<std::pair<int, SOCKET>> held; // host and socket, oldest first
        for (const ShareStep &step : c.steps) {
            SCOPED_TRACE(std::string("from 127.0.0.") + std::to_string(step.host));
            int before = served;
            SOCKET s = connectFrom(step.host, rows[step.row].port);
            ASSERT_NE(INVALID_SOCKET, s);
            bool refused = strstr(step.line, "not served") != NULL;
            if (refused) {
                EXPECT_TRUE(closedWithin(s, 5000));
                closesocket(s);
            } else {
                EXPECT_TRUE(pumpUntil([&] { return served == before + 1; }, 5000));
                held.push_back({step.host, s});
            }
            if (step.line[0]) {
                pumpUntil([] { return !listEvents().empty(); }, 5000);
                EXPECT_EQ(std::vector<std::string>{step.line}, listEvents());
                handleWarningsCommand(IDM_CLEAR, 0);
            } else {
                pumpUntil([] { return false; }, 100);
                EXPECT_TRUE(listEvents().empty());
            }
            if (step.cutHost) {
                auto victim = held.begin();
                while (victim != held.end() && victim->first != step.cutHost)
                    ++victim;
                ASSERT_TRUE(victim != held.end());
                EXPECT_TRUE(closedWithin(victim->second, 5000)) << "the cut one is closed";
                closesocket(victim->second);
                held.erase(victim);
            }
        }
        EXPECT_EQ(c.openAtEnd, openConnections(NULL));
        for (auto &h : held)
            closesocket(h.second);
        for (ServiceEntry &row : rows) {
            EXPECT_EQ(1, stopListener(&row));
            pumpUntil([&row] { return row.running == 0 && openConnections(&row) == 0; });
        }
        drainEvents();
    }
}
