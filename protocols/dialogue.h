// The Windows Server persona of the FTP, SMTP, POP3 and IMAP decoys, apart
// from their sockets: each line a peer sends becomes the reply that IIS's FTP
// service or Exchange would give, what the peer tried (a login, a relay) and
// whether the dialogue ends. Every login fails. No Windows header: it is also
// built natively for the fuzzers.
#ifndef LW_DIALOGUE_H
#define LW_DIALOGUE_H

#include <string>

enum DialogueProtocol { DIALOGUE_FTP, DIALOGUE_SMTP, DIALOGUE_POP3, DIALOGUE_IMAP };

// What a step asks to be recorded.
// RECORD_NTLM: an NTLM message came (its bytes in request) for the socket
// side to answer through answerNtlm; the step has no reply yet.
enum { RECORD_NONE, RECORD_LOGIN, RECORD_APOP, RECORD_RELAY, RECORD_NTLM };

// Room for one line from a peer and its NUL: enough for a SASL response
// carrying a kilobyte of credentials. A longer line is answered with
// answerOverlongLine after it has been read to its end.
#define DIALOGUE_LINE_SIZE 4097

// Where a dialogue stands between two lines.
struct Dialogue {
    int protocol;
    std::string host; // our computer's name, as the services give it
    std::string peer; // the peer's address as text
    int stage;        // what the next line is: a command or a SASL response
    int mechanism;    // the SASL mechanism under way
    std::string tag;  // IMAP: the tag of the command under way
    std::string user; // a user name given ahead of its password (USER)
    int haveUser;
    std::string saslUser; // the user name of a SASL LOGIN exchange under way
    std::string sender;   // SMTP: the MAIL command of the transaction
    int recipients;       // SMTP: the recipients of the transaction, refused ones among them
    int greeted;          // SMTP: HELO or EHLO seen
    int failedLogins;
    int errors;
    // IMAP: a command waiting for the rest of a literal, the literal so far
    // and the bytes of it still to come (0: the command goes on after it on
    // the next line).
    std::string pending;
    std::string literal;
    int literalLeft;
};

// One answered line.
struct DialogueStep {
    std::string reply; // bytes to send; none only while an IMAP literal comes
    int record;        // RECORD_*
    std::string user;
    std::string password; // RECORD_LOGIN; RECORD_APOP: the digest
    std::string request;  // RECORD_RELAY: the sender's and the recipient's commands
    int overLimit;        // RECORD_RELAY: refused as one recipient too many for a message
    int close;            // the dialogue ends once the reply has gone
};

// A dialogue at its start.
void startDialogue(Dialogue *dialogue, int protocol, const char *host, const char *peer);
// The greeting sent on the connection's start. date is the SMTP greeting's
// date (see formatSmtpDate); the other protocols ignore it.
void dialogueGreeting(const Dialogue *dialogue, const char *date, std::string *out);
// The answer to one line (without its line end; length bytes, no NUL).
void answerLine(Dialogue *dialogue, const char *line, int length, DialogueStep *step);
// The answer to an NTLM message (RECORD_NTLM): the server's CHALLENGE to
// send in the protocol's challenge form, or, when challenge is null (the
// AUTHENTICATE has been taken, or the message was none we answer), the
// failed login.
void answerNtlm(Dialogue *dialogue, const std::string *challenge, DialogueStep *step);
// The answer to a line too long to take: a syntax error, any exchange under
// way abandoned.
void answerOverlongLine(Dialogue *dialogue, DialogueStep *step);

// "Tue, 5 Jan 2027 09:05:03 +0100": the date Exchange puts in its SMTP
// greeting. weekday 0 is Sunday, month 1 January; offsetMinutes is local
// time's distance east of UTC.
#define SMTP_DATE_SIZE 40
void formatSmtpDate(int weekday, int day, int month, int year, int hour, int minute, int second,
                    int offsetMinutes, char out[SMTP_DATE_SIZE]);

// SASL: the bytes of a Base64 response (decoding stops at the first
// character outside the alphabet); 0 when the response was not Base64 at all.
int decodeSaslResponse(const char *text, int length, std::string *out);
// The authentication and password parts of a PLAIN message
// (authzid NUL authcid NUL passwd). A message without its NULs is all user.
void splitSaslPlain(const std::string &message, std::string *user, std::string *password);

// For the protocols' own files.

enum {
    STAGE_COMMAND,
    STAGE_SASL_PLAIN,
    STAGE_SASL_USER,
    STAGE_SASL_PASSWORD,
    STAGE_LITERAL,
    STAGE_SASL_NTLM,
};
enum { SASL_PLAIN = 1, SASL_LOGIN = 2, SASL_NTLM = 3 };
// SASL_PENDING: an NTLM message is for the socket side to answer.
enum { SASL_CHALLENGE, SASL_DONE, SASL_ABORTED, SASL_PENDING };

// The verb up to the first space, in capitals, and everything after that
// space as it came.
void splitCommand(const char *line, int length, std::string *verb, std::string *argument);
// A password after USER: the login is to be recorded and the user name is
// used up.
void takeLogin(Dialogue *dialogue, const std::string &password, DialogueStep *step);
// Whether text begins with word (capitals), whatever the case of text.
int startsWithWord(const std::string &text, const char *word);
// SASL_PLAIN, SASL_LOGIN, SASL_NTLM, or 0 for a mechanism we do not take.
int saslMechanism(const std::string &name);
// Begins an exchange, with the client's initial response when it sent one
// (null otherwise). SASL_CHALLENGE: challenge (Base64) is to be sent and the
// next line goes to continueSasl. SASL_DONE: step records the credentials.
int startSasl(Dialogue *dialogue, int mechanism, const char *initial, int initialLength,
              std::string *challenge, DialogueStep *step);
// A client's response; the results as for startSasl, and SASL_ABORTED for
// the client's "*".
int continueSasl(Dialogue *dialogue, const char *line, int length, std::string *challenge,
                 DialogueStep *step);
// The reply a protocol gives for a SASL outcome (winmail.cpp).
void saslOutcomeReply(const Dialogue *dialogue, int outcome, const std::string &challenge,
                      DialogueStep *step);

#endif
