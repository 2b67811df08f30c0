// The line reader on real loopback connections: what each call returns and
// stores, and exactly which bytes it leaves for the next one (in its buffer
// or still in the socket).
#include "decoys/readline.h"
#include "tests/unit/emulator_harness.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <string>
#include <vector>

struct ReadCall {
    int n;
    int timeout;
    StepResult result;
    std::string text;
};

struct StreamCase {
    const char *name;
    std::string stream;
    bool closeAfter; // the peer closes once the stream is sent
    std::vector<ReadCall> calls;
    std::string rest; // what the calls must leave unread
};

// What the next call would get: the reader's buffer, then the socket's rest.
static std::string unreadBytes(LineReader *reader, SOCKET peer)
{
    std::string rest(reader->data + reader->start, (size_t)(reader->end - reader->start));
    shutdown(peer, SD_SEND);
    bool closed;
    return rest + receiveUntilClosed(reader->sock, 5000, &closed);
}

// Where lines end and which bytes they keep is the scan's own test
// (test_linescan.cpp); these are the receives, waits and ends around it.
TEST(ReadLine, ByteStreams)
{
    const std::string name31(31, 'n');
    const StreamCase cases[] = {
        {"full buffer leaves the line end unread",
         name31 + "\r\nnext\n",
         false,
         {{32, 1000, STEP_FULL, name31}, {8, 1000, STEP_DONE, ""}},
         "next\n"},
        {"silence after three characters", "abc", false, {{32, 200, STEP_TIMED_OUT, "abc"}}, ""},
        {"close after three characters", "abc", true, {{32, 1000, STEP_FAILED, "abc"}}, ""},
        {"close at once", "", true, {{32, 1000, STEP_FAILED, ""}}, ""},
        {"n = 1 reads nothing", "xyz\n", false, {{1, 1000, STEP_FULL, ""}}, "xyz\n"},
        {"time-out 0 polls an empty socket", "", false, {{32, 0, STEP_TIMED_OUT, ""}}, ""},
        {"time-out 0 takes what is already there",
         "ok\nz",
         false,
         {{32, 0, STEP_DONE, "ok"}, {32, 0, STEP_TIMED_OUT, "z"}},
         ""},
        {"negative time-out with bytes waiting", "z\n", false, {{32, -1, STEP_DONE, "z"}}, ""},
    };
    for (const StreamCase &c : cases) {
        SCOPED_TRACE(c.name);
        SocketPair pair;
        ASSERT_TRUE(makeSocketPair(&pair));
        sendAll(pair.client, c.stream);
        if (c.closeAfter)
            shutdown(pair.client, SD_SEND);
        if (!c.stream.empty() || c.closeAfter) {
            ASSERT_EQ(1, waitReadable(pair.server, 5000));
        }
        LineReader reader;
        initLineReader(&reader, pair.server);
        for (const ReadCall &call : c.calls) {
            char buffer[80];
            memset(buffer, '#', sizeof buffer);
            int length = call.n;
            EXPECT_EQ(call.result, readLine(&reader, buffer, &length, call.timeout));
            EXPECT_EQ((int)call.text.size(), length);
            EXPECT_EQ(call.text, std::string(buffer, length));
            EXPECT_EQ(0, buffer[length]) << "terminated right after the text";
            for (int i = call.n; i < (int)sizeof buffer; i++)
                ASSERT_EQ('#', buffer[i]) << "nothing written beyond n bytes";
        }
        EXPECT_EQ(c.rest, unreadBytes(&reader, pair.client));
        closesocket(pair.client);
        closesocket(pair.server);
    }
}

TEST(ReadLine, FailingWaitAndNoRoom)
{
    char buffer[8] = "junk";
    int length = sizeof buffer;
    LineReader reader;
    initLineReader(&reader, INVALID_SOCKET);
    EXPECT_EQ(STEP_FAILED, readLine(&reader, buffer, &length, 1000));
    EXPECT_EQ(0, length);
    EXPECT_STREQ("", buffer);

    // A buffer without room for the NUL is left alone.
    length = 0;
    EXPECT_EQ(STEP_FULL, readLine(&reader, buffer, &length, 1000));
    EXPECT_EQ(0, length);
    EXPECT_STREQ("", buffer);
}

struct Drip {
    SOCKET sock;
    std::vector<std::pair<DWORD, std::string>> steps; // delay in ms before each send
};

static DWORD WINAPI dripThread(LPVOID argument)
{
    Drip *drip = (Drip *)argument;
    for (auto &step : drip->steps) {
        Sleep(step.first);
        sendAll(drip->sock, step.second);
    }
    return 0;
}

// The time-out bounds the silence before each receive, not the whole line.
TEST(ReadLine, TimeOutIsPerByte)
{
    SocketPair pair;
    ASSERT_TRUE(makeSocketPair(&pair));
    LineReader reader;
    initLineReader(&reader, pair.server);
    Drip drip = {pair.client, {{1500, "a"}, {1500, "b"}, {1500, "\n"}}};
    HANDLE thread = CreateThread(NULL, 0, dripThread, &drip, 0, NULL);
    char buffer[32];
    int length = sizeof buffer;
    DWORD start = GetTickCount();
    EXPECT_EQ(STEP_DONE, readLine(&reader, buffer, &length, 2500));
    EXPECT_STREQ("ab", buffer);
    EXPECT_GE(GetTickCount() - start, 4400u) << "three waits of 1.5 s each were allowed";
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);

    length = sizeof buffer;
    start = GetTickCount();
    EXPECT_EQ(STEP_TIMED_OUT, readLine(&reader, buffer, &length, 2500));
    DWORD waited = GetTickCount() - start;
    EXPECT_GE(waited, 2450u);
    EXPECT_LT(waited, 10000u);
    closesocket(pair.client);
    closesocket(pair.server);
}

TEST(ReadLine, NegativeTimeOutWaitsWithoutLimit)
{
    SocketPair pair;
    ASSERT_TRUE(makeSocketPair(&pair));
    LineReader reader;
    initLineReader(&reader, pair.server);
    Drip drip = {pair.client, {{3000, "x"}, {3000, "\n"}}};
    HANDLE thread = CreateThread(NULL, 0, dripThread, &drip, 0, NULL);
    char buffer[32];
    int length = sizeof buffer;
    DWORD start = GetTickCount();
    EXPECT_EQ(STEP_DONE, readLine(&reader, buffer, &length, -1));
    EXPECT_STREQ("x", buffer);
    EXPECT_GE(GetTickCount() - start, 5900u);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    closesocket(pair.client);
    closesocket(pair.server);
}

// A deadline bounds the whole read, however busy the peer keeps it; once it
// has passed nothing more is received, not even what is already there.
TEST(ReadLine, DeadlineEndsATrickle)
{
    SocketPair pair;
    ASSERT_TRUE(makeSocketPair(&pair));
    LineReader reader;
    initLineReader(&reader, pair.server);
    Drip drip = {pair.client, {}};
    for (int i = 0; i < 12; i++)
        drip.steps.push_back({250, "a"});
    HANDLE thread = CreateThread(NULL, 0, dripThread, &drip, 0, NULL);
    char buffer[32];
    int length = sizeof buffer;
    DWORD start = GetTickCount();
    EXPECT_EQ(STEP_TIMED_OUT, readLineBefore(&reader, buffer, &length, 1000, start + 1200));
    DWORD waited = GetTickCount() - start;
    EXPECT_GE(waited, 1150u);
    EXPECT_LT(waited, 2900u) << "the trickle would have gone on for 3 s";
    EXPECT_EQ(std::string(length, 'a'), std::string(buffer));
    EXPECT_GE(length, 2);
    int unread = 12 - length;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);

    sendAll(pair.client, "ok\n");
    ASSERT_EQ(1, waitReadable(pair.server, 5000));
    length = sizeof buffer;
    EXPECT_EQ(STEP_TIMED_OUT, readLineBefore(&reader, buffer, &length, 1000, GetTickCount() - 1));
    EXPECT_EQ(0, length);
    length = sizeof buffer;
    EXPECT_EQ(STEP_DONE, readLine(&reader, buffer, &length, 1000));
    EXPECT_EQ(std::string(unread, 'a') + "ok", std::string(buffer));
    closesocket(pair.client);
    closesocket(pair.server);
}

static DWORD WINAPI sendThread(LPVOID argument)
{
    std::pair<SOCKET, std::string> *job = (std::pair<SOCKET, std::string> *)argument;
    sendAll(job->first, job->second);
    return 0;
}

// Over-long input is drained in pieces of any size: the count is that of
// the characters stored (no carriage return, no line end), and the drain
// stops right after the line's end.
TEST(ReadLine, DrainCountsTheWholeLineAndStopsAtItsEnd)
{
    std::string line;
    int counted = 0;
    for (int i = 0; i < 300000; i++) {
        line += i % 100 ? 'x' : '\r';
        counted += i % 100 ? 1 : 0;
    }
    struct {
        std::string stream;
        int countBefore, countAfter;
    } cases[] = {
        {line + "\nnext", 5, 5 + counted},
        {line + std::string(1, '\0') + "next", 0, counted},
        {"\nnext", 7, 7},
        {line + "\nnext", INT_MAX - 10, INT_MAX},
    };
    for (auto &c : cases) {
        SocketPair pair;
        ASSERT_TRUE(makeSocketPair(&pair));
        std::pair<SOCKET, std::string> job(pair.client, c.stream);
        HANDLE thread = CreateThread(NULL, 0, sendThread, &job, 0, NULL);
        LineReader reader;
        initLineReader(&reader, pair.server);
        int count = c.countBefore;
        EXPECT_EQ(STEP_DONE, drainLine(&reader, &count, GetTickCount() + 60000, INT_MAX));
        EXPECT_EQ(c.countAfter, count);
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        EXPECT_EQ("next", unreadBytes(&reader, pair.client));
        closesocket(pair.client);
        closesocket(pair.server);
    }
}

// A line that goes on past the bound is reported while its peer is still
// sending: the drain returns once all that has come is counted, and the
// next drain goes on to the line's end.
TEST(ReadLine, DrainReportsALineStillGoingOn)
{
    SocketPair pair;
    ASSERT_TRUE(makeSocketPair(&pair));
    LineReader reader;
    initLineReader(&reader, pair.server);
    Drip drip = {pair.client, {{0, std::string(5000, 'x')}, {2000, std::string(100, 'y') + "\nz"}}};
    HANDLE thread = CreateThread(NULL, 0, dripThread, &drip, 0, NULL);
    int count = 10;
    DWORD start = GetTickCount();
    EXPECT_EQ(STEP_FULL, drainLine(&reader, &count, start + 60000, 64));
    EXPECT_LT(GetTickCount() - start, 1500u) << "before the rest came";
    EXPECT_GT(count, 64);
    EXPECT_LE(count, 5010);
    EXPECT_EQ(STEP_DONE, drainLine(&reader, &count, start + 60000, INT_MAX));
    EXPECT_EQ(5110, count);
    // A line that ends within what has come is not reported early.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    sendAll(pair.client, std::string(300, 'w') + "\n");
    ASSERT_EQ(1, waitReadable(pair.server, 5000));
    Sleep(200);
    count = 0;
    EXPECT_EQ(STEP_DONE, drainLine(&reader, &count, GetTickCount() + 60000, 64));
    EXPECT_EQ(301, count) << "the z before it";
    closesocket(pair.client);
    closesocket(pair.server);
}

// A bounded send gives up on a peer that has stopped reading, and the
// connection then ends with a reset; a reading peer gets every byte.
TEST(ReadLine, BoundedSendAndReset)
{
    SocketPair pair;
    ASSERT_TRUE(makeSocketPair(&pair));
    ASSERT_EQ(1, limitSends(pair.server, 1500));
    EXPECT_EQ(STEP_DONE, sendBounded(pair.server, "hello\0", 6));
    bool closed;
    EXPECT_EQ(std::string("hello\0", 6), receiveBytes(pair.client, 6, 5000, &closed));

    std::string lots(8 << 20, 'z');
    DWORD start = GetTickCount();
    EXPECT_EQ(STEP_TIMED_OUT, sendBounded(pair.server, lots.data(), (int)lots.size()));
    DWORD waited = GetTickCount() - start;
    EXPECT_GE(waited, 1450u);
    EXPECT_LT(waited, 8000u);
    // The peer finds the connection gone (a peer of Wine's own may see the
    // reset as an orderly end; the end-to-end tests see it as a reset).
    closeWithReset(pair.server);
    char buffer[4096];
    size_t got = 0;
    int r;
    while ((r = recv(pair.client, buffer, sizeof buffer, 0)) > 0)
        got += r;
    EXPECT_LT(got, 6 + lots.size());
    closesocket(pair.client);
}
