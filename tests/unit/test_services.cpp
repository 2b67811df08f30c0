// The service table and its listeners on real loopback sockets (the test
// runs in a network namespace of its own, so the real ports are free).
#include "app/servicetable.h"
#include "base/listener.h"
#include "base/modal.h"
#include "base/settings.h"
#include "desktop/commands.h"
#include "desktop/tray.h"
#include "desktop/warnings.h"
#include "decoys/banner.h"
#include "decoys/binary.h"
#include "decoys/mssql.h"
#include "decoys/rdp.h"
#include "decoys/readline.h"
#include "decoys/ssh.h"
#include "decoys/vnc.h"
#include "decoys/windecoy.h"
#include "resources/resource.h"
#include "tests/unit/unit_support.h"

#include <functional>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>

static SOCKET connectTo(int port)
{
    return connectFrom(1, port);
}

// Everything the peer sends until it closes, read on a thread while the
// GUI thread takes the log lines. Returns -1 when the connection was reset.
static int receiveAll(SOCKET s, std::string *data)
{
    std::atomic<int> result(0);
    std::atomic<bool> finished(false);
    std::thread reader([&] {
        char buffer[256];
        for (;;) {
            int n = recv(s, buffer, sizeof buffer, 0);
            if (n == 0)
                break;
            if (n < 0) {
                result = -1;
                break;
            }
            data->append(buffer, n);
        }
        finished = true;
    });
    pumpUntil([&] { return finished.load(); });
    reader.join();
    closesocket(s);
    return result;
}

// Another program's socket bound to the port (IPv4, every address).
static SOCKET holdPort(int port)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons((u_short)port);
    if (bind(s, (struct sockaddr *)&a, sizeof a) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

static bool portBindable(int port)
{
    SOCKET s = holdPort(port);
    if (s == INVALID_SOCKET)
        return false;
    closesocket(s);
    return true;
}

class Listeners : public ServiceRowsTest
{
  protected:
    void SetUp() override
    {
        ServiceRowsTest::SetUp();
        recordedBoxes.clear();
        for (int row = 0; row < SERVICE_COUNT; row++)
            serviceTable[row].listenEnabled = 0;
        HKEY key = openKeyPath(HKEY_LOCAL_MACHINE, KEY_ACCESS_WRITE | KEY_ACCESS_CREATE,
                               PRODUCT_KEY, NULL);
        ASSERT_TRUE(key != NULL);
        RegCloseKey(key);
    }
    void TearDown() override
    {
        ServiceRowsTest::TearDown();
        deleteKeyTree(HKEY_LOCAL_MACHINE, MAKER_KEY);
    }
};

TEST_F(Listeners, TableIsFixed)
{
    const char *names[] = {"Back Orifice", "FTP",   "Telnet", "SMTP", "HTTP",
                           "POP3",         "IMAP2", "MSSQL",  "VNC",  "RDP", "SSH"};
    const int ports[] = {31337, 21, 23, 25, 80, 110, 143, 1433, 5900, 3389, 22};
    for (int row = 0; row < SERVICE_COUNT; row++) {
        EXPECT_STREQ(names[row], serviceTable[row].name);
        EXPECT_EQ(ports[row], serviceTable[row].port);
        EXPECT_EQ(0, serviceTable[row].handlerArg);
    }
    EXPECT_TRUE(serviceTable[ROW_BACK_ORIFICE].handler == NULL);
    EXPECT_TRUE(serviceTable[ROW_FTP].handler == ftpDecoy);
    EXPECT_TRUE(serviceTable[ROW_SMTP].handler == smtpDecoy);
    EXPECT_TRUE(serviceTable[ROW_POP3].handler == pop3Decoy);
    EXPECT_TRUE(serviceTable[ROW_IMAP2].handler == imapDecoy);
    EXPECT_TRUE(serviceTable[ROW_MSSQL].handler == mssqlEmulator);
    EXPECT_TRUE(serviceTable[ROW_VNC].handler == vncEmulator);
    EXPECT_TRUE(serviceTable[ROW_RDP].handler == rdpEmulator);
    EXPECT_TRUE(serviceTable[ROW_SSH].handler == sshEmulator);
}

TEST_F(Listeners, BannerOrResetThenStop)
{
    ServiceEntry *ftp = &serviceTable[ROW_FTP];
    ASSERT_EQ(LISTENER_STARTED, startTcpListener(ftp));
    EXPECT_EQ(1, ftp->running.load()) << "counts as running as soon as it started";

    std::string data;
    EXPECT_EQ(0, receiveAll(connectTo(21), &data));
    EXPECT_EQ(std::string("503 Service Unavailable\r\n\r\n\0", 28), data);

    quiet = 1;
    data.clear();
    // Fake Replies off: nothing at all. (That the close is a reset is seen from
    // a Linux client in the end-to-end tests; Wine's own client at times
    // reports a reset as the end of the stream.)
    receiveAll(connectTo(21), &data);
    EXPECT_EQ("", data);
    pumpUntil([] { return listEvents().size() >= 2; });
    EXPECT_EQ((std::vector<std::string>{"FTP connection from 127.0.0.1",
                                        "FTP connection from 127.0.0.1"}),
              listEvents());

    EXPECT_EQ(1, stopListener(ftp));
    pumpUntil([ftp] { return ftp->running == 0; });
    EXPECT_EQ(0, ftp->running.load());
    EXPECT_EQ("stopped listening for FTP", listEvents().back());
    EXPECT_TRUE(portBindable(21)) << "the stop closed the listening socket";
    EXPECT_EQ(1, stopListener(ftp)) << "nothing left to stop";
    EXPECT_TRUE(recordedBoxes.empty());
}

// With the GUI thread taking no messages for two seconds, banner connections
// are still answered at once; their lines come once the GUI thread is back.
TEST_F(Listeners, BannersWhileTheGuiThreadIsBusy)
{
    ServiceEntry *ftp = &serviceTable[ROW_FTP];
    ASSERT_EQ(LISTENER_STARTED, startTcpListener(ftp));
    std::atomic<int> answered(0);
    std::thread peer([&] {
        for (int i = 0; i < 3; i++) {
            SOCKET s = connectTo(21);
            DWORD timeout = 1000;
            setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, (const char *)&timeout, sizeof timeout);
            char buffer[64];
            if (recv(s, buffer, sizeof buffer, 0) > 0)
                answered++;
            closesocket(s);
        }
    });
    Sleep(2000); // no message is taken meanwhile
    peer.join();
    EXPECT_EQ(3, answered.load()) << "each banner within a second";
    pumpUntil([] { return listEvents().size() >= 3; });
    EXPECT_EQ(std::vector<std::string>(3, "FTP connection from 127.0.0.1"), listEvents());
    EXPECT_EQ(1, stopListener(ftp));
    pumpUntil([ftp] { return ftp->running == 0; });
}

TEST_F(Listeners, BindFailureIsReportedAndNotRunning)
{
    SOCKET holder = holdPort(110);
    ASSERT_NE(INVALID_SOCKET, holder);
    StartResult started = startTcpListener(&serviceTable[ROW_POP3]);
    EXPECT_EQ(LISTENER_PORT_TAKEN, started);
    EXPECT_TRUE(recordedBoxes.empty()) << "the listener itself tells nobody";
    EXPECT_EQ(1, tellStartFailure(&serviceTable[ROW_POP3], started, GetLastError()));
    ASSERT_EQ(1u, recordedBoxes.size());
    EXPECT_EQ("Can't bind socket, if you are running a server that\r\nlistens on port 110, you "
              "should disable POP3 listening\r\nin the Lurewatch options menu.",
              recordedBoxes[0].text);
    EXPECT_EQ("Error", recordedBoxes[0].caption);
    EXPECT_EQ(0, serviceTable[ROW_POP3].running.load());

    // Switched on from the menu: only the bind box, the value stays and is stored as 0.
    recordedBoxes.clear();
    EXPECT_EQ(0, toggleListener(0, startTcpListener, &serviceTable[ROW_POP3], IDM_LISTEN_POP3));
    EXPECT_EQ(1u, recordedBoxes.size());
    HKEY key = openKeyPath(HKEY_LOCAL_MACHINE, KEY_ACCESS_READ, PRODUCT_KEY, NULL);
    DWORD type = 0, value = 9, size = 4;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "POP3", NULL, &type, (BYTE *)&value, &size));
    EXPECT_EQ(0u, value);
    RegCloseKey(key);
    EXPECT_TRUE(listEvents().empty());
    closesocket(holder);
}

// A service switched off and at once on again listens again, however soon
// the start follows the stop (the stopped socket may take a moment to let
// go of the port); a port another program holds is still reported.
TEST_F(Listeners, StartRightAfterStopListens)
{
    ServiceEntry *rows[] = {&serviceTable[ROW_FTP], &serviceTable[ROW_BACK_ORIFICE]};
    for (ServiceEntry *row : rows) {
        ASSERT_EQ(LISTENER_STARTED, row->start(row)) << row->name;
        for (int i = 0; i < 300 && recordedBoxes.empty(); i++) {
            ASSERT_EQ(1, stopListener(row));
            ASSERT_EQ(LISTENER_STARTED, row->start(row)) << row->name << " start " << i << " after its stop";
        }
        EXPECT_TRUE(recordedBoxes.empty());
        EXPECT_EQ(1, stopListener(row));
        pumpUntil([row] { return row->running == 0; });
        drainEvents();
    }
    SOCKET holder = holdPort(21);
    ASSERT_NE(INVALID_SOCKET, holder);
    StartResult started = startTcpListener(&serviceTable[ROW_FTP]);
    EXPECT_EQ(LISTENER_PORT_TAKEN, started);
    EXPECT_EQ(1, tellStartFailure(&serviceTable[ROW_FTP], started, GetLastError()));
    EXPECT_EQ(1u, recordedBoxes.size());
    closesocket(holder);
}

TEST_F(Listeners, ToggleOnOffAndDownRows)
{
    ServiceEntry *smtp = &serviceTable[ROW_SMTP];
    HMENU options = GetSubMenu(GetMenu(warningsWindow), 1);
    serviceTable[ROW_SMTP].listenEnabled =
        toggleListener(0, startTcpListener, smtp, IDM_LISTEN_SMTP);
    EXPECT_EQ(1, serviceTable[ROW_SMTP].listenEnabled);
    EXPECT_EQ(0, countDownListeners());
    EXPECT_TRUE(GetMenuState(options, IDM_LISTEN_SMTP, MF_BYCOMMAND) & MF_CHECKED);
    HKEY key = openKeyPath(HKEY_LOCAL_MACHINE, KEY_ACCESS_READ, PRODUCT_KEY, NULL);
    EXPECT_EQ(1u, readDwordValue(key, "SMTP"));

    serviceTable[ROW_SMTP].listenEnabled =
        toggleListener(1, startTcpListener, smtp, IDM_LISTEN_SMTP);
    EXPECT_EQ(0, serviceTable[ROW_SMTP].listenEnabled);
    EXPECT_FALSE(GetMenuState(options, IDM_LISTEN_SMTP, MF_BYCOMMAND) & MF_CHECKED);
    EXPECT_EQ(0u, readDwordValue(key, "SMTP"));
    pumpUntil([] { return listEvents().size() >= 3; });
    // The listener's own thread says it stopped once the command has closed its
    // socket, so its line and the command's may come in either order.
    std::vector<std::string> events = listEvents();
    ASSERT_EQ(3u, events.size());
    EXPECT_EQ("enabled listening for SMTP", events[0]);
    std::sort(events.begin() + 1, events.end());
    EXPECT_EQ((std::vector<std::string>{"enabled listening for SMTP", "disabled listening for SMTP",
                                        "stopped listening for SMTP"}),
              events);

    // A row that should listen but does not (its start failed) is down; switching
    // it off touches no socket and it no longer counts.
    serviceTable[ROW_IMAP2].listenEnabled = 1;
    EXPECT_EQ(1, countDownListeners());
    serviceTable[ROW_IMAP2].listenEnabled =
        toggleListener(1, startTcpListener, &serviceTable[ROW_IMAP2], IDM_LISTEN_IMAP2);
    EXPECT_EQ(0, serviceTable[ROW_IMAP2].listenEnabled);
    EXPECT_EQ(0, countDownListeners());
    EXPECT_EQ("disabled listening for IMAP2", listEvents().back());
    EXPECT_TRUE(recordedBoxes.empty());
    RegCloseKey(key);
}

// A TCP row of a handler under test, on a port of its own.
#define TEST_ROW(handler, port, name)                                                              \
    {                                                                                              \
        handler, 0, port, name, {INVALID_SOCKET}, {0}, {0}, {0}, {0}, 0, startTcpListener, NULL,   \
            0, 0                                                                                   \
    }

// A handler that holds its connection until its peer sends a byte, or its
// listener stops, and then answers "x".
static std::atomic<int> handled;
static int holdingHandler(Connection *conn)
{
    handled++;
    waitReadable(conn->sock, 10000);
    send(conn->sock, "x", 1, 0);
    return 0;
}

TEST_F(Listeners, RestartNeverSharesTheRowWithTheOldThread)
{
    static ServiceEntry row = TEST_ROW(holdingHandler, 2121, "Slow");
    handled = 0;
    ASSERT_EQ(LISTENER_STARTED, startTcpListener(&row));
    SOCKET first = connectTo(2121);
    pumpUntil([] { return handled == 1; });
    ASSERT_EQ(1, handled.load());

    // Off while the old connection is still in its handler, and on again at
    // once: the stop ends its wait.
    EXPECT_EQ(1, stopListener(&row));
    ASSERT_EQ(LISTENER_STARTED, startTcpListener(&row)) << "the old listening socket was closed";
    std::string data;
    receiveAll(first, &data);
    EXPECT_EQ("x", data);
    // The old listener's line is the stop's; its connection finished
    // without touching the new listener's flag or socket.
    pumpUntil([] { return false; }, 300);
    EXPECT_EQ(std::vector<std::string>{"stopped listening for Slow"}, listEvents());
    EXPECT_EQ(1, row.running.load());

    // The new listener serves the next connection.
    data.clear();
    SOCKET next = connectTo(2121);
    send(next, "g", 1, 0);
    receiveAll(next, &data);
    EXPECT_EQ("x", data);
    EXPECT_EQ(2, handled.load());
    EXPECT_EQ(1, stopListener(&row));
    pumpUntil([] { return row.running == 0; });
    EXPECT_EQ(0, row.running.load());
}

// A dialogue that waits for its peer ends soon after its service is stopped,
// long before its own time-out.
static std::atomic<int> readResult;
static int readingHandler(Connection *conn)
{
    SOCKET sock = conn->sock;
    char line[32];
    int length = sizeof line;
    LineReader reader;
    initLineReader(&reader, sock);
    readResult = readLine(&reader, line, &length, 60000) + 10;
    return 0;
}
static int binaryReadingHandler(Connection *conn)
{
    SOCKET sock = conn->sock;
    unsigned char bytes[4];
    int got;
    readResult = readExact(sock, bytes, sizeof bytes, GetTickCount() + 60000, &got) + 10;
    return 0;
}

// ended: what the handler's read gives back once the stop is noticed.
static void expectStopEndsTheDialogue(ServiceEntry *row, int ended)
{
    readResult = 0;
    ASSERT_EQ(LISTENER_STARTED, startTcpListener(row));
    SOCKET peer = connectTo(row->port);
    pumpUntil([] { return false; }, 300);
    DWORD stopped = GetTickCount();
    EXPECT_EQ(1, stopListener(row));
    pumpUntil([] { return readResult != 0; }, 5000);
    EXPECT_EQ(ended + 10, readResult.load());
    EXPECT_LT(GetTickCount() - stopped, 3000u);
    std::string data;
    receiveAll(peer, &data);
    EXPECT_EQ("", data);
}

TEST_F(Listeners, StopEndsTheOpenDialogues)
{
    static ServiceEntry row = TEST_ROW(readingHandler, 2123, "Reader");
    expectStopEndsTheDialogue(&row, STEP_FAILED);
}

// The binary decoys' exact reads notice the stop as the line decoys' do.
TEST_F(Listeners, StopEndsTheOpenBinaryDialogues)
{
    static ServiceEntry row = TEST_ROW(binaryReadingHandler, 2125, "Binary");
    expectStopEndsTheDialogue(&row, STEP_FAILED);
}

// A listener whose accept fails by itself: the icon is down before its box,
// which the GUI thread shows, and the line has the time of the failure.
static std::string tipAtBox;
static int recordTipAtBox(HWND, const char *text, const char *, UINT)
{
    tipAtBox = std::string(trayTip()) + "|" + text;
    return IDOK;
}

TEST_F(Listeners, AcceptFailureTurnsTheIconDownBeforeItsBox)
{
    static ServiceEntry row = TEST_ROW(holdingHandler, 2124, "Broken");
    ASSERT_EQ(LISTENER_STARTED, startTcpListener(&row));
    SOCKET listening = row.sock;
    tipAtBox.clear();
    setMessageBoxHook(recordTipAtBox);
    // Closed behind the listener's back: its accept fails with no stop asked.
    closesocket(listening);
    pumpUntil([] { return !tipAtBox.empty(); });
    setMessageBoxHook(recordBox);
    std::string expected =
        "QMR Lurewatch down!|Can't accept on socket " + std::to_string((int)listening) + ": ";
    EXPECT_EQ(expected, tipAtBox.substr(0, expected.size())) << tipAtBox;
    pumpUntil([] { return row.running == 0; });
    EXPECT_EQ(0, row.running.load());
    EXPECT_EQ(std::vector<std::string>{"stopped listening for Broken"}, listEvents());
    setTrayUp();
}
