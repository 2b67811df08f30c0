// Steps the Windows Server persona's FTP and mail dialogues one line at a
// time and says what each line tried.

#include "protocols/dialogue.h"
#include "protocols/base64.h"
#include "protocols/winftp.h"
#include "protocols/winmail.h"

#include <stdio.h>
#include <string.h>

void startDialogue(Dialogue *dialogue, int protocol, const char *host, const char *peer)
{
    *dialogue = Dialogue(); // STAGE_COMMAND, no mechanism, nothing taken yet
    dialogue->protocol = protocol;
    dialogue->host = host;
    dialogue->peer = peer;
}

void dialogueGreeting(const Dialogue *dialogue, const char *date, std::string *out)
{
    out->clear();
    switch (dialogue->protocol) {
    case DIALOGUE_FTP:
        *out = FTP_GREETING;
        break;
    case DIALOGUE_SMTP:
        *out = "220 " + dialogue->host + " Microsoft ESMTP MAIL Service ready at " + date + "\r\n";
        break;
    case DIALOGUE_POP3:
        *out = POP3_GREETING;
        break;
    case DIALOGUE_IMAP:
        *out = IMAP_GREETING;
        break;
    }
}

void takeLogin(Dialogue *dialogue, const std::string &password, DialogueStep *step)
{
    step->record = RECORD_LOGIN;
    step->user = dialogue->user;
    step->password = password;
    dialogue->user.clear();
    dialogue->haveUser = 0;
}

// Empties a step for the next line's reply and record.
static void clearStep(DialogueStep *step)
{
    step->reply.clear();
    step->record = RECORD_NONE;
    step->user.clear();
    step->password.clear();
    step->request.clear();
    step->overLimit = 0;
    step->close = 0;
}

void answerLine(Dialogue *dialogue, const char *line, int length, DialogueStep *step)
{
    clearStep(step);
    switch (dialogue->protocol) {
    case DIALOGUE_FTP:
        answerFtpLine(dialogue, line, length, step);
        break;
    case DIALOGUE_SMTP:
        answerSmtpLine(dialogue, line, length, step);
        break;
    case DIALOGUE_POP3:
        answerPop3Line(dialogue, line, length, step);
        break;
    case DIALOGUE_IMAP:
        answerImapLine(dialogue, line, length, step);
        break;
    }
}

void answerNtlm(Dialogue *dialogue, const std::string *challenge, DialogueStep *step)
{
    step->record = RECORD_NONE;
    step->request.clear();
    if (challenge) {
        saslOutcomeReply(dialogue, SASL_CHALLENGE, encodeBase64(*challenge), step);
        return;
    }
    dialogue->stage = STAGE_COMMAND;
    saslOutcomeReply(dialogue, SASL_DONE, std::string(), step);
}

void answerOverlongLine(Dialogue *dialogue, DialogueStep *step)
{
    clearStep(step);
    dialogue->stage = STAGE_COMMAND;
    dialogue->pending.clear();
    dialogue->literal.clear();
    switch (dialogue->protocol) {
    case DIALOGUE_FTP:
        step->reply = FTP_UNKNOWN_COMMAND;
        break;
    case DIALOGUE_SMTP:
        step->reply = SMTP_LINE_TOO_LONG;
        break;
    case DIALOGUE_POP3:
        step->reply = POP3_PROTOCOL_ERROR;
        break;
    case DIALOGUE_IMAP:
        step->reply = "* " IMAP_COMMAND_ERROR;
        break;
    }
}

void formatSmtpDate(int weekday, int day, int month, int year, int hour, int minute, int second,
                    int offsetMinutes, char out[SMTP_DATE_SIZE])
{
    static const char days[] = "SunMonTueWedThuFriSat";
    static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    int away = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    snprintf(out, SMTP_DATE_SIZE, "%.3s, %d %.3s %04d %02d:%02d:%02d %c%02d%02d",
             days + 3 * (((weekday % 7) + 7) % 7), day, months + 3 * (((month - 1) % 12 + 12) % 12),
             year, hour, minute, second, offsetMinutes < 0 ? '-' : '+', away / 60 % 100, away % 60);
}

void splitCommand(const char *line, int length, std::string *verb, std::string *argument)
{
    const char *space = (const char *)memchr(line, ' ', (size_t)length);
    int verbLength = space ? (int)(space - line) : length;
    verb->assign(line, (size_t)verbLength);
    for (size_t i = 0; i < verb->size(); i++) {
        char c = (*verb)[i];
        if (c >= 'a' && c <= 'z')
            (*verb)[i] = (char)(c - 'a' + 'A');
    }
    if (space)
        argument->assign(space + 1, (size_t)(length - verbLength - 1));
    else
        argument->clear();
}

int startsWithWord(const std::string &text, const char *word)
{
    size_t n = strlen(word);
    if (text.size() < n)
        return 0;
    for (size_t i = 0; i < n; i++) {
        char c = text[i];
        if (c >= 'a' && c <= 'z')
            c = (char)(c - 'a' + 'A');
        if (c != word[i])
            return 0;
    }
    return 1;
}

int decodeSaslResponse(const char *text, int length, std::string *out)
{
    std::string copy(text, (size_t)length);
    // Three bytes from every four characters; the decoder's capacity is a
    // multiple of three.
    int capacity = (length / 4 + 1) * 3;
    std::string decoded((size_t)capacity + 1, '\0');
    int size = decodeBase64Bytes(copy.c_str(), &decoded[0], capacity);
    out->assign(decoded, 0, (size_t)size);
    return size;
}

void splitSaslPlain(const std::string &message, std::string *user, std::string *password)
{
    size_t first = message.find('\0');
    if (first == std::string::npos) {
        *user = message;
        password->clear();
        return;
    }
    size_t second = message.find('\0', first + 1);
    if (second == std::string::npos) {
        // No authorization identity: user NUL password.
        user->assign(message, 0, first);
        password->assign(message, first + 1, std::string::npos);
        return;
    }
    user->assign(message, first + 1, second - first - 1);
    password->assign(message, second + 1, std::string::npos);
}

// The challenges of LOGIN, "Username:" and "Password:".
static const char LOGIN_USER_CHALLENGE[] = "VXNlcm5hbWU6";
static const char LOGIN_PASSWORD_CHALLENGE[] = "UGFzc3dvcmQ6";

int saslMechanism(const std::string &name)
{
    if (name.size() == 5 && startsWithWord(name, "PLAIN"))
        return SASL_PLAIN;
    if (name.size() == 5 && startsWithWord(name, "LOGIN"))
        return SASL_LOGIN;
    if (name.size() == 4 && startsWithWord(name, "NTLM"))
        return SASL_NTLM;
    return 0;
}

// One response of the client: the initial one or one after a challenge.
static int takeSaslResponse(Dialogue *dialogue, const char *text, int length,
                            std::string *challenge, DialogueStep *step)
{
    if (length == 1 && text[0] == '*') {
        dialogue->stage = STAGE_COMMAND;
        return SASL_ABORTED;
    }
    std::string decoded;
    decodeSaslResponse(text, length, &decoded);
    if (dialogue->mechanism == SASL_NTLM) {
        dialogue->stage = STAGE_SASL_NTLM;
        step->record = RECORD_NTLM;
        step->request = decoded;
        return SASL_PENDING;
    }
    if (dialogue->mechanism == SASL_PLAIN) {
        dialogue->stage = STAGE_COMMAND;
        step->record = RECORD_LOGIN;
        splitSaslPlain(decoded, &step->user, &step->password);
        return SASL_DONE;
    }
    // The LOGIN user is kept apart from one a USER command gave, which a
    // later PASS still goes with.
    if (dialogue->stage != STAGE_SASL_PASSWORD) {
        dialogue->saslUser = decoded;
        dialogue->stage = STAGE_SASL_PASSWORD;
        *challenge = LOGIN_PASSWORD_CHALLENGE;
        return SASL_CHALLENGE;
    }
    dialogue->stage = STAGE_COMMAND;
    step->record = RECORD_LOGIN;
    step->user = dialogue->saslUser;
    step->password = decoded;
    dialogue->saslUser.clear();
    return SASL_DONE;
}

int startSasl(Dialogue *dialogue, int mechanism, const char *initial, int initialLength,
              std::string *challenge, DialogueStep *step)
{
    dialogue->mechanism = mechanism;
    challenge->clear();
    if (initial) {
        dialogue->stage = mechanism == SASL_PLAIN  ? STAGE_SASL_PLAIN
                          : mechanism == SASL_NTLM ? STAGE_SASL_NTLM
                                                   : STAGE_SASL_USER;
        // "=" is an initial response that is empty.
        if (initialLength == 1 && initial[0] == '=')
            initialLength = 0;
        return takeSaslResponse(dialogue, initial, initialLength, challenge, step);
    }
    if (mechanism == SASL_PLAIN) {
        dialogue->stage = STAGE_SASL_PLAIN;
    } else if (mechanism == SASL_NTLM) {
        dialogue->stage = STAGE_SASL_NTLM; // an empty challenge: the client begins
    } else {
        dialogue->stage = STAGE_SASL_USER;
        *challenge = LOGIN_USER_CHALLENGE;
    }
    return SASL_CHALLENGE;
}

int continueSasl(Dialogue *dialogue, const char *line, int length, std::string *challenge,
                 DialogueStep *step)
{
    challenge->clear();
    return takeSaslResponse(dialogue, line, length, challenge, step);
}
