// The Windows Server persona's dialogues apart from their sockets: scripts
// of lines with the exact replies, what each records, where each ends; the
// SASL decoding and the SMTP greeting's date.
#include "protocols/dialogue.h"
#include "protocols/winftp.h"
#include "protocols/winmail.h"

#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <vector>

// One line of a script: what the peer sends, the reply expected, and what
// the step records ("" for nothing; "login u|p", "apop u|d", "relay r").
struct Exchange {
    std::string line;
    std::string reply;
    std::string record;
    bool close;
};

static std::string recorded(const DialogueStep &step)
{
    switch (step.record) {
    case RECORD_LOGIN:
        return "login " + step.user + "|" + step.password;
    case RECORD_APOP:
        return "apop " + step.user + "|" + step.password;
    case RECORD_RELAY:
        return "relay " + step.request;
    }
    return "";
}

static void runScript(int protocol, const std::vector<Exchange> &script)
{
    Dialogue dialogue;
    startDialogue(&dialogue, protocol, "DESK7", "192.0.2.7");
    for (size_t i = 0; i < script.size(); i++) {
        const Exchange &e = script[i];
        SCOPED_TRACE("line " + std::to_string(i) + ": " + e.line);
        DialogueStep step;
        answerLine(&dialogue, e.line.data(), (int)e.line.size(), &step);
        EXPECT_EQ(e.reply, step.reply);
        EXPECT_EQ(e.record, recorded(step));
        EXPECT_EQ(e.close, step.close != 0);
    }
}

TEST(Dialogue, Greetings)
{
    struct Case {
        int protocol;
        const char *greeting;
    } cases[] = {
        {DIALOGUE_FTP, "220 Microsoft FTP Service\r\n"},
        {DIALOGUE_SMTP, "220 DESK7 Microsoft ESMTP MAIL Service ready at Tue, 5 Jan 2027 09:05:03 "
                        "+0100\r\n"},
        {DIALOGUE_POP3, "+OK The Microsoft Exchange POP3 service is ready.\r\n"},
        {DIALOGUE_IMAP, "* OK The Microsoft Exchange IMAP4 service is ready.\r\n"},
    };
    for (const Case &c : cases) {
        Dialogue dialogue;
        startDialogue(&dialogue, c.protocol, "DESK7", "192.0.2.7");
        std::string greeting;
        dialogueGreeting(&dialogue, "Tue, 5 Jan 2027 09:05:03 +0100", &greeting);
        EXPECT_EQ(c.greeting, greeting);
    }
}

TEST(Dialogue, SmtpDate)
{
    struct Case {
        int weekday, day, month, year, hour, minute, second, offset;
        const char *text;
    } cases[] = {
        {2, 5, 1, 2027, 9, 5, 3, 60, "Tue, 5 Jan 2027 09:05:03 +0100"},
        {0, 31, 12, 2023, 23, 59, 59, 0, "Sun, 31 Dec 2023 23:59:59 +0000"},
        {6, 14, 3, 2026, 0, 0, 0, -300, "Sat, 14 Mar 2026 00:00:00 -0500"},
        {4, 1, 8, 2024, 12, 30, 0, 330, "Thu, 1 Aug 2024 12:30:00 +0530"},
        {1, 9, 11, 2025, 7, 1, 2, -570, "Mon, 9 Nov 2025 07:01:02 -0930"},
    };
    for (const Case &c : cases) {
        char text[SMTP_DATE_SIZE];
        formatSmtpDate(c.weekday, c.day, c.month, c.year, c.hour, c.minute, c.second, c.offset,
                       text);
        EXPECT_STREQ(c.text, text);
    }
}

TEST(Dialogue, FtpBeforeLogin)
{
    std::string help = "214-The following commands are recognized (* ==>'s unimplemented).\r\n";
    for (const char *verb :
         {"ABOR", "ACCT",  "ADAT *", "ALLO", "APPE", "AUTH", "CCC",  "CDUP", "CWD",
          "DELE", "ENC *", "EPRT",   "EPSV", "FEAT", "HELP", "HOST", "LANG", "LIST",
          "MDTM", "MIC *", "MKD",    "MODE", "NLST", "NOOP", "OPTS", "PASS", "PASV",
          "PBSZ", "PORT",  "PROT",   "PWD",  "QUIT", "REIN", "REST", "RETR", "RMD",
          "RNFR", "RNTO",  "SITE",   "SIZE", "SMNT", "STAT", "STOR", "STOU", "STRU",
          "SYST", "TYPE",  "USER",   "XCUP", "XCWD", "XMKD", "XPWD", "XRMD"})
        help += std::string("    ") + verb + "\r\n";
    help += "214 HELP command successful.\r\n";
    const std::string notLoggedIn = "530 Please login with USER and PASS.\r\n";
    runScript(
        DIALOGUE_FTP,
        {
            {"SYST", "215 Windows_NT\r\n", "", false},
            {"syst", "215 Windows_NT\r\n", "", false}, // verbs in any case
            {"FEAT",
             "211-Extended features supported:\r\n LANG EN*\r\n UTF8\r\n HOST\r\n SIZE\r\n"
             " MDTM\r\n REST STREAM\r\n211 END\r\n",
             "", false},
            {"HELP", help, "", false},
            {"AUTH TLS", "534 Local policy on server does not allow TLS secure connections.\r\n",
             "", false},
            {"OPTS UTF8 ON", "200 OPTS UTF8 command successful - UTF8 encoding now ON.\r\n", "",
             false},
            {"OPTS utf8 off", "200 OPTS UTF8 command successful - UTF8 encoding now OFF.\r\n", "",
             false},
            {"OPTS MLST type;", "501 Option not supported.\r\n", "", false},
            {"NOOP", "200 NOOP command successful.\r\n", "", false},
            {"PWD", notLoggedIn, "", false},
            {"LIST /", notLoggedIn, "", false},
            {"PASV", notLoggedIn, "", false},
            {"ENC x", "502 Command not implemented.\r\n", "", false},
            {"XYZZY", "500 Command not understood.\r\n", "", false},
            {"", "500 Command not understood.\r\n", "", false},
            {"PASS early", "503 Login with USER first.\r\n", "", false},
            {"USER", "501 Syntax error in parameters or arguments.\r\n", "", false},
            {"QUIT", "221 Goodbye.\r\n", "", true},
        });
}

TEST(Dialogue, FtpLoginsFailAndTheThirdEndsTheConnection)
{
    const std::string failed = "530 User cannot log in.\r\n";
    runScript(DIALOGUE_FTP,
              {
                  {"USER administrator", "331 Password required\r\n", "", false},
                  {"PASS P@ss w0rd ", failed, "login administrator|P@ss w0rd ", false},
                  {"PASS again", "503 Login with USER first.\r\n", "", false},
                  {"USER anonymous", "331 Password required\r\n", "", false},
                  {"USER second", "331 Password required\r\n", "", false},
                  {"PASS", failed, "login second|", false},
                  {"user a b", "331 Password required\r\n", "", false},
                  {"pass \xe9\x01", failed, "login a b|\xe9\x01", true},
              });
}

TEST(Dialogue, SmtpSessionWithRelayProbe)
{
    const std::string ehlo = "250-DESK7 Hello [192.0.2.7]\r\n"
                             "250-SIZE 37748736\r\n"
                             "250-PIPELINING\r\n"
                             "250-DSN\r\n"
                             "250-ENHANCEDSTATUSCODES\r\n"
                             "250-AUTH NTLM LOGIN PLAIN\r\n"
                             "250-8BITMIME\r\n"
                             "250-BINARYMIME\r\n"
                             "250-CHUNKING\r\n"
                             "250 XRDST\r\n";
    runScript(
        DIALOGUE_SMTP,
        {
            {"MAIL FROM:<a@example.com>", "503 5.5.2 Send hello first\r\n", "", false},
            {"EHLO", "501 5.5.4 Invalid domain name\r\n", "", false},
            {"EHLO scanner.example", ehlo, "", false},
            {"HELO x", "250 DESK7 Hello [192.0.2.7]\r\n", "", false},
            {"RCPT TO:<b@example.org>", "503 5.5.2 Need mail command\r\n", "", false},
            {"MAIL FROM:<a@example.com>", "250 2.1.0 Sender OK\r\n", "", false},
            {"MAIL FROM:<c@example.com>", "503 5.5.2 Sender already specified\r\n", "", false},
            {"RCPT TO:<b@example.org>",
             "550 5.7.54 SMTP; Unable to relay recipient in non-accepted domain\r\n",
             "relay MAIL FROM:<a@example.com> RCPT TO:<b@example.org>", false},
            {"rcpt to: <d@example.net> NOTIFY=NEVER",
             "550 5.7.54 SMTP; Unable to relay recipient in non-accepted domain\r\n",
             "relay MAIL FROM:<a@example.com> rcpt to: <d@example.net> NOTIFY=NEVER", false},
            {"DATA", "503 5.5.2 Need rcpt command\r\n", "", false},
            {"RSET", "250 2.0.0 Resetting\r\n", "", false},
            {"DATA", "503 5.5.2 Need mail command\r\n", "", false},
            {"NOOP", "250 2.0.0 OK\r\n", "", false},
            {"VRFY root", "252 2.1.5 Cannot VRFY user\r\n", "", false},
            {"STARTTLS", "454 4.7.0 TLS not available due to temporary reason\r\n", "", false},
            {"QUIT", "221 2.0.0 Service closing transmission channel\r\n", "", true},
        });
}

// A message takes 200 recipients, each refused as a relay; the rest are
// refused as too many and end the connection after a few. Each is
// recorded, the ones over the limit marked so.
TEST(Dialogue, SmtpRecipientLimit)
{
    const std::string relay =
        "550 5.7.54 SMTP; Unable to relay recipient in non-accepted domain\r\n";
    const std::string tooMany = "452 4.5.3 Too many recipients\r\n";
    Dialogue dialogue;
    startDialogue(&dialogue, DIALOGUE_SMTP, "DESK7", "192.0.2.7");
    DialogueStep step;
    auto say = [&](const std::string &line) {
        answerLine(&dialogue, line.data(), (int)line.size(), &step);
    };
    say("EHLO x");
    // The first transaction, then one after RSET and one after a new hello:
    // each counts its recipients afresh.
    for (const char *fresh : {"MAIL FROM:<a@b.example>", "RSET", "EHLO y"}) {
        SCOPED_TRACE(fresh);
        say(fresh);
        if (dialogue.sender.empty())
            say("MAIL FROM:<a@b.example>");
        for (int i = 1; i <= SMTP_RECIPIENT_LIMIT; i++) {
            say("RCPT TO:<v" + std::to_string(i) + "@c.example>");
            ASSERT_EQ(relay, step.reply) << i;
            ASSERT_EQ(RECORD_RELAY, step.record);
            ASSERT_EQ(0, step.overLimit);
        }
    }
    for (int i = 1; i <= SMTP_ERROR_LIMIT; i++) {
        say("RCPT TO:<w@c.example>");
        EXPECT_EQ(RECORD_RELAY, step.record);
        EXPECT_EQ("MAIL FROM:<a@b.example> RCPT TO:<w@c.example>", step.request);
        EXPECT_EQ(1, step.overLimit);
        if (i < SMTP_ERROR_LIMIT) {
            EXPECT_EQ(tooMany, step.reply);
            EXPECT_FALSE(step.close);
        } else {
            EXPECT_EQ(tooMany + "421 4.7.0 Too many errors on this connection, closing "
                                "transmission channel\r\n",
                      step.reply);
            EXPECT_TRUE(step.close);
        }
    }
}

TEST(Dialogue, SmtpAuthLoginAndPlain)
{
    const std::string failed = "535 5.7.3 Authentication unsuccessful\r\n";
    DialogueStep step;
    {
        Dialogue fresh;
        startDialogue(&fresh, DIALOGUE_SMTP, "DESK7", "192.0.2.7");
        answerLine(&fresh, "AUTH LOGIN", 10, &step);
        EXPECT_EQ("503 5.5.2 Send hello first\r\n", step.reply);
    }
    Dialogue dialogue;
    startDialogue(&dialogue, DIALOGUE_SMTP, "DESK7", "192.0.2.7");
    answerLine(&dialogue, "EHLO x", 6, &step);
    struct Case {
        std::vector<Exchange> script;
    } cases[] = {
        {{{"AUTH LOGIN", "334 VXNlcm5hbWU6\r\n", "", false},
          {"dXNlcg==", "334 UGFzc3dvcmQ6\r\n", "", false},
          {"cGFzcw==", failed, "login user|pass", false}}},
        // The user name as the initial response.
        {{{"auth login YWRtaW4=", "334 UGFzc3dvcmQ6\r\n", "", false},
          {"", failed, "login admin|", false}}},
        {{{"AUTH PLAIN", "334 \r\n", "", false},
          {"AHVzZXIAcGFzcw==", failed, std::string("login user|pass"), false}}},
        // An authorization identity, and bytes of every kind kept as sent.
        {{{"AUTH PLAIN YWRtaW4AdXNlcgBwAXNzAA==", failed, std::string("login user|p\x01ss\0", 16),
           false}}},
        {{{"AUTH PLAIN =", failed, "login |", false}}},
        {{{"AUTH PLAIN", "334 \r\n", "", false},
          {"*", "501 5.7.0 Authentication aborted\r\n", "", false},
          {"NOOP", "250 2.0.0 OK\r\n", "", false}}},
        {{{"AUTH CRAM-MD5", "504 5.7.4 Unrecognized authentication type\r\n", "", false}}},
    };
    for (const Case &c : cases) {
        for (const Exchange &e : c.script) {
            SCOPED_TRACE(e.line);
            answerLine(&dialogue, e.line.data(), (int)e.line.size(), &step);
            EXPECT_EQ(e.reply, step.reply);
            EXPECT_EQ(e.record, recorded(step));
        }
    }
}

TEST(Dialogue, SmtpFiveUnknownCommandsEndTheConnection)
{
    const std::string unknown = "500 5.3.3 Unrecognized command\r\n";
    runScript(DIALOGUE_SMTP,
              {
                  {"GET / HTTP/1.0", unknown, "", false},
                  {"Host: x", unknown, "", false},
                  {"", unknown, "", false},
                  {"MAIL FROM:<a@b>", "503 5.5.2 Send hello first\r\n", "", false},
                  {"HELO", "501 5.5.4 Invalid domain name\r\n", "", false},
                  {"USER root", unknown, "", false},
                  {"PASS root",
                   unknown + "421 4.7.0 Too many errors on this connection, closing transmission "
                             "channel\r\n",
                   "", true},
              });
}

TEST(Dialogue, Pop3)
{
    const std::string failed = "-ERR Logon failure: unknown user name or bad password.\r\n";
    const std::string state = "-ERR Command is not valid in this state.\r\n";
    runScript(DIALOGUE_POP3,
              {
                  {"CAPA", "+OK\r\nTOP\r\nUIDL\r\nSASL NTLM PLAIN\r\nUSER\r\n.\r\n", "", false},
                  {"PASS x", state, "", false},
                  {"STAT", state, "", false},
                  {"user alice", "+OK\r\n", "", false},
                  {"PASS s3cret pass", failed, "login alice|s3cret pass", false},
                  {"PASS again", state, "", false},
                  {"USER", "-ERR Protocol error.\r\n", "", false},
                  {"APOP bob c4c9334bac560ecc979e58001b3e22fb", failed,
                   "apop bob|c4c9334bac560ecc979e58001b3e22fb", false},
                  {"APOP bob", "-ERR Protocol error.\r\n", "", false},
                  {"AUTH", "+OK\r\nNTLM\r\nPLAIN\r\n.\r\n", "", false},
                  {"AUTH PLAIN", "+ \r\n", "", false},
                  {"AGNhcm9sAHB3", failed, "login carol|pw", false},
                  {"AUTH LOGIN", "+ VXNlcm5hbWU6\r\n", "", false},
                  {"ZGF2ZQ==", "+ UGFzc3dvcmQ6\r\n", "", false},
                  {"", failed, "login dave|", false},
                  {"AUTH PLAIN", "+ \r\n", "", false},
                  {"*", "-ERR Authentication canceled.\r\n", "", false},
                  {"AUTH GSSAPI", "-ERR Unrecognized authentication type.\r\n", "", false},
                  // USER and a SASL LOGIN keep their user names apart.
                  {"USER erin", "+OK\r\n", "", false},
                  {"AUTH LOGIN", "+ VXNlcm5hbWU6\r\n", "", false},
                  {"ZnJhbms=", "+ UGFzc3dvcmQ6\r\n", "", false},
                  {"cHc=", failed, "login frank|pw", false},
                  {"PASS erin's", failed, "login erin|erin's", false},
                  {"USER gina", "+OK\r\n", "", false},
                  {"AUTH LOGIN", "+ VXNlcm5hbWU6\r\n", "", false},
                  {"aGFs", "+ UGFzc3dvcmQ6\r\n", "", false},
                  {"*", "-ERR Authentication canceled.\r\n", "", false},
                  {"PASS gina's", failed, "login gina|gina's", false},
                  {"XTND", "-ERR Protocol error.\r\n", "", false},
                  {"QUIT", "+OK Microsoft Exchange Server POP3 server signing off.\r\n", "", true},
              });
}

TEST(Dialogue, Imap)
{
    const std::string capability = "* CAPABILITY IMAP4 IMAP4rev1 AUTH=NTLM AUTH=PLAIN UIDPLUS MOVE ID "
                                   "UNSELECT CHILDREN IDLE NAMESPACE\r\n";
    runScript(
        DIALOGUE_IMAP,
        {
            {"a1 CAPABILITY", capability + "a1 OK CAPABILITY completed.\r\n", "", false},
            {"a2 noop", "a2 OK NOOP completed.\r\n", "", false},
            {"a3 LOGIN alice s3cret", "a3 NO LOGIN failed.\r\n", "login alice|s3cret", false},
            {"a4 LOGIN \"bob smith\" \"p\\\"w\\\\d\"", "a4 NO LOGIN failed.\r\n",
             "login bob smith|p\"w\\d", false},
            {"a5 LOGIN \"\" \"\"", "a5 NO LOGIN failed.\r\n", "login |", false},
            // Arguments that are not a proper pair: the best reading is
            // recorded and the login fails as any other does.
            {"a6 LOGIN alice", "a6 NO LOGIN failed.\r\n", "login alice|", false},
            {"a7 LOGIN \"open", "a7 NO LOGIN failed.\r\n", "login \"open|", false},
            {"a8 LOGIN a b c", "a8 NO LOGIN failed.\r\n", "login a|b c", false},
            {"d1 LOGIN admin p@ss w0rd", "d1 NO LOGIN failed.\r\n", "login admin|p@ss w0rd", false},
            {"d2 LOGIN \"bob\" p  \"w\" ", "d2 NO LOGIN failed.\r\n", "login bob|p  \"w\" ", false},
            {"d3 LOGIN alice ", "d3 NO LOGIN failed.\r\n", "login alice|", false},
            {"d4 LOGIN \"a b c", "d4 NO LOGIN failed.\r\n", "login \"a|b c", false},
            {"d5 LOGIN   ", "d5 BAD Command Argument Error. 11\r\n", "", false},
            {"d6 LOGIN", "d6 BAD Command Argument Error. 11\r\n", "", false},
            // Literals: with a go-ahead, without one (LITERAL+), holding a
            // line end, and one too large to take.
            {"a9 LOGIN {5}", "+ Ready for additional command text.\r\n", "", false},
            {"alice {6}", "+ Ready for additional command text.\r\n", "", false},
            {"p\"w\\ d", "a9 NO LOGIN failed.\r\n", "login alice|p\"w\\ d", false},
            {"c3 LOGIN {3+}", "", "", false},
            {"bob \"x\"", "c3 NO LOGIN failed.\r\n", "login bob|x", false},
            {"c4 LOGIN u {5}", "+ Ready for additional command text.\r\n", "", false},
            {"ab", "", "", false},
            {"c", "c4 NO LOGIN failed.\r\n", "login u|ab\r\nc", false},
            // A line end just after a literal ends the command.
            {"c5 LOGIN {2}", "+ Ready for additional command text.\r\n", "", false},
            {"xy", "c5 NO LOGIN failed.\r\n", "login xy|", false},
            {"c7 LOGIN {4}", "+ Ready for additional command text.\r\n", "", false},
            {"ab", "", "", false},
            {" pw", "c7 NO LOGIN failed.\r\n", "login ab\r\n|pw", false},
            {"c6 LOGIN {99999}", "c6 BAD Command Argument Error. 11\r\n", "", false},
            {"b1 AUTHENTICATE PLAIN", "+ \r\n", "", false},
            {"AGNhcm9sAHB3", "b1 NO AUTHENTICATE failed.\r\n", "login carol|pw", false},
            {"b2 AUTHENTICATE PLAIN AGRhdmUAcHc=", "b2 NO AUTHENTICATE failed.\r\n",
             "login dave|pw", false},
            {"b3 AUTHENTICATE PLAIN", "+ \r\n", "", false},
            {"*", "b3 BAD AUTHENTICATE aborted.\r\n", "", false},
            {"b4 AUTHENTICATE GSSAPI",
             "b4 NO The specified authentication mechanism is not supported.\r\n", "", false},
            {"b5 SELECT INBOX", "b5 BAD Command received in Invalid state.\r\n", "", false},
            {"b6 FROB", "b6 BAD Command Error. 10\r\n", "", false},
            {"lonely", "* BAD Command Error. 10\r\n", "", false},
            {"", "* BAD Command Error. 10\r\n", "", false},
            {"c1 ID (\"name\" \"x\")", "* ID NIL\r\nc1 OK ID completed.\r\n", "", false},
            {"c2 LOGOUT",
             "* BYE Microsoft Exchange Server IMAP4 server signing off.\r\n"
             "c2 OK LOGOUT completed.\r\n",
             "", true},
        });
}

TEST(Dialogue, OverlongLineAbandonsAnExchange)
{
    struct Case {
        int protocol;
        const char *start;
        const char *reply;
    } cases[] = {
        {DIALOGUE_FTP, "USER x", "500 Command not understood.\r\n"},
        {DIALOGUE_SMTP, "EHLO x", "500 5.5.6 Line too long\r\n"},
        {DIALOGUE_POP3, "AUTH PLAIN", "-ERR Protocol error.\r\n"},
        {DIALOGUE_IMAP, "a AUTHENTICATE PLAIN", "* BAD Command Error. 10\r\n"},
    };
    for (const Case &c : cases) {
        Dialogue dialogue;
        startDialogue(&dialogue, c.protocol, "DESK7", "192.0.2.7");
        DialogueStep step;
        answerLine(&dialogue, c.start, (int)strlen(c.start), &step);
        answerOverlongLine(&dialogue, &step);
        EXPECT_EQ(c.reply, step.reply);
        EXPECT_EQ(RECORD_NONE, step.record);
        EXPECT_EQ(STAGE_COMMAND, dialogue.stage);
    }
}

TEST(Dialogue, SaslDecoding)
{
    struct Case {
        std::string base64;
        std::string user, password;
    } cases[] = {
        {"AHVzZXIAcGFzcw==", "user", "pass"},
        {"AHVzZXIAcGFzcw", "user", "pass"},            // padding optional
        {"dXNlcgBwYXNz", "user", "pass"},              // no authorization identity
        {"dXNlcg==", "user", ""},                      // no NUL at all: all user
        {"YQBiAGMAZA==", "b", std::string("c\0d", 3)}, // a NUL in the password kept
        {"", "", ""},
        {"!!!", "", ""},
    };
    for (const Case &c : cases) {
        std::string decoded, user, password;
        decodeSaslResponse(c.base64.data(), (int)c.base64.size(), &decoded);
        splitSaslPlain(decoded, &user, &password);
        EXPECT_EQ(c.user, user) << c.base64;
        EXPECT_EQ(c.password, password) << c.base64;
    }
}

// SASL NTLM in each mail protocol: the client's messages handed to the
// socket side (RECORD_NTLM with their bytes), the CHALLENGE sent in the
// protocol's form, the login failed after the AUTHENTICATE, and "*" or a
// message we do not answer ending the exchange.
TEST(Dialogue, SaslNtlm)
{
    const std::string negotiate("NTLMSSP\0\1\0\0\0", 12), token = "TlRMTVNTUAABAAAA";
    const std::string challenge("NTLMSSP\0\2", 9), challenge64 = "TlRMTVNTUAAC";
    struct Case {
        int protocol;
        const char *start, *started, *challengeForm, *failed, *aborted;
    } cases[] = {
        {DIALOGUE_SMTP, "AUTH NTLM", "334 NTLM supported\r\n", "334 %s\r\n",
         "535 5.7.3 Authentication unsuccessful\r\n", "501 5.7.0 Authentication aborted\r\n"},
        {DIALOGUE_POP3, "AUTH NTLM", "+ \r\n", "+ %s\r\n",
         "-ERR Logon failure: unknown user name or bad password.\r\n",
         "-ERR Authentication canceled.\r\n"},
        {DIALOGUE_IMAP, "a1 AUTHENTICATE ntlm", "+ \r\n", "+ %s\r\n",
         "a1 NO AUTHENTICATE failed.\r\n", "a1 BAD AUTHENTICATE aborted.\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.start);
        for (int initial = 0; initial < 2; initial++) {
            Dialogue dialogue;
            startDialogue(&dialogue, c.protocol, "DESK7", "192.0.2.7");
            DialogueStep step;
            if (c.protocol == DIALOGUE_SMTP)
                answerLine(&dialogue, "EHLO x", 6, &step);
            std::string line = c.start;
            if (initial)
                line += " " + token;
            answerLine(&dialogue, line.data(), (int)line.size(), &step);
            if (!initial) {
                EXPECT_EQ(c.started, step.reply);
                EXPECT_EQ(RECORD_NONE, step.record);
                answerLine(&dialogue, token.data(), (int)token.size(), &step);
            }
            EXPECT_EQ(RECORD_NTLM, step.record);
            EXPECT_EQ(negotiate, step.request);
            EXPECT_EQ("", step.reply);
            answerNtlm(&dialogue, &challenge, &step);
            char expected[64];
            snprintf(expected, sizeof expected, c.challengeForm, challenge64.c_str());
            EXPECT_EQ(expected, step.reply);
            EXPECT_EQ(RECORD_NONE, step.record);
            answerLine(&dialogue, "TlRMTVNTUAADAAAA", 16, &step);
            EXPECT_EQ(RECORD_NTLM, step.record);
            answerNtlm(&dialogue, NULL, &step);
            EXPECT_EQ(c.failed, step.reply);
            // Back at the command stage.
            answerLine(&dialogue, line.data(), (int)line.size(), &step);
            if (!initial)
                answerLine(&dialogue, "*", 1, &step);
            else
                answerNtlm(&dialogue, NULL, &step);
            EXPECT_EQ(initial ? c.failed : c.aborted, step.reply);
        }
    }
}

TEST(Dialogue, SmtpHelpAndEhloOfferTheSame)
{
    // Both leave out STARTTLS, which the service cannot give here.
    Dialogue dialogue;
    startDialogue(&dialogue, DIALOGUE_SMTP, "DESK7", "192.0.2.7");
    DialogueStep help, ehlo;
    answerLine(&dialogue, "HELP", 4, &help);
    answerLine(&dialogue, "EHLO x", 6, &ehlo);
    EXPECT_EQ(std::string::npos, help.reply.find("STARTTLS"));
    EXPECT_EQ(std::string::npos, ehlo.reply.find("STARTTLS"));
    EXPECT_NE(std::string::npos, help.reply.find(" AUTH "));
    EXPECT_NE(std::string::npos, ehlo.reply.find("250-AUTH NTLM "));
}
