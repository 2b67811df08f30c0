// The FTP, SMTP, POP3 and IMAP2 decoys against scripted peers on loopback:
// the classic banner byte for byte, and with the Windows Server persona the
// dialogues with exact lines, exact fields and the real bounds (the peers of
// a test run at the same time, so the 60-second silence costs one wait).
#include "base/settings.h"
#include "decoys/hostnames.h"
#include "decoys/windecoy.h"
#include "tests/unit/base64_encode.h"
#include "tests/unit/emulator_harness.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

typedef std::vector<std::string> Lines;

class WindowsPersona : public testing::Test
{
  protected:
    void SetUp() override
    {
        quiet = 0;
        persona = PERSONA_WINDOWS;
    }
    void TearDown() override
    {
        persona = PERSONA_CLASSIC;
        quiet = 0;
    }
};

// A peer that sends each line after the reply to the one before has come
// (the greeting first), then reads to the close.
static Peer *converses(const std::vector<std::string> &lines)
{
    return new Peer([lines](Peer &p) {
        p.take(1, 5000);
        for (const std::string &line : lines) {
            // What has come so far, then a short settle for the rest of it.
            p.received += receiveBytes(p.sock, 65536, 300);
            p.say(line + "\r\n");
        }
        p.takeToClose();
    });
}

TEST_F(WindowsPersona, ClassicPersonaKeepsTheBanner)
{
    persona = PERSONA_CLASSIC;
    ConnectionHandler handlers[] = {ftpDecoy, smtpDecoy, pop3Decoy, imapDecoy};
    const char *names[] = {"FTP", "SMTP", "POP3", "IMAP2"};
    for (int i = 0; i < 4; i++) {
        Peer *p = new Peer([](Peer &peer) { peer.takeToClose(); });
        runPeers(handlers[i], names[i], {p});
        EXPECT_EQ(std::string("503 Service Unavailable\r\n\r\n\0", 28), p->received) << names[i];
        EXPECT_EQ(Lines{std::string(names[i]) + " connection from " + p->address}, p->texts());
        delete p;
    }
}

TEST_F(WindowsPersona, FtpLoginsAreRecordedAndTheThirdFailureCloses)
{
    Peer *p = converses({"SYST", "USER administrator", "PASS Winter2026!", "USER admin",
                         "PASS \x01\\x\xe9", "USER guest", "PASS", "NOOP"});
    runPeers(ftpDecoy, "FTP", {p});
    EXPECT_EQ("220 Microsoft FTP Service\r\n"
              "215 Windows_NT\r\n"
              "331 Password required\r\n"
              "530 User cannot log in.\r\n"
              "331 Password required\r\n"
              "530 User cannot log in.\r\n"
              "331 Password required\r\n"
              "530 User cannot log in.\r\n",
              p->received);
    EXPECT_TRUE(p->closed);
    std::string from = " from " + p->address;
    EXPECT_EQ((Lines{"FTP connection" + from,
                     "FTP login attempted" + from + ": user: administrator, password: Winter2026!",
                     "FTP login attempted" + from + ": user: admin, password: \\x01\\x5cx\xe9",
                     "FTP login attempted" + from + ": user: guest, password: "}),
              p->texts());
    std::vector<Event> events = p->events;
    ASSERT_EQ(4u, events.size());
    EXPECT_EQ(EVENT_CONNECTION, events[0].kind);
    EXPECT_EQ(21, events[0].localPort);
    EXPECT_EQ(EVENT_LOGIN_ATTEMPT, events[2].kind);
    EXPECT_EQ("admin", events[2].user);
    EXPECT_EQ("\x01\\x\xe9", events[2].password);
    EXPECT_EQ(unsigned(EVENT_HAS_USER | EVENT_HAS_PASSWORD), events[3].fields);
    EXPECT_EQ("", events[3].password);
    delete p;
}

TEST_F(WindowsPersona, MailDialogues)
{
    std::string longUser(1000, 'u');
    std::string plain = std::string("\0", 1) + longUser + std::string("\0p\x7f\xff", 4);
    Peer *smtp =
        converses({"EHLO probe", "AUTH PLAIN " + base64Encode(plain),
                   "MAIL FROM:<spam@example.com>", "RCPT TO:<victim@example.org>", "QUIT"});
    runPeers(smtpDecoy, "SMTP", {smtp});
    // Exchange gives the host's full DNS name: the computer's name in the
    // persona's domain, in small letters.
    HostNames names;
    personaHostNames(&names);
    char host[256];
    ASSERT_EQ(0, gethostname(host, sizeof host));
    for (char *p = host; *p; p++)
        *p = (char)tolower((unsigned char)*p);
    EXPECT_EQ(std::string(host) + "." + names.dnsDomain, names.dnsComputer);
    snprintf(host, sizeof host, "%s", names.dnsComputer);
    std::string greeting = smtp->received.substr(0, smtp->received.find("\r\n") + 2);
    EXPECT_EQ(0u,
              greeting.find(std::string("220 ") + host + " Microsoft ESMTP MAIL Service ready at "))
        << greeting;
    int day, year, hour, minute, second, offset;
    char weekday[4], month[4];
    EXPECT_EQ(8, sscanf(greeting.c_str() + greeting.find(" at ") + 4,
                        "%3[A-Za-z], %d %3s %d "
                        "%d:%d:%d %d",
                        weekday, &day, month, &year, &hour, &minute, &second, &offset))
        << greeting;
    EXPECT_NE(std::string::npos, smtp->received.find("250-AUTH NTLM LOGIN PLAIN\r\n"));
    EXPECT_NE(std::string::npos, smtp->received.find("535 5.7.3 Authentication unsuccessful\r\n"
                                                     "250 2.1.0 Sender OK\r\n"
                                                     "550 5.7.54 SMTP; Unable to relay recipient "
                                                     "in non-accepted domain\r\n"
                                                     "221 2.0.0 Service closing transmission "
                                                     "channel\r\n"));
    std::vector<Event> events = smtp->events;
    ASSERT_EQ(3u, events.size());
    // The whole user is in the event; the line takes what fits.
    EXPECT_EQ(longUser, events[1].user);
    EXPECT_EQ(std::string("p\x7f\xff"), events[1].password);
    EXPECT_EQ(LOG_LINE_SIZE - 1, (int)strlen(events[1].line));
    EXPECT_EQ(EVENT_RELAY_ATTEMPT, events[2].kind);
    EXPECT_EQ(unsigned(EVENT_HAS_REQUEST), events[2].fields);
    EXPECT_EQ("MAIL FROM:<spam@example.com> RCPT TO:<victim@example.org>", events[2].request);
    EXPECT_EQ("SMTP relay attempt from " + smtp->address +
                  ": MAIL FROM:<spam@example.com> RCPT TO:<victim@example.org>",
              smtp->texts()[2]);
    delete smtp;

    Peer *pop = converses({"USER alice", "PASS pw1", "APOP bob 0123abcd", "QUIT"});
    runPeers(pop3Decoy, "POP3", {pop});
    EXPECT_EQ("+OK The Microsoft Exchange POP3 service is ready.\r\n"
              "+OK\r\n"
              "-ERR Logon failure: unknown user name or bad password.\r\n"
              "-ERR Logon failure: unknown user name or bad password.\r\n"
              "+OK Microsoft Exchange Server POP3 server signing off.\r\n",
              pop->received);
    std::string from = " from " + pop->address;
    EXPECT_EQ((Lines{"POP3 connection" + from,
                     "POP3 login attempted" + from + ": user: alice, password: pw1",
                     "POP3 login attempted" + from + ": user: bob, APOP digest: 0123abcd"}),
              pop->texts());
    events = pop->events;
    ASSERT_EQ(3u, events.size());
    EXPECT_EQ(unsigned(EVENT_HAS_USER | EVENT_HAS_REQUEST), events[2].fields);
    EXPECT_EQ("0123abcd", events[2].request);
    delete pop;

    Peer *imap = converses({"a1 LOGIN \"carol\" \"p w\"", "a2 LOGOUT"});
    runPeers(imapDecoy, "IMAP2", {imap});
    EXPECT_EQ("* OK The Microsoft Exchange IMAP4 service is ready.\r\n"
              "a1 NO LOGIN failed.\r\n"
              "* BYE Microsoft Exchange Server IMAP4 server signing off.\r\n"
              "a2 OK LOGOUT completed.\r\n",
              imap->received);
    EXPECT_EQ("IMAP2 login attempted from " + imap->address + ": user: carol, password: p w",
              imap->texts()[1]);
    delete imap;
}

TEST_F(WindowsPersona, Bounds)
{
    // Silent after the greeting: a minute, then the time-out line.
    Peer *silent = new Peer([](Peer &p) { p.takeToClose(70000); });
    // An over-long line is measured to its end and the dialogue goes on.
    Peer *overlong = new Peer([](Peer &p) {
        p.take(1);
        p.say("USER " + std::string(5000, 'A') + "\r\n");
        p.take(29);
        p.say("QUIT\r\n");
        p.takeToClose();
    });
    // A very long one is reported before its end.
    Peer *flood = new Peer([](Peer &p) {
        p.take(1);
        p.say(std::string(300000, 'B') + "\r\nQUIT\r\n");
        p.takeToClose();
    });
    // Fake Replies off: nothing is sent. Checked in a run of its own below.
    // A peer that asks for help without ever reading what comes back is
    // given up once a send has waited 10 seconds.
    Peer *deaf = new Peer([](Peer &p) {
        std::string flood;
        for (int i = 0; i < 2000; i++)
            flood += "HELP\r\n";
        for (int i = 0; i < 20 && !p.closed; i++) {
            p.say(flood);
            Sleep(500);
        }
        p.takeToClose(30000);
    });
    runPeers(ftpDecoy, "FTP", {silent, overlong, deaf, flood});
    EXPECT_EQ("220 Microsoft FTP Service\r\n", silent->received);
    EXPECT_EQ((Lines{"FTP connection from " + silent->address,
                     "FTP session timeout from " + silent->address}),
              silent->texts());
    EXPECT_GE(silent->handlerMs, 59000u);
    EXPECT_EQ("220 Microsoft FTP Service\r\n500 Command not understood.\r\n221 Goodbye.\r\n",
              overlong->received);
    EXPECT_EQ((Lines{"FTP connection from " + overlong->address,
                     "possible overflow attempt via FTP from " + overlong->address +
                         " (recvd 5005 bytes in one command line)"}),
              overlong->texts());
    EXPECT_EQ("220 Microsoft FTP Service\r\n500 Command not understood.\r\n221 Goodbye.\r\n",
              flood->received);
    ASSERT_EQ(2u, flood->texts().size());
    int atLeast = 0;
    std::string expected = "possible overflow attempt via FTP from " + flood->address +
                           " (recvd at least %d bytes in one command line)";
    EXPECT_EQ(1, sscanf(flood->texts()[1].c_str(), expected.c_str(), &atLeast))
        << flood->texts()[1];
    EXPECT_GT(atLeast, 64 * 1024);
    EXPECT_LE(atLeast, 300000);
    delete flood;
    EXPECT_LT(deaf->handlerMs, 60000u) << "the send bound ended it";
    EXPECT_EQ(Lines{"FTP connection from " + deaf->address}, deaf->texts());
    delete silent;
    delete overlong;
    delete deaf;

    quiet = 1;
    Peer *unanswered = new Peer([](Peer &p) {
        p.say("USER x\r\n");
        p.takeToClose();
    });
    runPeers(smtpDecoy, "SMTP", {unanswered});
    EXPECT_EQ("", unanswered->received);
    EXPECT_EQ(Lines{"SMTP connection from " + unanswered->address}, unanswered->texts());
    delete unanswered;
}

// The listener thread that chose to send the banner itself sends it, even
// if the persona changed between that choice and the handler.
// The persona is the one at the accept, whatever it is by the time the
// connection's fiber runs.
TEST_F(WindowsPersona, BannerChosenAtTheAcceptStays)
{
    persona = PERSONA_CLASSIC;
    static ServiceEntry row;
    row.handler = ftpDecoy;
    row.port = 21;
    row.name = "FTP";
    row.sock = INVALID_SOCKET;
    SocketPair pair;
    ASSERT_TRUE(makeSocketPair(&pair));
    ASSERT_TRUE(serveAccepted(&row, pair.server, &pair.peer));
    persona = PERSONA_WINDOWS;
    bool closed;
    EXPECT_EQ(std::string("503 Service Unavailable\r\n\r\n\0", 28),
              receiveUntilClosed(pair.client, 5000, &closed));
    closesocket(pair.client);
}

TEST_F(WindowsPersona, NulInACommandIsKept)
{
    Peer *p = converses({std::string("USER ad\0min", 11), std::string("PASS p\0w", 8), "QUIT"});
    runPeers(ftpDecoy, "FTP", {p});
    EXPECT_EQ((Lines{"FTP connection from " + p->address,
                     "FTP login attempted from " + p->address +
                         ": user: ad\\x00min, password: p\\x00w"}),
              p->texts());
    std::vector<Event> events = p->events;
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ(std::string("ad\0min", 6), events[1].user);
    EXPECT_EQ(std::string("p\0w", 3), events[1].password);
    delete p;
}
