// The fake Telnet login against scripted peers on loopback: the exact bytes
// each peer receives and the exact lines logged about it, with the real
// 2, 10 and 60 second time-outs (the peers of a test run at the same time).
#include "base/settings.h"
#include "decoys/telnet.h"
#include "tests/unit/emulator_harness.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

static const std::string PROMPT("\r\nlogin: \0", 10);
static const std::string PASSWORD_PROMPT("\r\nPassword: \0", 13);
static const std::string REJECTION("\r\nLogin incorrect\r\n\r\n\0", 22);

static std::string attempt(const Peer &p, const std::string &user, const std::string &password)
{
    return "Telnet login attempted from " + p.address + ": user: " + user +
           ", password: " + password;
}
static std::string connection(const Peer &p)
{
    return "Telnet connection from " + p.address;
}
static std::string timeoutLine(const Peer &p)
{
    return "Telnet login timeout from " + p.address;
}
static std::string overflow(const Peer &p, int count, const std::string &where,
                            const std::string &atLeast = "")
{
    return "possible overflow attempt via Telnet from " + p.address + " (recvd " + atLeast +
           std::to_string(count) + " bytes " + where + ")";
}
typedef std::vector<std::string> Lines;

// The options a Telnet client offers on connecting: no line end, no NUL.
static const std::string OFFERS = "\xff\xfd\x03\xff\xfb\x18\xff\xfb\x1f\xff\xfb\x20\xff\xfb\x21"
                                  "\xff\xfb\x22\xff\xfb\x27\xff\xfd\x05";

TEST(Telnet, Dialogues)
{
    quiet = 0;
    DWORD promptAfter = 0;
    Peer plain([&](Peer &p) {
        DWORD start = GetTickCount();
        EXPECT_EQ(PROMPT, p.take(10));
        promptAfter = GetTickCount() - start;
        p.say("alice\r\n");
        EXPECT_EQ(PASSWORD_PROMPT, p.take(13));
        p.say("secret\r\n");
        EXPECT_EQ(REJECTION + PROMPT, p.take(32));
        p.say("\r\n"); // just Enter: asked again, nothing logged
        EXPECT_EQ(PROMPT, p.take(10));
        p.say("bob\r\n");
        EXPECT_EQ(PASSWORD_PROMPT, p.take(13));
        p.say("\r\n"); // an empty password is an attempt too
        EXPECT_EQ(REJECTION + PROMPT, p.take(32));
    });
    Peer negotiating([](Peer &p) {
        p.say(OFFERS);
        EXPECT_EQ(PROMPT, p.take(10));
        p.say(std::string("carol\r\0", 7)); // a Telnet client's Enter: CR NUL
        EXPECT_EQ(PASSWORD_PROMPT, p.take(13));
        p.say(std::string("pw\r\0", 4));
        EXPECT_EQ(REJECTION + PROMPT, p.take(32));
    });
    // A NUL ends the negotiation at once; what follows it is the login name.
    Peer nulInOffer([](Peer &p) {
        p.say(std::string("\xff\xfa\x18\x00", 4) + "dave\r\n");
        EXPECT_EQ(PROMPT + PASSWORD_PROMPT, p.take(23, 1500));
        p.say("x\n");
        EXPECT_EQ(REJECTION + PROMPT, p.take(32));
    });
    Peer offers100([](Peer &p) {
        p.say(std::string(100, 'o'));
        EXPECT_EQ(PROMPT, p.take(10));
    });
    Peer offers130([](Peer &p) {
        p.say(std::string(130, 'o'));
        p.takeToClose();
        EXPECT_TRUE(p.closed);
    });
    // Peer text is logged as text: controls escaped, format characters inert.
    Peer controls([](Peer &p) {
        EXPECT_EQ(PROMPT, p.take(10));
        p.say("ev\x1b[2Jil\tx\r\n");
        EXPECT_EQ(PASSWORD_PROMPT, p.take(13));
        p.say("%s%n%d\x7f\x01\n");
        EXPECT_EQ(REJECTION + PROMPT, p.take(32));
    });
    runPeers(telnetLoginEmulator, "Telnet",
             {&plain, &negotiating, &nulInOffer, &offers100, &offers130, &controls});

    EXPECT_GE(promptAfter, 1950u) << "the prompt follows two seconds of negotiation silence";
    EXPECT_EQ(
        (Lines{connection(plain), attempt(plain, "alice", "secret"), attempt(plain, "bob", "")}),
        plain.texts());
    EXPECT_EQ((Lines{connection(negotiating), attempt(negotiating, "carol", "pw")}),
              negotiating.texts());
    EXPECT_EQ((Lines{connection(nulInOffer), attempt(nulInOffer, "dave", "x")}),
              nulInOffer.texts());
    EXPECT_EQ(Lines{connection(offers100)}, offers100.texts());
    EXPECT_EQ((Lines{connection(offers130), overflow(offers130, 126, "of negotiation")}),
              offers130.texts());
    EXPECT_EQ("", offers130.received);
    EXPECT_EQ(
        (Lines{connection(controls), attempt(controls, "ev\\x1b[2Jil\\x09x", "%s%n%d\\x7f\\x01")}),
        controls.texts());
}

TEST(Telnet, LongNamesAndPasswords)
{
    quiet = 0;
    const std::string short28(28, 'u');
    // Carriage returns inside a name are dropped and not counted.
    std::string counted64;
    for (int i = 0; i < 64; i++)
        counted64 += i % 8 ? "u" : "u\r";
    Peer names([&](Peer &p) {
        struct {
            std::string user, password;
        } tries[] = {
            {std::string(40, 'u'), "p1"},
            {std::string(31, 'u'), "p2"},      // full before its line end
            {counted64, std::string(40, 'p')}, // the longest name that is no attack
            {std::string(65, 'u'), "p4"},
        };
        EXPECT_EQ(PROMPT, p.take(10));
        for (auto &t : tries) {
            p.say(t.user + "\r\n");
            EXPECT_EQ(PASSWORD_PROMPT, p.take(13));
            p.say(t.password + "\r\n");
            EXPECT_EQ(REJECTION + PROMPT, p.take(32));
        }
    });
    Peer password65([](Peer &p) {
        EXPECT_EQ(PROMPT, p.take(10));
        p.say("root\r\n");
        EXPECT_EQ(PASSWORD_PROMPT, p.take(13));
        p.say(std::string(65, 'p') + "\r\n");
        p.takeToClose();
        EXPECT_TRUE(p.closed);
    });
    Peer password64([](Peer &p) {
        EXPECT_EQ(PROMPT, p.take(10));
        p.say("root\r\n");
        EXPECT_EQ(PASSWORD_PROMPT, p.take(13));
        p.say(std::string(64, 'p') + "\n");
        EXPECT_EQ(REJECTION + PROMPT, p.take(32));
    });
    runPeers(telnetLoginEmulator, "Telnet", {&names, &password65, &password64});

    EXPECT_EQ((Lines{connection(names), attempt(names, short28 + "...", "p1"),
                     attempt(names, short28 + "...", "p2"),
                     attempt(names, short28 + "...", std::string(28, 'p') + "..."),
                     overflow(names, 65, "at Login: "), attempt(names, short28 + "...", "p4")}),
              names.texts());
    EXPECT_EQ((Lines{connection(password65), overflow(password65, 65, "at Password: ")}),
              password65.texts());
    EXPECT_EQ(PROMPT + PASSWORD_PROMPT, password65.received) << "no rejection after the overflow";
    EXPECT_EQ(
        (Lines{connection(password64), attempt(password64, "root", std::string(28, 'p') + "...")}),
        password64.texts());
}

TEST(Telnet, FakeRepliesOffLogsOnlyTheConnection)
{
    quiet = 1;
    Peer peer([](Peer &p) {
        p.say(OFFERS + "root\r\n");
        p.takeToClose();
    });
    runPeers(telnetLoginEmulator, "Telnet", {&peer});
    quiet = 0;
    EXPECT_EQ(Lines{connection(peer)}, peer.texts());
    EXPECT_EQ("", peer.received);
    EXPECT_TRUE(peer.closed);
    EXPECT_LT(peer.handlerMs, 1500u) << "nothing is read, not even the negotiation";
}

// The real time-outs: 60 seconds at a prompt, 10 while draining, all peers
// waiting at the same time.
TEST(Telnet, TimeOuts)
{
    quiet = 0;
    Peer silent([](Peer &p) {
        EXPECT_EQ(PROMPT, p.take(10));
        p.takeToClose(90000);
        EXPECT_TRUE(p.closed);
    });
    Peer silentAtPassword([](Peer &p) {
        EXPECT_EQ(PROMPT, p.take(10));
        p.say("alice\r\n");
        EXPECT_EQ(PASSWORD_PROMPT, p.take(13));
        p.takeToClose(90000);
        EXPECT_TRUE(p.closed);
    });
    Peer silentAfterAttempt([](Peer &p) {
        EXPECT_EQ(PROMPT, p.take(10));
        p.say("alice\r\n");
        EXPECT_EQ(PASSWORD_PROMPT, p.take(13));
        p.say("secret\r\n");
        EXPECT_EQ(REJECTION + PROMPT, p.take(32));
        p.takeToClose(90000);
        EXPECT_TRUE(p.closed);
    });
    Peer stallsInLongName([](Peer &p) {
        EXPECT_EQ(PROMPT, p.take(10));
        p.say(std::string(40, 'u'));
        p.takeToClose(30000);
        EXPECT_TRUE(p.closed);
    });
    Peer stallsInLongPassword([](Peer &p) {
        EXPECT_EQ(PROMPT, p.take(10));
        p.say("alice\r\n");
        EXPECT_EQ(PASSWORD_PROMPT, p.take(13));
        p.say(std::string(40, 'p'));
        p.takeToClose(30000);
        EXPECT_TRUE(p.closed);
    });
    // Pauses shorter than 10 seconds keep the drain reading, however long.
    Peer keepsSending([](Peer &p) {
        EXPECT_EQ(PROMPT, p.take(10));
        p.say(std::string(70, 'u'));
        Sleep(6000);
        p.say(std::string(10, 'u'));
        Sleep(6000);
        p.say("\r\n");
        EXPECT_EQ(PASSWORD_PROMPT, p.take(13));
        p.say("pw\r\n");
        EXPECT_EQ(REJECTION + PROMPT, p.take(32));
    });
    runPeers(telnetLoginEmulator, "Telnet",
             {&silent, &silentAtPassword, &silentAfterAttempt, &stallsInLongName,
              &stallsInLongPassword, &keepsSending});

    EXPECT_EQ((Lines{connection(silent), timeoutLine(silent)}), silent.texts());
    EXPECT_GE(silent.handlerMs, 61900u) << "2 s of negotiation and 60 s at the prompt";
    EXPECT_EQ(PROMPT, silent.received);
    EXPECT_EQ((Lines{connection(silentAtPassword), timeoutLine(silentAtPassword)}),
              silentAtPassword.texts());
    EXPECT_GE(silentAtPassword.handlerMs, 61900u);

    // The time-out line carries the time of the latest attempt, not its own.
    ASSERT_EQ((Lines{connection(silentAfterAttempt), attempt(silentAfterAttempt, "alice", "secret"),
                     timeoutLine(silentAfterAttempt)}),
              silentAfterAttempt.texts());
    const Lines &l = silentAfterAttempt.lines;
    EXPECT_GE(stampSeconds(l[1]) - stampSeconds(l[0]), 1) << "the attempt came 2 s later";
    EXPECT_EQ(l[1].substr(0, 19), l[2].substr(0, 19));
    EXPECT_GE(silentAfterAttempt.handlerMs, 61900u);

    EXPECT_EQ((Lines{connection(stallsInLongName), timeoutLine(stallsInLongName)}),
              stallsInLongName.texts());
    EXPECT_EQ(PROMPT, stallsInLongName.received);
    EXPECT_GE(stallsInLongName.handlerMs, 11900u) << "2 s of negotiation and 10 s of drain";
    EXPECT_LT(stallsInLongName.handlerMs, 60000u) << "the drain waits 10 s, not 60";
    EXPECT_EQ((Lines{connection(stallsInLongPassword), timeoutLine(stallsInLongPassword)}),
              stallsInLongPassword.texts());
    EXPECT_EQ(PROMPT + PASSWORD_PROMPT, stallsInLongPassword.received);
    EXPECT_LT(stallsInLongPassword.handlerMs, 60000u);

    // The name is past the bound while the peer is still sending: the line
    // comes at once, with what had come.
    EXPECT_EQ(
        (Lines{connection(keepsSending), overflow(keepsSending, 70, "at Login: ", "at least "),
               attempt(keepsSending, std::string(28, 'u') + "...", "pw")}),
        keepsSending.texts());
}

// The Windows Telnet service's texts.
static const std::string
    WINDOWS_OFFER("\xff\xfd\x25\xff\xfb\x01\xff\xfb\x03\xff\xfd\x27\xff\xfd\x1f"
                  "\xff\xfd\x00\xff\xfb\x00",
                  21);
static const std::string WELCOME = "Welcome to Microsoft Telnet Service \r\n\r\nlogin: ";
static const std::string FAILED = "\r\nThe handle is invalid.\r\n\r\nLogin Failed\r\n\r\n";
static const std::string WINDOWS_PASSWORD = "\r\npassword: ";

// The Windows Telnet service: its offer, welcome and echo, a line ended by a
// bare carriage return (binary mode), CR LF or CR NUL, long fields cut as in
// the classic dialogue, and the hang-up after the third failed login.
TEST(Telnet, WindowsPersona)
{
    quiet = 0;
    persona = PERSONA_WINDOWS;
    Peer ends([&](Peer &p) {
        EXPECT_EQ(WINDOWS_OFFER, p.take(WINDOWS_OFFER.size()));
        p.say(std::string("\xff\xfc\x25\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0", 12));
        EXPECT_EQ(WELCOME, p.take(WELCOME.size(), 4000));
        p.say("alice\r"); // binary mode: nothing after the return
        EXPECT_EQ("alice" + WINDOWS_PASSWORD, p.take(5 + WINDOWS_PASSWORD.size()));
        p.say("one\r");
        EXPECT_EQ(FAILED + "login: ", p.take(FAILED.size() + 7));
        p.say(std::string("bob\r\0", 5)); // CR NUL: the NUL is no empty line
        EXPECT_EQ("bob" + WINDOWS_PASSWORD, p.take(3 + WINDOWS_PASSWORD.size()));
        p.say("two\r\n");
        EXPECT_EQ(FAILED + "login: ", p.take(FAILED.size() + 7));
        p.say("\r"); // just Enter: asked again, nothing logged
        EXPECT_EQ("\r\nlogin: ", p.take(9));
        p.say(std::string(40, 'u') + "\r"); // echoed as typed, logged cut short
        EXPECT_EQ(std::string(40, 'u') + WINDOWS_PASSWORD, p.take(40 + WINDOWS_PASSWORD.size()));
        p.say("three\n");
        p.takeToClose();
        EXPECT_EQ(FAILED, p.received.substr(p.received.size() - FAILED.size()));
    });
    runPeers(telnetLoginEmulator, "Telnet", {&ends});
    persona = PERSONA_CLASSIC;
    EXPECT_TRUE(ends.closed);
    EXPECT_EQ((Lines{connection(ends), attempt(ends, "alice", "one"), attempt(ends, "bob", "two"),
                     attempt(ends, std::string(28, 'u') + "...", "three")}),
              ends.texts());
}

// The Windows Telnet service greets without its two seconds of waiting once
// the client has answered every option, or when it begins with a line end,
// a NUL or what it types; it echoes each character of the login name as it
// comes (never the password's), and takes the client's commands out of
// what is typed whenever they come.
TEST(Telnet, WindowsPersonaGreetsAtOnceAndEchoesAsTyped)
{
    quiet = 0;
    persona = PERSONA_WINDOWS;
    // ncrack's answer: every option refused, and an offer of its own.
    static const std::string REFUSALS("\xff\xfc\x25\xff\xfe\x01\xff\xfe\x03\xff\xfc\x27\xff\xfc"
                                      "\x1f\xff\xfc\x00\xff\xfe\x00\xff\xfb\x22",
                                      24);
    // Well within the two seconds the greeting would otherwise wait.
    const int PROMPTLY = 1000;
    Peer typist([&](Peer &p) {
        EXPECT_EQ(WINDOWS_OFFER, p.take(WINDOWS_OFFER.size()));
        p.say(REFUSALS.substr(0, 10)); // the answers split between receives
        p.say(REFUSALS.substr(10));
        EXPECT_EQ(WELCOME, p.take(WELCOME.size(), PROMPTLY));
        for (char c : std::string("admin")) {
            p.say(std::string(1, c));
            EXPECT_EQ(std::string(1, c), p.take(1, PROMPTLY));
        }
        p.say(std::string("\r\0", 2));
        EXPECT_EQ(WINDOWS_PASSWORD, p.take(WINDOWS_PASSWORD.size()));
        p.say("p@ss w0rd\r");
        EXPECT_EQ(FAILED + "login: ", p.take(FAILED.size() + 7)); // no echo of the password
        // A window size and an escaped 0xFF inside the name.
        p.say(std::string("ro\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0ot\xff\xff\r\n", 17));
        EXPECT_EQ("root\xff" + WINDOWS_PASSWORD, p.take(5 + WINDOWS_PASSWORD.size()));
        p.say("x\r");
        EXPECT_EQ(FAILED + "login: ", p.take(FAILED.size() + 7));
    });
    // A client that does not negotiate: what it sends first, the name it
    // then types (none when that came first) and the name echoed.
    auto opener = [&](const std::string &opening, const std::string &typed,
                      const std::string &echoed) {
        return [=](Peer &p) {
            EXPECT_EQ(WINDOWS_OFFER, p.take(WINDOWS_OFFER.size()));
            p.say(opening);
            EXPECT_EQ(WELCOME, p.take(WELCOME.size(), PROMPTLY));
            p.say(typed);
            EXPECT_EQ(echoed + WINDOWS_PASSWORD,
                      p.take(echoed.size() + WINDOWS_PASSWORD.size(), PROMPTLY));
            p.say("pw\r\n");
            EXPECT_EQ(FAILED + "login: ", p.take(FAILED.size() + 7));
        };
    };
    Peer lineEnd(opener("\r\n", "carol\r\n", "carol")); // taken: no empty login
    Peer nul(opener(std::string("\0", 1), "dave\r", "dave"));
    Peer typesAtOnce(opener("erin\r", "", "erin"));
    // Commands without end: logged as an overflow of the negotiation once
    // they pass what an answer to our offer needs, and the connection ends.
    Peer flood([&](Peer &p) {
        EXPECT_EQ(WINDOWS_OFFER, p.take(WINDOWS_OFFER.size()));
        p.say(std::string("\xff\xfa\x18") + std::string(600, 'x'));
        p.takeToClose();
        EXPECT_EQ(WINDOWS_OFFER, p.received); // and no greeting
    });
    runPeers(telnetLoginEmulator, "Telnet", {&typist, &lineEnd, &nul, &typesAtOnce, &flood});
    persona = PERSONA_CLASSIC;
    EXPECT_EQ((Lines{connection(typist), attempt(typist, "admin", "p@ss w0rd"),
                     attempt(typist, "root\xff", "x")}),
              typist.texts());
    EXPECT_EQ((Lines{connection(lineEnd), attempt(lineEnd, "carol", "pw")}), lineEnd.texts());
    EXPECT_EQ((Lines{connection(nul), attempt(nul, "dave", "pw")}), nul.texts());
    EXPECT_EQ((Lines{connection(typesAtOnce), attempt(typesAtOnce, "erin", "pw")}),
              typesAtOnce.texts());
    EXPECT_EQ((Lines{connection(flood), overflow(flood, 513, "of negotiation", "at least ")}),
              flood.texts());
}
