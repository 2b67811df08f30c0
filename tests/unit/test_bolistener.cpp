// The Back Orifice receive loop on a real loopback socket: what each datagram
// makes appear in the warnings window and what comes back.
#include "backorifice/bocodec.h"
#include "backorifice/boguard.h"
#include "backorifice/bolistener.h"
#include "backorifice/boreplies.h"
#include "base/listener.h"
#include "base/settings.h"
#include "resources/resource.h"
#include "tests/unit/unit_support.h"

#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

typedef std::string Bytes;

static const char *const DIR_TEXTS[3] = {
    "Error 53:The network path was not found opening file ",
    "Error 3:The system cannot find the path specified opening file ",
    "Error 2:The system cannot find the file specified opening file ",
};
static const char *const FILEVIEW_TEXTS[2] = {
    "Error 13:Permission denied opening file ",
    "Error 2:No such file or directory opening file ",
};
static const char THANKS[] =
    "Thanks. We've logged your attempt to access our system. Now go play elsewhere.";
static const char NAUGHTY[] = "Naughty, naughty. Bad hacker! No donut!";

// The DIR and FILEVIEW replies this process has received so far: each
// rotation begins with its first text when the program starts, and only a
// reply sent moves it on.
static unsigned dirReplies, fileviewReplies;

static std::string nextErrorText(int type)
{
    return type == 49 ? DIR_TEXTS[dirReplies++ % 3] : FILEVIEW_TEXTS[fileviewReplies++ % 2];
}

static std::vector<std::string> waitForEvents(size_t count)
{
    pumpUntil([&] { return listEvents().size() >= count; });
    return listEvents();
}

// The host name as a PONG must carry it.
static std::string pongText()
{
    char name[64];
    if (gethostname(name, sizeof name) != 0)
        name[0] = 0;
    std::string out = "  !PONG!1.20!";
    for (const char *p = name; *p && *p != '.'; p++)
        out += (*p >= 'a' && *p <= 'z') ? (char)(*p - 32) : *p;
    return out + "!";
}

static Bytes request(int type, const Bytes &payload = "")
{
    Bytes d = "*!*QWTY?";
    uint32_t length = (uint32_t)(BO_HEADER_SIZE + payload.size());
    d.append((const char *)&length, 4);
    d.append("\x01\x00\x00\x00", 4);
    d += (char)type;
    d += payload;
    return d;
}

static Bytes enciphered(Bytes d)
{
    boCrypt(&d[0], (int)d.size());
    return d;
}

struct Reply {
    int type;
    Bytes text; // the payload without its NUL
};

// The Back Orifice row as the program has it, on a port of its own so that
// other test programs that bind the real ports may run alongside.
#define TEST_PORT 41337
static ServiceEntry testRow = {NULL, 0, TEST_PORT, "Back Orifice", {INVALID_SOCKET}, {0}, {0}, {0},
                               {0}, 0, startUdpListener, boHandleDatagram, BO_BUFFER_SIZE,
                               IDM_LISTEN_BO};

class BoLoop : public testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(0, createWarningsWindow(appInstance, NULL));
        // The tray icon, so that a listener going down can show it.
        ASSERT_EQ(1, addTrayIcon(warningsWindow));
    }

    ServiceEntry *row = &testRow;
    SOCKET client = INVALID_SOCKET;
    struct sockaddr_in decoy;

    void SetUp() override
    {
        drainEvents();
        SendMessageA(warningsList(), LB_RESETCONTENT, 0, 0);
        quiet = 0;
        setDatagramReceive(receiveDatagram);
        boForgetSenders(); // each test's client starts with a whole reply budget
        memset(&decoy, 0, sizeof decoy);
        decoy.sin_family = AF_INET;
        decoy.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        decoy.sin_port = htons(TEST_PORT);
        client = openClient();
    }

    void TearDown() override
    {
        stop();
        closesocket(client);
        setDatagramReceive(receiveDatagram);
        quiet = 0;
    }

    static SOCKET openClient()
    {
        SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
        struct sockaddr_in local;
        memset(&local, 0, sizeof local);
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(s, (struct sockaddr *)&local, sizeof local);
        return s;
    }

    void start() { ASSERT_EQ(LISTENER_STARTED, startUdpListener(row)); }

    void stop()
    {
        stopListener(row);
        EXPECT_TRUE(pumpUntil([&] { return row->running == 0; })) << "the loop ends";
    }

    void send(const Bytes &clear, SOCKET from = INVALID_SOCKET)
    {
        Bytes wire = enciphered(clear);
        sendto(from == INVALID_SOCKET ? client : from, wire.data(), (int)wire.size(), 0,
               (struct sockaddr *)&decoy, sizeof decoy);
    }

    // The next reply, deciphered and checked for the layout every reply has.
    Reply receive(SOCKET on = INVALID_SOCKET)
    {
        SOCKET s = on == INVALID_SOCKET ? client : on;
        // Lines of earlier datagrams may still wait for this thread.
        if (!pumpUntil([&] { return !nothingPending(s); })) {
            ADD_FAILURE() << "no reply";
            return {-1, ""};
        }
        char buffer[8192];
        struct sockaddr_in from;
        int fromLength = sizeof from;
        int n = recvfrom(s, buffer, sizeof buffer, 0, (struct sockaddr *)&from, &fromLength);
        if (n <= 0) {
            ADD_FAILURE() << "no reply";
            return {-1, ""};
        }
        EXPECT_EQ(TEST_PORT, ntohs(from.sin_port)) << "the reply leaves from the decoy's port";
        boCrypt(buffer, n);
        EXPECT_GE(n, 18);
        EXPECT_EQ(0, memcmp(buffer, BO_MAGIC, 8));
        uint32_t length, id;
        memcpy(&length, buffer + 8, 4);
        memcpy(&id, buffer + 12, 4);
        EXPECT_EQ((uint32_t)n, length) << "the length field is the datagram's length";
        EXPECT_EQ(0xFFFFFFFFu, id);
        EXPECT_EQ(0, buffer[n - 1]) << "one NUL ends the reply";
        Bytes text(buffer + BO_HEADER_SIZE, (size_t)(n - BO_HEADER_SIZE - 1));
        EXPECT_EQ(Bytes::npos, text.find('\0'));
        return {(unsigned char)buffer[16], text};
    }

    bool nothingPending(SOCKET on = INVALID_SOCKET)
    {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(on == INVALID_SOCKET ? client : on, &readable);
        struct timeval none = {0, 0};
        return select(0, &readable, NULL, NULL, &none) == 0;
    }
};

// Each request: the line it gives and the reply it gets (type, text).
TEST_F(BoLoop, RequestsAreLoggedAndAnswered)
{
    struct Case {
        Bytes clear;
        std::string line;
        int replyType;
        Bytes replyText;
    } cases[] = {
        {request(1), "BO PING sweep attempted by 127.0.0.1", 1, pongText()},
        // Nessus-style: a ping with one payload byte.
        {request(1, Bytes(1, '\0')), "BO PING sweep attempted by 127.0.0.1", 1, pongText()},
        {request(2), "BO REBOOT attempted by 127.0.0.1", 0, NAUGHTY},
        {request(3, "now"), "BO LOCKUP attempted by 127.0.0.1", 0, NAUGHTY},
        {request(18), "BO EXPORTLIST attempted by 127.0.0.1", 0,
         "Shares as returned by system:\r\nEnd of shares"},
        {request(57), "BO NETVIEW attempted by 127.0.0.1", 0,
         "Network resources:\r\n"
         "(null)'(null)' - Microsoft Network - UNKNOWN! (Network root?): CONTAINER\r\n"
         "(null)'WKGROUP - (null) - DOMAIN: CONTAINER\r\n"
         "(null)'\\\\DESKTOP' - Desktop - SERVER:CONTAINER\r\n"
         "(null)'\\\\DESKTOP\\C' - - SHARE:DISK\r\n"
         "(null)'\\\\DESKTOP\\HP' - - SHARE:PRINT\r\n"
         "(null)'\\\\SERVER' - Samba 1.9.16p2 - SERVER:CONTAINER\r\n"
         "(null)'\\\\SERVER\\users' - - SHARE:DISK\r\n"
         "End of resource list"},
        {request(0), "BO TYPE_ERROR attempted by 127.0.0.1", 0, THANKS},
        {request(6), "BO TYPE_SYSINFO attempted by 127.0.0.1", 0, THANKS},
        {request(10), "BO TYPE_REGISTRYDELETEVALUE attempted by 127.0.0.1", 0, THANKS},
        {request(26), "BO unknown attempted by 127.0.0.1", 0, THANKS},
        {request(255), "BO unknown attempted by 127.0.0.1", 0, THANKS},
        // The magic and no type byte: a command without a name.
        {Bytes("*!*QWTY?", 8) + "x", "BO unknown attempted by 127.0.0.1", 0, THANKS},
        {request(1).substr(0, 16), "BO unknown attempted by 127.0.0.1", 0, THANKS},
    };
    start();
    size_t lines = 0;
    for (const Case &c : cases) {
        send(c.clear);
        Reply reply = receive();
        EXPECT_EQ(c.replyType, reply.type) << c.line;
        EXPECT_EQ(c.replyText, reply.text) << c.line;
        std::vector<std::string> events = waitForEvents(++lines);
        ASSERT_EQ(lines, events.size());
        EXPECT_EQ(c.line, events.back());
    }
}

TEST_F(BoLoop, PathsAreEchoedRawAndLoggedEscapedAndCut)
{
    std::string path100 = "C:\\" + std::string(97, 'w');
    struct Case {
        int type;
        Bytes payload;
        Bytes path; // what the reply echoes
        std::string line;
    } cases[] = {
        {49, path100 + Bytes(1, '\0') + "after the NUL", path100,
         "BO DIR C:\\x5c" + std::string(53, 'w') + " attempted by 127.0.0.1"},
        {54, "C:\\x\r\n" + Bytes(1, '\0'), "C:\\x\r\n",
         "BO FILEVIEW C:\\x5cx\\x0d\\x0a attempted by 127.0.0.1"},
        // A line break inside the path forges no second line.
        {49, "D:\\a\r\nforged line", "D:\\a\r\nforged line",
         "BO DIR D:\\x5ca\\x0d\\x0aforged line attempted by 127.0.0.1"},
        // No NUL: the path runs to the datagram's end.
        {49, "D:\\no-nul", "D:\\no-nul", "BO DIR D:\\x5cno-nul attempted by 127.0.0.1"},
        {54, "", "", "BO FILEVIEW  attempted by 127.0.0.1"},
        {49, "", "", "BO DIR  attempted by 127.0.0.1"},
        {49, "%s%n\x7f", "%s%n\x7f", "BO DIR %s%n\\x7f attempted by 127.0.0.1"},
        // An escape is never cut in half: 58 letters and a CR leave only the letters.
        {49, std::string(58, 'a') + "\r", std::string(58, 'a') + "\r",
         "BO DIR " + std::string(58, 'a') + " attempted by 127.0.0.1"},
    };
    start();
    size_t lines = 0;
    for (const Case &c : cases) {
        send(request(c.type, c.payload));
        Reply reply = receive();
        EXPECT_EQ(0, reply.type);
        EXPECT_EQ(nextErrorText(c.type) + c.path, reply.text) << c.line;
        std::vector<std::string> events = waitForEvents(++lines);
        ASSERT_EQ(lines, events.size());
        EXPECT_EQ(c.line, events.back());
    }
}

// DIR and FILEVIEW each keep their own rotation, through a stop and a start.
TEST_F(BoLoop, RotationsAreIndependentAndSurviveARestart)
{
    start();
    const int sequence[] = {49, 54, 49, 49, 54};
    for (int round = 0; round < 2; round++) {
        for (int type : sequence) {
            send(request(type, "X"));
            EXPECT_EQ(nextErrorText(type) + "X", receive().text) << "round " << round;
        }
        stop();
        start();
    }
}

TEST_F(BoLoop, GarbageIsLoggedAndNotAnswered)
{
    struct Case {
        Bytes wire; // as sent, not enciphered again
        std::string line;
    } cases[] = {
        {"", "Back Orifice saw 0 bytes of garbage from 127.0.0.1"},
        {enciphered("*!*QWTY?"), "Back Orifice saw 8 bytes of garbage from 127.0.0.1"},
        // The clear magic, not enciphered: the wrong keystream.
        {request(1), "Back Orifice saw 17 bytes of garbage from 127.0.0.1"},
        {enciphered("*!*QWTY!" + Bytes(9, '\1')),
         "Back Orifice saw 17 bytes of garbage from 127.0.0.1"},
        {"GET / HTTP/1.0\r\n\r\n", "Back Orifice saw 18 bytes of garbage from 127.0.0.1"},
    };
    start();
    size_t lines = 0;
    for (const Case &c : cases) {
        sendto(client, c.wire.data(), (int)c.wire.size(), 0, (struct sockaddr *)&decoy,
               sizeof decoy);
        std::vector<std::string> events = waitForEvents(++lines);
        ASSERT_EQ(lines, events.size());
        EXPECT_EQ(c.line, events.back());
        EXPECT_TRUE(nothingPending()) << c.line;
    }
}

TEST_F(BoLoop, FakeRepliesOffSendsNothingAndMovesNoRotation)
{
    quiet = 1;
    start();
    const int types[] = {1, 2, 18, 49, 54, 57, 6, 9};
    for (int type : types)
        send(request(type, "C:\\"));
    std::vector<std::string> events = waitForEvents(8);
    std::vector<std::string> expected = {"BO PING sweep attempted by 127.0.0.1",
                                         "BO REBOOT attempted by 127.0.0.1",
                                         "BO EXPORTLIST attempted by 127.0.0.1",
                                         "BO DIR C:\\x5c attempted by 127.0.0.1",
                                         "BO FILEVIEW C:\\x5c attempted by 127.0.0.1",
                                         "BO NETVIEW attempted by 127.0.0.1",
                                         "BO TYPE_SYSINFO attempted by 127.0.0.1",
                                         "BO TYPE_SYSDIALOGBOX attempted by 127.0.0.1"};
    EXPECT_EQ(expected, events);
    EXPECT_TRUE(nothingPending());
    // Switched on again, the very next datagram is answered, and the DIR and
    // FILEVIEW replies go on from where the last ones sent left them.
    quiet = 0;
    send(request(1));
    EXPECT_EQ(1, receive().type);
    for (int type : {49, 54}) {
        send(request(type, "C:\\"));
        EXPECT_EQ(nextErrorText(type) + "C:\\", receive().text) << type;
    }
}

TEST_F(BoLoop, OversizedDatagramIsReportedAndTheLoopGoesOn)
{
    start();
    send(request(1, Bytes(5000, 'A')));
    std::vector<std::string> events = waitForEvents(1);
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ("possible overflow attempt on UDP port 41337 (packet > 4096 bytes)", events[0]);
    EXPECT_TRUE(nothingPending());
    // 4096 bytes exactly still fit.
    send(request(1, Bytes(4096 - BO_HEADER_SIZE, 'A')));
    EXPECT_EQ(1, receive().type);
    EXPECT_EQ("BO PING sweep attempted by 127.0.0.1", waitForEvents(2).back());
}

// The receive as the loop sees it, with the platform's error put in first.
static std::atomic<int> injectedError;
static int receiveWithError(SOCKET s, char *buffer, int length, struct sockaddr *from,
                            int *fromLength, struct sockaddr *to, int *toLength)
{
    int error = injectedError.exchange(0);
    if (error) {
        *toLength = 0;
        WSASetLastError(error);
        return SOCKET_ERROR;
    }
    return receiveDatagram(s, buffer, length, from, fromLength, to, toLength);
}

// A port-unreachable or a time-to-live report for an earlier reply is no
// fault of ours and no datagram: the loop goes on.
TEST_F(BoLoop, ConnectionResetIsNoDatagram)
{
    for (int error : {WSAECONNRESET, WSAENETRESET}) {
        drainEvents();
        SendMessageA(warningsList(), LB_RESETCONTENT, 0, 0);
        injectedError = error;
        setDatagramReceive(receiveWithError);
        start();
        ASSERT_TRUE(pumpUntil([] { return injectedError == 0; })) << error;
        send(request(1));
        EXPECT_EQ(1, receive().type) << error;
        std::vector<std::string> events = waitForEvents(1);
        EXPECT_EQ(std::vector<std::string>{"BO PING sweep attempted by 127.0.0.1"}, events)
            << error;
        EXPECT_EQ(1, row->running) << error;
        stop();
    }
}

TEST_F(BoLoop, OtherReceiveErrorEndsTheLoopWithTheDownIcon)
{
    setTrayUp();
    injectedError = WSAENETDOWN;
    setDatagramReceive(receiveWithError);
    start();
    // The loop only reports; the icon is the GUI thread's to change, when it
    // next takes events.
    for (DWORD end = GetTickCount() + 5000; row->running && (int)(GetTickCount() - end) < 0;)
        Sleep(5);
    EXPECT_STREQ("QMR Lurewatch", trayTip()) << "not touched by the listener thread";
    std::vector<std::string> events = waitForEvents(1);
    EXPECT_EQ(std::vector<std::string>{"stopped listening for Back Orifice on error 10050"},
              events);
    EXPECT_TRUE(pumpUntil([&] { return row->running == 0; }));
    EXPECT_STREQ("QMR Lurewatch down!", trayTip());
    EXPECT_EQ(INVALID_SOCKET, (SOCKET)row->sock) << "the loop gave its port back";
    EXPECT_TRUE(recordedBoxes.empty());
    // The service can be switched on again on the same port.
    setDatagramReceive(receiveDatagram);
    start();
    send(request(1));
    EXPECT_EQ(1, receive().type);
    setTrayUp();
}

// A GUI thread that does not look at its messages for two seconds (a slow X
// server, a busy dialog) holds up no reply: the peer is answered at once and
// the lines are there once the GUI thread takes them.
TEST_F(BoLoop, RepliesWhileTheGuiThreadIsBusy)
{
    start();
    std::atomic<int> answered(0);
    std::thread peer([&] {
        for (int i = 0; i < 3; i++) {
            send(request(1));
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(client, &readable);
            struct timeval wait = {1, 0};
            if (select(0, &readable, NULL, NULL, &wait) != 1)
                return;
            char buffer[8192];
            if (recv(client, buffer, sizeof buffer, 0) > 0)
                answered++;
        }
    });
    Sleep(2000); // no message is taken meanwhile
    peer.join();
    EXPECT_EQ(3, answered.load()) << "each ping answered within a second";
    EXPECT_EQ(std::vector<std::string>(3, "BO PING sweep attempted by 127.0.0.1"),
              waitForEvents(3));
}

// A stop closes the socket once and logs nothing; a start right after it gets
// a working socket of its own, however often that is done.
TEST_F(BoLoop, StopAndStartAgain)
{
    for (int round = 0; round < 20; round++) {
        start();
        send(request(1));
        EXPECT_EQ(1, receive().type) << "round " << round;
        ASSERT_EQ(1, stopListener(row));
        EXPECT_EQ(INVALID_SOCKET, (SOCKET)row->sock);
    }
    // A loop begins only when its predecessors have ended, so once this one
    // answers, every line the stopped ones could have logged is there.
    start();
    send(request(1));
    EXPECT_EQ(1, receive().type);
    std::vector<std::string> events = waitForEvents(21);
    EXPECT_EQ(std::vector<std::string>(21, "BO PING sweep attempted by 127.0.0.1"), events);
    stop();
    // The port is free again.
    SOCKET probe = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in any = decoy;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    EXPECT_EQ(0, bind(probe, (struct sockaddr *)&any, sizeof any));
    closesocket(probe);
}
