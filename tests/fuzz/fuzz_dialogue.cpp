// The Windows Server persona's dialogues on arbitrary lines, as the line
// reader hands them over (no line feed or carriage return, NULs kept, at
// most DIALOGUE_LINE_SIZE - 1 bytes): every line but those of an IMAP
// literal gets a reply made of whole CRLF-ended lines, what is recorded
// never outgrows what was sent, and the
// escaping of what is recorded keeps every line of the log whole.
#include "protocols/peertext.h"
#include "protocols/dialogue.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <string>

static void checkReply(const std::string &reply)
{
    if (reply.size() < 2 || reply.compare(reply.size() - 2, 2, "\r\n") != 0)
        abort();
    for (size_t i = 0; i < reply.size(); i++)
        if (reply[i] == '\n' && (i == 0 || reply[i - 1] != '\r'))
            abort();
}

static void checkEscaped(const std::string &text)
{
    std::string escaped(PEER_TEXT_SIZE(text.size()), 'x');
    peerTextN(text.data(), text.size(), &escaped[0], escaped.size());
    for (const unsigned char *p = (const unsigned char *)escaped.c_str(); *p; p++)
        if (*p < 0x20 || *p == 0x7f || (*p >= 0x80 && *p <= 0x9f))
            abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    Dialogue dialogue;
    startDialogue(&dialogue, data[0] % 4, "DESK7", "192.0.2.7");
    std::string greeting;
    dialogueGreeting(&dialogue, "Tue, 5 Jan 2027 09:05:03 +0100", &greeting);
    checkReply(greeting);
    const char *p = (const char *)data + 1;
    const char *end = (const char *)data + size;
    size_t received = 0;
    size_t lines = 0;
    while (p <= end) {
        const char *stop = p;
        while (stop < end && *stop != '\n' && *stop != '\f')
            stop++;
        std::string line;
        for (const char *q = p; q < stop && line.size() < DIALOGUE_LINE_SIZE - 1; q++)
            if (*q != '\r')
                line.push_back(*q);
        received += line.size();
        lines++;
        int inLiteral = dialogue.stage == STAGE_LITERAL;
        DialogueStep step;
        answerLine(&dialogue, line.data(), (int)line.size(), &step);
        // An NTLM message is answered as the socket side would: with a
        // challenge or a failed login, by the line's length.
        if (step.record == RECORD_NTLM) {
            if (!step.reply.empty() || step.request.size() > received)
                abort();
            static const std::string challenge("NTLMSSP\0\2\0\0\0", 12);
            answerNtlm(&dialogue, line.size() & 1 ? &challenge : NULL, &step);
        }
        // Only a line that starts or carries a literal may go unanswered.
        if (!step.reply.empty() || (!inLiteral && dialogue.stage != STAGE_LITERAL))
            checkReply(step.reply);
        // Nothing recorded outgrows what came, with the line ends a literal
        // holds put back.
        if (step.user.size() > received + 2 * lines ||
            step.password.size() > received + 2 * lines ||
            step.request.size() > received + DIALOGUE_LINE_SIZE)
            abort();
        if (step.record == RECORD_NONE &&
            (!step.user.empty() || !step.password.empty() || !step.request.empty()))
            abort();
        checkEscaped(step.user);
        checkEscaped(step.password);
        checkEscaped(step.request);
        if (step.close)
            break;
        // A form feed stands for a line too long to take.
        if (stop < end && *stop == '\f') {
            answerOverlongLine(&dialogue, &step);
            checkReply(step.reply);
        }
        p = stop + 1;
    }
    return 0;
}
