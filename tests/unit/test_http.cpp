// The fake password-protected web server against scripted peers on
// loopback: exact lines and exact reply bytes, and the real 10, 30 and 60
// second time-outs (the peers of a test run at the same time).
#include "base/settings.h"
#include "decoys/http.h"
#include "protocols/httpline.h"
#include "tests/unit/emulator_harness.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

static const std::string REPLY("HTTP/1.0 401 Unauthorized\r\n\r\n<BODY><HTML><H1>401 - "
                               "Authorization Failed</H1></HTML></BODY>",
                               91);
typedef std::vector<std::string> Lines;

static std::string request(const Peer &p, const std::string &text)
{
    return "HTTP request from " + p.address + ": " + text;
}
static std::string credentials(const Peer &p, const std::string &user, const std::string &password)
{
    return "HTTP authorization attempt from " + p.address + ": user: " + user +
           ", password: " + password;
}
static std::string timeoutLine(const Peer &p)
{
    return "HTTP request timeout from " + p.address;
}

// A peer that sends its bytes and reads everything up to the close; one
// with nothing to say closes its side at once.
static Peer *sends(const std::string &bytes)
{
    return new Peer([bytes](Peer &p) {
        p.say(bytes);
        if (bytes.empty())
            shutdown(p.sock, SD_SEND);
        p.takeToClose();
    });
}

struct RequestCase {
    std::string bytes;
    Lines lines; // with "@" for the peer's address, filled in below
    bool replied;
};

// Runs every case as a peer of its own, all at the same time.
static void checkRequests(const std::vector<RequestCase> &cases)
{
    std::vector<Peer *> peers;
    for (const RequestCase &c : cases)
        peers.push_back(sends(c.bytes));
    runPeers(httpAuthEmulator, "HTTP", peers);
    for (size_t i = 0; i < cases.size(); i++) {
        Peer *p = peers[i];
        SCOPED_TRACE(cases[i].bytes.substr(0, 80));
        Lines expected;
        for (std::string line : cases[i].lines) {
            size_t at = line.find('@');
            expected.push_back(line.replace(at, 1, p->address));
        }
        EXPECT_EQ(expected, p->texts());
        EXPECT_EQ(cases[i].replied ? REPLY : "", p->received);
        EXPECT_TRUE(p->closed);
        delete p;
    }
}

TEST(Http, RequestLines)
{
    quiet = 0;
    std::string a295(295, 'a');
    // 4096 characters that count, with carriage returns among them that do not.
    std::string counted4096 = "GET /";
    for (int counted = 5; counted < 4096; counted++) {
        if (counted % 100 == 0)
            counted4096 += '\r';
        counted4096 += 'b';
    }
    std::string counted4097 = counted4096 + "b";
    std::string stored; // what the line buffer keeps before the "..."
    for (char c : counted4096)
        if (c != '\r' && stored.size() < 252)
            stored += c;
    checkRequests({
        {"GET /index.html HTTP/1.0\r\n\r\n", {"HTTP request from @: GET /index.html"}, true},
        {"POST /form HTTP/1.1\r\nHost: x\r\n\r\n", {"HTTP request from @: POST /form"}, true},
        {"HEAD /h\n\n", {"HTTP request from @: HEAD /h"}, true},
        {"PUT /p HTTP/1.0\r\n\r\n", {"HTTP request from @: PUT /p"}, true},
        {"GET  /two  HTTP/1.0\r\n\r\n", {"HTTP request from @: GET  /two"}, true},
        {"GET \t/tab\tHTTP/1.0\r\n\r\n", {"HTTP request from @: GET \\x09/tab"}, true},
        {"GET /caf\xe9\xff HTTP/1.0\r\n\r\n", {"HTTP request from @: GET /caf\xe9\xff"}, true},
        {"GET \r\n\r\n", {"HTTP request from @: GET "}, true},
        {"GET /\x1b[31mred\x7f HTTP/1.0\r\n\r\n",
         {"HTTP request from @: GET /\\x1b[31mred\\x7f"},
         true},
        // A NUL is a character of a request line like any other; only in a
        // line that no method can begin does it end the line.
        {std::string("GET /nul\0/../admin HTTP/1.0\r\n\r\n", 31),
         {"HTTP request from @: GET /nul\\x00/../admin"},
         true},
        {std::string("BREW /pot\0x HTTP/1.0\r\n\r\n", 24),
         {"HTTP bogus request from @: BREW /pot\\x00x HTTP/1.0"},
         false},
        {"get / HTTP/1.0\r\n\r\n", {"HTTP bogus request from @: get / HTTP/1.0"}, false},
        {"OPTIONS * HTTP/1.1\r\n\r\n", {"HTTP bogus request from @: OPTIONS * HTTP/1.1"}, false},
        {"GET\r\n\r\n", {"HTTP bogus request from @: GET"}, false},
        {std::string("\x16\x03\x01\x02\x00\x01", 6),
         {"HTTP bogus request from @: \\x16\\x03\\x01\\x02"},
         false},
        {"", {"HTTP empty request from @"}, false},
        {"\r\n", {"HTTP empty request from @"}, false},
        {"GET /" + a295 + "\r\n\r\n",
         {"HTTP request from @: GET /" + a295.substr(0, 247) + "..."},
         true},
        {counted4096 + "\r\n\r\n", {"HTTP request from @: " + stored + "..."}, true},
        {counted4097 + "\r\n\r\n",
         {"possible overflow attempt via HTTP from @ (request line is 4097 bytes long)",
          "HTTP request from @: " + stored + "..."},
         true},
    });
}

static std::string basic(const std::string &encoded)
{
    return "GET / HTTP/1.0\r\nHost: h\r\nAuthorization: Basic " + encoded +
           "\r\nAccept: */*\r\n\r\n";
}

TEST(Http, Credentials)
{
    quiet = 0;
    const std::string req = "HTTP request from @: GET /";
    const std::string from = "HTTP authorization attempt from @: ";
    checkRequests({
        {basic("dXNlcjpwYXNz"), {req, from + "user: user, password: pass"}, true},
        {basic("YTpiOmM="), {req, from + "user: a, password: b:c"}, true},
        {basic("YTpiYw"), {req, from + "user: a, password: bc"}, true},
        {basic("YTpiYw=="), {req, from + "user: a, password: bc"}, true},
        {basic(" \t dXNlcjpwYXNz"), {req, from + "user: user, password: pass"}, true},
        {basic("YWRtaW4="), {req, from + "user: admin, password: <NULL>"}, true},
        {basic(""), {req, from + "user: <NULL>, password: <NULL>"}, true},
        {basic("!dXNlcjpwYXNz"), {req, from + "user: <NULL>, password: <NULL>"}, true},
        // Decoded NULs are bytes the peer sent, kept like the others.
        {basic("AAAAdXNlcjpwYXNz"),
         {req, from + "user: \\x00\\x00\\x00user, password: pass"},
         true},
        {basic("YWQAbWluOnAAdw=="), {req, from + "user: ad\\x00min, password: p\\x00w"}, true},
        {basic("OnB3"), {req, from + "user: , password: pw"}, true},
        {basic("dTo="), {req, from + "user: u, password: "}, true},
        // "ro\x1bot:p\tw\r\n%s": controls in the decoded text are escaped.
        {basic("cm8bb3Q6cAl3DQolcw=="),
         {req, from + "user: ro\\x1bot, password: p\\x09w\\x0d\\x0a%s"},
         true},
        // Only the exact prefix counts; the last credentials header wins.
        {"GET / HTTP/1.0\r\nauthorization: basic dXNlcjpwYXNz\r\n"
         "Authorization: Digest username=\"u\"\r\nAuthorization:  Basic dXNlcjpwYXNz\r\n\r\n",
         {req},
         true},
        {"GET / HTTP/1.0\r\nAuthorization: Basic dXNlcjpwYXNz\r\n"
         "Authorization: Basic YTpiOmM=\r\n\r\n",
         {req, from + "user: a, password: b:c"},
         true},
        {"GET / HTTP/1.0\r\n\r\n", {req}, true},
    });
}

// A connection closed for sending still gets the reply after its headers,
// and a header line too long to take ends the headers at once.
TEST(Http, HeaderPhaseEnds)
{
    quiet = 0;
    Peer halfClosed([](Peer &p) {
        p.say("GET / HTTP/1.0\r\nAuthorization: Basic dXNlcjpwYXNz\r\n");
        shutdown(p.sock, SD_SEND);
        p.takeToClose();
    });
    Peer longHeader([](Peer &p) {
        p.say("GET / HTTP/1.0\r\nCookie: " + std::string(255 - 8, 'c'));
        p.takeToClose(5000); // well before the 60 s of a header wait
    });
    runPeers(httpAuthEmulator, "HTTP", {&halfClosed, &longHeader});
    EXPECT_EQ((Lines{request(halfClosed, "GET /"), credentials(halfClosed, "user", "pass")}),
              halfClosed.texts());
    EXPECT_EQ(REPLY, halfClosed.received);
    EXPECT_EQ(Lines{request(longHeader, "GET /")}, longHeader.texts());
    EXPECT_EQ(REPLY, longHeader.received);
    EXPECT_TRUE(longHeader.closed);
}

// Fake Replies off: the same lines, no byte sent. The switch is read just
// before the reply, so flipping it during a request decides that request.
TEST(Http, FakeRepliesDecideOnlyTheReply)
{
    quiet = 1;
    Peer plain([](Peer &p) {
        p.say(basic("dXNlcjpwYXNz"));
        p.takeToClose();
    });
    runPeers(httpAuthEmulator, "HTTP", {&plain});
    EXPECT_EQ((Lines{request(plain, "GET /"), credentials(plain, "user", "pass")}), plain.texts());
    EXPECT_EQ("", plain.received);
    EXPECT_TRUE(plain.closed);

    for (int before : {0, 1}) {
        quiet = before;
        Peer flips([before](Peer &p) {
            p.say("GET /f HTTP/1.0\r\n");
            Sleep(300); // let the request line be read under the old setting
            quiet = !before;
            p.say("\r\n");
            p.takeToClose();
        });
        runPeers(httpAuthEmulator, "HTTP", {&flips});
        EXPECT_EQ(Lines{request(flips, "GET /f")}, flips.texts());
        EXPECT_EQ(before ? REPLY : "", flips.received) << "quiet went from " << before;
    }
    quiet = 0;
}

// The real time-outs: 30 seconds for the request line, 10 while draining an
// over-long one, 60 for each header line.
TEST(Http, TimeOuts)
{
    quiet = 0;
    Peer silent([](Peer &p) { p.takeToClose(90000); });
    Peer partial([](Peer &p) {
        p.say("GET /x");
        p.takeToClose(90000);
    });
    Peer stallsInLongLine([](Peer &p) {
        p.say("GET /" + std::string(300, 'a'));
        p.takeToClose(90000);
    });
    Peer silentInHeaders([](Peer &p) {
        p.say("GET /h HTTP/1.0\r\nAuthorization: Basic dXNlcjpwYXNz\r\n");
        p.takeToClose(90000);
    });
    Peer silentAfterRequest([](Peer &p) {
        p.say("GET /r HTTP/1.0\r\n");
        p.takeToClose(90000);
    });
    runPeers(httpAuthEmulator, "HTTP",
             {&silent, &partial, &stallsInLongLine, &silentInHeaders, &silentAfterRequest});

    for (Peer *p : {&silent, &partial}) {
        EXPECT_EQ(Lines{timeoutLine(*p)}, p->texts());
        EXPECT_EQ("", p->received);
        EXPECT_GE(p->handlerMs, 29900u);
        EXPECT_LT(p->handlerMs, 59000u) << "the request line waits 30 s, not 60";
    }
    EXPECT_EQ(Lines{timeoutLine(stallsInLongLine)}, stallsInLongLine.texts());
    EXPECT_EQ("", stallsInLongLine.received);
    EXPECT_GE(stallsInLongLine.handlerMs, 9900u);
    EXPECT_LT(stallsInLongLine.handlerMs, 29000u) << "the drain waits 10 s";

    // Silence in the headers only ends them: the credentials line, stamped
    // when the headers ended, and the reply still follow.
    ASSERT_EQ(
        (Lines{request(silentInHeaders, "GET /h"), credentials(silentInHeaders, "user", "pass")}),
        silentInHeaders.texts());
    const Lines &l = silentInHeaders.lines;
    EXPECT_GE(stampSeconds(l[1]) - stampSeconds(l[0]), 59);
    EXPECT_EQ(REPLY, silentInHeaders.received);
    EXPECT_GE(silentInHeaders.handlerMs, 59900u);
    EXPECT_EQ(Lines{request(silentAfterRequest, "GET /r")}, silentAfterRequest.texts());
    EXPECT_EQ(REPLY, silentAfterRequest.received);
}

// With the Windows persona the listener answers only a request it has had
// whole: silence or a close inside the headers ends the connection without
// a reply, the credentials that came still logged.
TEST(Http, WindowsPersonaUnfinishedRequests)
{
    quiet = 0;
    persona = PERSONA_WINDOWS;
    Peer silentInHeaders([](Peer &p) {
        p.say("GET /h HTTP/1.1\r\nauthorization: basic dXNlcjpwYXNz\r\n");
        p.takeToClose(90000);
    });
    Peer closesInHeaders([](Peer &p) {
        p.say("GET /c HTTP/1.1\r\nAuthorization: Basic YTpi\r\n");
        shutdown(p.sock, SD_SEND);
        p.takeToClose();
    });
    Peer silent([](Peer &p) { p.takeToClose(90000); });
    runPeers(httpAuthEmulator, "HTTP", {&silentInHeaders, &closesInHeaders, &silent});
    persona = PERSONA_CLASSIC;

    EXPECT_EQ((Lines{request(silentInHeaders, "GET /h"), timeoutLine(silentInHeaders),
                     credentials(silentInHeaders, "user", "pass")}),
              silentInHeaders.texts());
    EXPECT_EQ("", silentInHeaders.received);
    EXPECT_GE(silentInHeaders.handlerMs, 59900u);
    EXPECT_EQ((Lines{request(closesInHeaders, "GET /c"), credentials(closesInHeaders, "a", "b")}),
              closesInHeaders.texts());
    EXPECT_EQ("", closesInHeaders.received);
    EXPECT_EQ(Lines{timeoutLine(silent)}, silent.texts());
    EXPECT_EQ("", silent.received);
}
