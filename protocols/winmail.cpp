// Exchange's SMTP, POP3 and IMAP4 dialogues up to the login, which always
// fails.

#include "protocols/winmail.h"

#include <string.h>

// A verb and its fixed reply.
struct FixedReply {
    const char *verb;
    const char *reply;
};

// The reply the table gives for verb; null when it has none.
static const char *fixedReply(const FixedReply *table, size_t count, const std::string &verb)
{
    for (size_t i = 0; i < count; i++)
        if (verb == table[i].verb)
            return table[i].reply;
    return NULL;
}

#define FIXED_REPLY(table, verb) fixedReply(table, sizeof table / sizeof table[0], verb)

// --- SMTP ---------------------------------------------------------------

static const char SMTP_SEND_HELLO[] = "503 5.5.2 Send hello first\r\n";
static const char SMTP_INVALID_ARGUMENTS[] = "501 5.5.4 Invalid arguments\r\n";

static const FixedReply SMTP_FIXED[] = {
    {"NOOP", "250 2.0.0 OK\r\n"},
    {"HELP", "214-This server supports the following commands:\r\n"
             "214 HELO EHLO RCPT DATA RSET MAIL QUIT HELP AUTH BDAT\r\n"},
    {"VRFY", "252 2.1.5 Cannot VRFY user\r\n"},
    {"STARTTLS", "454 4.7.0 TLS not available due to temporary reason\r\n"},
};

// What EHLO offers after its greeting line.
static const char SMTP_EXTENSIONS[] = "250-SIZE 37748736\r\n"
                                      "250-PIPELINING\r\n"
                                      "250-DSN\r\n"
                                      "250-ENHANCEDSTATUSCODES\r\n"
                                      "250-AUTH NTLM LOGIN PLAIN\r\n"
                                      "250-8BITMIME\r\n"
                                      "250-BINARYMIME\r\n"
                                      "250-CHUNKING\r\n"
                                      "250 XRDST\r\n";

// A command refused as an error (no SMTP, or a recipient too many); too
// many of them end the connection.
static void smtpError(Dialogue *dialogue, DialogueStep *step, const char *reply)
{
    step->reply = reply;
    if (++dialogue->errors >= SMTP_ERROR_LIMIT) {
        step->reply += "421 4.7.0 Too many errors on this connection, closing transmission "
                       "channel\r\n";
        step->close = 1;
    }
}

// The SMTP reply to a step of an AUTH exchange.
static void smtpSaslOutcome(const Dialogue *dialogue, int outcome, const std::string &challenge,
                            DialogueStep *step)
{
    if (outcome == SASL_PENDING)
        step->reply.clear();
    else if (outcome == SASL_CHALLENGE && challenge.empty() && dialogue->mechanism == SASL_NTLM)
        step->reply = "334 NTLM supported\r\n";
    else if (outcome == SASL_CHALLENGE)
        step->reply = "334 " + challenge + "\r\n";
    else if (outcome == SASL_DONE)
        step->reply = SMTP_AUTH_FAILED;
    else
        step->reply = "501 5.7.0 Authentication aborted\r\n";
}

// The mechanism and, after a space, the initial response if there is one.
static int startMailSasl(Dialogue *dialogue, const std::string &argument, std::string *challenge,
                         DialogueStep *step, int *outcome)
{
    size_t space = argument.find(' ');
    int mechanism = saslMechanism(argument.substr(0, space));
    if (!mechanism)
        return 0;
    const char *initial = NULL;
    int initialLength = 0;
    if (space != std::string::npos) {
        initial = argument.c_str() + space + 1;
        initialLength = (int)(argument.size() - space - 1);
    }
    *outcome = startSasl(dialogue, mechanism, initial, initialLength, challenge, step);
    return 1;
}

// EHLO or HELO: greets back and starts a new mail transaction, EHLO with
// the extensions offered.
static void smtpHello(Dialogue *dialogue, const std::string &verb, const std::string &argument,
                      DialogueStep *step)
{
    if (argument.empty()) {
        step->reply = "501 5.5.4 Invalid domain name\r\n";
        return;
    }
    dialogue->greeted = 1;
    dialogue->sender.clear();
    dialogue->recipients = 0;
    step->reply = "250" + std::string(verb == "EHLO" ? "-" : " ") + dialogue->host + " Hello [" +
                  dialogue->peer + "]\r\n";
    if (verb == "EHLO")
        step->reply += SMTP_EXTENSIONS;
}

// AUTH: starts the exchange of the mechanism named, if it is one we offer.
static void smtpAuth(Dialogue *dialogue, const std::string &argument, DialogueStep *step)
{
    std::string challenge;
    int outcome;
    if (!startMailSasl(dialogue, argument, &challenge, step, &outcome))
        step->reply = "504 5.7.4 Unrecognized authentication type\r\n";
    else
        smtpSaslOutcome(dialogue, outcome, challenge, step);
}

// MAIL FROM: the sender of a new message (line is the whole command, kept
// for the relay records of its recipients).
static void smtpMail(Dialogue *dialogue, const std::string &argument, const char *line, int length,
                     DialogueStep *step)
{
    if (!startsWithWord(argument, "FROM:"))
        step->reply = SMTP_INVALID_ARGUMENTS;
    else if (!dialogue->sender.empty())
        step->reply = "503 5.5.2 Sender already specified\r\n";
    else {
        dialogue->sender.assign(line, (size_t)length);
        dialogue->recipients = 0;
        step->reply = "250 2.1.0 Sender OK\r\n";
    }
}

// RCPT TO: after a sender, a recipient, recorded as a relay attempt and
// refused.
static void smtpRecipient(Dialogue *dialogue, const std::string &argument, const char *line,
                          int length, DialogueStep *step)
{
    if (!startsWithWord(argument, "TO:")) {
        step->reply = SMTP_INVALID_ARGUMENTS;
        return;
    }
    // Every recipient is outside our domains, so each is a relay asked of
    // a server that does not know the sender.
    step->record = RECORD_RELAY;
    step->request = dialogue->sender + " " + std::string(line, (size_t)length);
    // Every recipient counts towards the message's limit, refused or
    // not, so a peer cannot offer one message endless recipients; one
    // that goes on after being told the limit is reached is not
    // reading the replies, and a few of those end the connection.
    if (dialogue->recipients >= SMTP_RECIPIENT_LIMIT) {
        step->overLimit = 1;
        smtpError(dialogue, step, SMTP_TOO_MANY_RECIPIENTS);
        return;
    }
    dialogue->recipients++;
    step->reply = SMTP_RELAY_REFUSED;
}

void answerSmtpLine(Dialogue *dialogue, const char *line, int length, DialogueStep *step)
{
    if (dialogue->stage != STAGE_COMMAND) {
        std::string challenge;
        smtpSaslOutcome(dialogue, continueSasl(dialogue, line, length, &challenge, step), challenge,
                        step);
        return;
    }
    std::string verb, argument;
    splitCommand(line, length, &verb, &argument);
    if (const char *reply = FIXED_REPLY(SMTP_FIXED, verb)) {
        step->reply = reply;
        return;
    }
    if (verb == "EHLO" || verb == "HELO") {
        smtpHello(dialogue, verb, argument, step);
        return;
    }
    if (verb == "QUIT") {
        step->reply = "221 2.0.0 Service closing transmission channel\r\n";
        step->close = 1;
        return;
    }
    if (verb == "RSET") {
        dialogue->sender.clear();
        dialogue->recipients = 0;
        step->reply = "250 2.0.0 Resetting\r\n";
        return;
    }
    int known =
        verb == "AUTH" || verb == "MAIL" || verb == "RCPT" || verb == "DATA" || verb == "BDAT";
    if (!known) {
        smtpError(dialogue, step, "500 5.3.3 Unrecognized command\r\n");
        return;
    }
    if (!dialogue->greeted)
        step->reply = SMTP_SEND_HELLO;
    else if (verb == "AUTH")
        smtpAuth(dialogue, argument, step);
    else if (verb == "MAIL")
        smtpMail(dialogue, argument, line, length, step);
    else if (dialogue->sender.empty())
        step->reply = "503 5.5.2 Need mail command\r\n";
    else if (verb == "RCPT")
        smtpRecipient(dialogue, argument, line, length, step);
    else
        step->reply = "503 5.5.2 Need rcpt command\r\n";
}

// --- POP3 ---------------------------------------------------------------

static const char POP3_INVALID_STATE[] = "-ERR Command is not valid in this state.\r\n";

static const FixedReply POP3_FIXED[] = {
    {"CAPA", "+OK\r\nTOP\r\nUIDL\r\nSASL NTLM PLAIN\r\nUSER\r\n.\r\n"},
    {"STAT", POP3_INVALID_STATE},
    {"LIST", POP3_INVALID_STATE},
    {"RETR", POP3_INVALID_STATE},
    {"DELE", POP3_INVALID_STATE},
    {"NOOP", POP3_INVALID_STATE},
    {"RSET", POP3_INVALID_STATE},
    {"TOP", POP3_INVALID_STATE},
    {"UIDL", POP3_INVALID_STATE},
    {"STLS", POP3_INVALID_STATE},
};

// The POP3 reply to a step of an AUTH exchange.
static void pop3SaslOutcome(int outcome, const std::string &challenge, DialogueStep *step)
{
    if (outcome == SASL_PENDING)
        step->reply.clear();
    else if (outcome == SASL_CHALLENGE)
        step->reply = "+ " + challenge + "\r\n";
    else if (outcome == SASL_DONE)
        step->reply = POP3_LOGIN_FAILED;
    else
        step->reply = "-ERR Authentication canceled.\r\n";
}

void answerPop3Line(Dialogue *dialogue, const char *line, int length, DialogueStep *step)
{
    std::string challenge;
    if (dialogue->stage != STAGE_COMMAND) {
        pop3SaslOutcome(continueSasl(dialogue, line, length, &challenge, step), challenge, step);
        return;
    }
    std::string verb, argument;
    splitCommand(line, length, &verb, &argument);
    if (const char *reply = FIXED_REPLY(POP3_FIXED, verb)) {
        step->reply = reply;
        return;
    }
    if (verb == "USER") {
        if (argument.empty()) {
            step->reply = POP3_PROTOCOL_ERROR;
            return;
        }
        dialogue->user = argument;
        dialogue->haveUser = 1;
        step->reply = "+OK\r\n";
        return;
    }
    if (verb == "PASS") {
        if (!dialogue->haveUser) {
            step->reply = POP3_INVALID_STATE;
            return;
        }
        takeLogin(dialogue, argument, step);
        step->reply = POP3_LOGIN_FAILED;
        return;
    }
    if (verb == "APOP") {
        size_t space = argument.rfind(' ');
        if (space == std::string::npos || space == 0) {
            step->reply = POP3_PROTOCOL_ERROR;
            return;
        }
        step->record = RECORD_APOP;
        step->user = argument.substr(0, space);
        step->password = argument.substr(space + 1);
        step->reply = POP3_LOGIN_FAILED;
        return;
    }
    if (verb == "AUTH") {
        int outcome;
        if (argument.empty())
            step->reply = "+OK\r\nNTLM\r\nPLAIN\r\n.\r\n";
        else if (!startMailSasl(dialogue, argument, &challenge, step, &outcome))
            step->reply = "-ERR Unrecognized authentication type.\r\n";
        else
            pop3SaslOutcome(outcome, challenge, step);
        return;
    }
    if (verb == "QUIT") {
        step->reply = "+OK Microsoft Exchange Server POP3 server signing off.\r\n";
        step->close = 1;
        return;
    }
    step->reply = POP3_PROTOCOL_ERROR;
}

// --- IMAP ---------------------------------------------------------------

static const char IMAP_INVALID_STATE[] = "BAD Command received in Invalid state.\r\n";
static const char IMAP_ARGUMENT_ERROR[] = "BAD Command Argument Error. 11\r\n";

// Commands of an authenticated session, refused before the login.
static const char *const IMAP_LATER_COMMANDS[] = {
    "SELECT", "EXAMINE",  "CREATE",       "DELETE", "RENAME", "SUBSCRIBE", "UNSUBSCRIBE",
    "LIST",   "LSUB",     "STATUS",       "APPEND", "CHECK",  "CLOSE",     "EXPUNGE",
    "SEARCH", "FETCH",    "STORE",        "COPY",   "UID",    "NAMESPACE", "IDLE",
    "MOVE",   "UNSELECT", "GETQUOTAROOT", "GETACL", "ENABLE", "STARTTLS",
};

// One astring (an atom or a quoted string) at text[*at], after any spaces;
// 0 when there is none. Literals are not taken.
static int takeAstring(const std::string &text, size_t *at, std::string *out)
{
    size_t i = *at;
    while (i < text.size() && text[i] == ' ')
        i++;
    out->clear();
    if (i >= text.size() || text[i] == '{' || text[i] == ')' || text[i] == '(')
        return 0;
    if (text[i] == '"') {
        for (i++; i < text.size(); i++) {
            char c = text[i];
            if (c == '"') {
                *at = i + 1;
                return 1;
            }
            if (c == '\\' && i + 1 < text.size())
                c = text[++i];
            out->push_back(c);
        }
        return 0; // no closing quote
    }
    while (i < text.size() && text[i] != ' ')
        out->push_back(text[i++]);
    *at = i;
    return 1;
}

// The user and password of LOGIN's arguments: the two astrings of a
// well-formed pair; otherwise the best reading of what a client meant, the
// first astring (or, when even that is broken, the text up to the first
// space) as the user and all after the space that follows it, as it came,
// as the password (clients send "LOGIN admin p@ss w0rd" unquoted).
static void readLoginArguments(const std::string &argument, std::string *user,
                               std::string *password)
{
    size_t at = 0;
    if (takeAstring(argument, &at, user) && takeAstring(argument, &at, password) &&
        argument.find_first_not_of(' ', at) == std::string::npos)
        return;
    at = 0;
    if (!takeAstring(argument, &at, user)) {
        size_t first = argument.find_first_not_of(' ');
        at = argument.find(' ', first);
        user->assign(argument, first, at == std::string::npos ? std::string::npos : at - first);
    }
    if (at < argument.size() && argument[at] == ' ')
        at++;
    password->assign(argument, at < argument.size() ? at : argument.size(), std::string::npos);
}

// The IMAP reply to a step of an AUTHENTICATE exchange.
static void imapSaslOutcome(const Dialogue *dialogue, int outcome, const std::string &challenge,
                            DialogueStep *step)
{
    if (outcome == SASL_PENDING)
        step->reply.clear();
    else if (outcome == SASL_CHALLENGE)
        step->reply = "+ " + challenge + "\r\n";
    else if (outcome == SASL_DONE)
        step->reply = dialogue->tag + " NO AUTHENTICATE failed.\r\n";
    else
        step->reply = dialogue->tag + " BAD AUTHENTICATE aborted.\r\n";
}

// The most a literal may hold, and the most a command with its literals.
#define IMAP_LITERAL_LIMIT (DIALOGUE_LINE_SIZE - 1)
#define IMAP_COMMAND_LIMIT (4 * DIALOGUE_LINE_SIZE)

// One IMAP command line: its tag, verb and arguments answered as Exchange
// would.
static void answerImapCommand(Dialogue *dialogue, const std::string &command, DialogueStep *step);

// The size of the literal that ends command ("{5}", or "{5+}" that asks
// for no go-ahead), and where it starts; -1 when there is none.
static long literalAtEnd(const std::string &command, size_t *start, int *goAhead)
{
    if (command.empty() || command[command.size() - 1] != '}')
        return -1;
    size_t open = command.rfind('{');
    if (open == std::string::npos)
        return -1;
    size_t end = command.size() - 1;
    *goAhead = 1;
    if (end > open + 1 && command[end - 1] == '+') {
        *goAhead = 0;
        end--;
    }
    if (end == open + 1 || end - open > 7)
        return -1;
    long size = 0;
    for (size_t i = open + 1; i < end; i++) {
        if (command[i] < '0' || command[i] > '9')
            return -1;
        size = size * 10 + (command[i] - '0');
    }
    *start = open;
    return size;
}

// A literal as the quoted string it stands for.
static std::string quoted(const std::string &text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

// A command whose literal has come whole, with what follows it.
static void finishLiteral(Dialogue *dialogue, const std::string &rest, DialogueStep *step)
{
    std::string command = dialogue->pending + quoted(dialogue->literal) + rest;
    dialogue->stage = STAGE_COMMAND;
    dialogue->pending.clear();
    dialogue->literal.clear();
    answerImapCommand(dialogue, command, step);
}

// A line while a literal comes. The line reader has taken the line ends
// that were part of it; they are put back.
static void takeLiteral(Dialogue *dialogue, const char *line, int length, DialogueStep *step)
{
    if (dialogue->literalLeft == 0) {
        finishLiteral(dialogue, std::string(line, (size_t)length), step);
        return;
    }
    int take = length < dialogue->literalLeft ? length : dialogue->literalLeft;
    dialogue->literal.append(line, (size_t)take);
    dialogue->literalLeft -= take;
    if (take < length || dialogue->literalLeft == 0) {
        finishLiteral(dialogue, std::string(line + take, (size_t)(length - take)), step);
        return;
    }
    int lineEnd = dialogue->literalLeft < 2 ? dialogue->literalLeft : 2;
    dialogue->literal.append("\r\n", (size_t)lineEnd);
    dialogue->literalLeft -= lineEnd;
}

void answerImapLine(Dialogue *dialogue, const char *line, int length, DialogueStep *step)
{
    std::string challenge;
    if (dialogue->stage == STAGE_LITERAL) {
        takeLiteral(dialogue, line, length, step);
        return;
    }
    if (dialogue->stage != STAGE_COMMAND) {
        imapSaslOutcome(dialogue, continueSasl(dialogue, line, length, &challenge, step), challenge,
                        step);
        return;
    }
    answerImapCommand(dialogue, std::string(line, (size_t)length), step);
}

static void answerImapCommand(Dialogue *dialogue, const std::string &command, DialogueStep *step)
{
    std::string challenge;
    const char *line = command.data();
    int length = (int)command.size();
    const char *space = (const char *)memchr(line, ' ', (size_t)length);
    if (!space || space == line) {
        step->reply = "* " IMAP_COMMAND_ERROR;
        return;
    }
    std::string tag(line, (size_t)(space - line));
    std::string tagged = tag + " ";
    size_t start;
    int goAhead;
    long literalSize = literalAtEnd(command, &start, &goAhead);
    if (literalSize >= 0) {
        if (literalSize > IMAP_LITERAL_LIMIT || command.size() + literalSize > IMAP_COMMAND_LIMIT) {
            step->reply = tagged + IMAP_ARGUMENT_ERROR;
            return;
        }
        dialogue->stage = STAGE_LITERAL;
        dialogue->pending.assign(command, 0, start);
        dialogue->literal.clear();
        dialogue->literalLeft = (int)literalSize;
        if (goAhead)
            step->reply = "+ Ready for additional command text.\r\n";
        return;
    }
    std::string verb, argument;
    splitCommand(space + 1, length - (int)(space + 1 - line), &verb, &argument);
    if (verb == "CAPABILITY") {
        step->reply = "* CAPABILITY IMAP4 IMAP4rev1 AUTH=NTLM AUTH=PLAIN UIDPLUS MOVE ID UNSELECT CHILDREN "
                      "IDLE NAMESPACE\r\n" +
                      tagged + "OK CAPABILITY completed.\r\n";
    } else if (verb == "NOOP") {
        step->reply = tagged + "OK NOOP completed.\r\n";
    } else if (verb == "ID") {
        step->reply = "* ID NIL\r\n" + tagged + "OK ID completed.\r\n";
    } else if (verb == "LOGOUT") {
        step->reply = "* BYE Microsoft Exchange Server IMAP4 server signing off.\r\n" + tagged +
                      "OK LOGOUT completed.\r\n";
        step->close = 1;
    } else if (verb == "LOGIN") {
        if (argument.find_first_not_of(' ') == std::string::npos) {
            step->reply = tagged + IMAP_ARGUMENT_ERROR;
            return;
        }
        step->record = RECORD_LOGIN;
        readLoginArguments(argument, &step->user, &step->password);
        // A login whose arguments are not a proper pair fails like any
        // other: a syntax error here is taken for success by some crackers.
        step->reply = tagged + "NO LOGIN failed.\r\n";
    } else if (verb == "AUTHENTICATE") {
        int outcome;
        dialogue->tag = tag;
        if (!startMailSasl(dialogue, argument, &challenge, step, &outcome))
            step->reply =
                tagged + "NO The specified authentication mechanism is not supported.\r\n";
        else
            imapSaslOutcome(dialogue, outcome, challenge, step);
    } else {
        for (const char *later : IMAP_LATER_COMMANDS)
            if (verb == later) {
                step->reply = tagged + IMAP_INVALID_STATE;
                return;
            }
        step->reply = tagged + IMAP_COMMAND_ERROR;
    }
}

void saslOutcomeReply(const Dialogue *dialogue, int outcome, const std::string &challenge,
                      DialogueStep *step)
{
    if (dialogue->protocol == DIALOGUE_SMTP)
        smtpSaslOutcome(dialogue, outcome, challenge, step);
    else if (dialogue->protocol == DIALOGUE_POP3)
        pop3SaslOutcome(outcome, challenge, step);
    else if (dialogue->protocol == DIALOGUE_IMAP)
        imapSaslOutcome(dialogue, outcome, challenge, step);
}
