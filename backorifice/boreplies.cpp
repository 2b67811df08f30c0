// Classifies a deciphered Back Orifice datagram, describes it for the event
// line and builds the enciphered reply datagrams.

#include "backorifice/boreplies.h"
#include "backorifice/bocodec.h"
#include "protocols/peertext.h"

#include <atomic>
#include <string.h>

const char BO_PONG_TEXT[] = "  !PONG!1.20!";

const char BO_NETVIEW_TEXT[] =
    "Network resources:\r\n"
    "(null)'(null)' - Microsoft Network - UNKNOWN! (Network root?): CONTAINER\r\n"
    "(null)'WKGROUP - (null) - DOMAIN: CONTAINER\r\n"
    "(null)'\\\\DESKTOP' - Desktop - SERVER:CONTAINER\r\n"
    "(null)'\\\\DESKTOP\\C' - - SHARE:DISK\r\n"
    "(null)'\\\\DESKTOP\\HP' - - SHARE:PRINT\r\n"
    "(null)'\\\\SERVER' - Samba 1.9.16p2 - SERVER:CONTAINER\r\n"
    "(null)'\\\\SERVER\\users' - - SHARE:DISK\r\n"
    "End of resource list";

const char BO_EXPORTLIST_TEXT[] = "Shares as returned by system:\r\nEnd of shares";
const char BO_NAUGHTY_TEXT[] = "Naughty, naughty. Bad hacker! No donut!";
const char BO_THANKS_TEXT[] =
    "Thanks. We've logged your attempt to access our system. Now go play elsewhere.";

static_assert(sizeof BO_PONG_TEXT - 1 == 13, "PONG text");
static_assert(sizeof BO_NETVIEW_TEXT - 1 == BO_NETVIEW_LENGTH, "NETVIEW text");
static_assert(sizeof BO_EXPORTLIST_TEXT - 1 == 44, "EXPORTLIST text");
static_assert(sizeof BO_NAUGHTY_TEXT - 1 == 39, "naughty text");
static_assert(sizeof BO_THANKS_TEXT - 1 == 78, "thanks text");
static_assert(BO_HEADER_SIZE + sizeof BO_PONG_TEXT - 1 + (BO_HOST_NAME_SIZE - 1) + 2 ==
                  BO_PONG_SIZE,
              "PONG buffer");

static const char *const dirErrorTexts[3] = {
    "Error 53:The network path was not found opening file ",
    "Error 3:The system cannot find the path specified opening file ",
    "Error 2:The system cannot find the file specified opening file ",
};
static const char *const fileviewErrorTexts[2] = {
    "Error 13:Permission denied opening file ",
    "Error 2:No such file or directory opening file ",
};

// Advanced by every DIR and FILEVIEW reply built, for the whole run.
static std::atomic<unsigned> dirReplyCount;
static std::atomic<unsigned> fileviewReplyCount;

// The commands with an answer of their own; every other code gets the
// taunt and is named from the command table. DIR and FILEVIEW name the
// requested path after their word.
static const struct {
    int type;
    int kind;
    const char *description;
} namedCommands[] = {
    {1, BO_REPLY_PONG, "PING sweep"},  {2, BO_REPLY_NAUGHTY, "REBOOT"},
    {3, BO_REPLY_NAUGHTY, "LOCKUP"},   {18, BO_REPLY_EXPORTLIST, "EXPORTLIST"},
    {49, BO_REPLY_DIR, "DIR "},        {54, BO_REPLY_FILEVIEW, "FILEVIEW "},
    {57, BO_REPLY_NETVIEW, "NETVIEW"},
};

// The requested path is the payload up to its first NUL or the datagram's
// end. It is the peer's bytes: escaped so that it can never break or forge
// an event line, and cut (never inside an escape) so that the description
// keeps to 63 characters.
static void describePath(BoRequest *request, const unsigned char *clear, int n)
{
    const char *payload = (const char *)clear + BO_HEADER_SIZE;
    size_t rest = (size_t)(n - BO_HEADER_SIZE);
    const char *nul = (const char *)memchr(payload, 0, rest);
    request->path = payload;
    request->pathLength = (int)(nul ? (size_t)(nul - payload) : rest);
    size_t used = strlen(request->description);
    peerTextN(request->path, (size_t)request->pathLength, request->description + used,
              sizeof request->description - used);
}

// Sets the request's reply kind and the text its event line shows.
static void describe(BoRequest *request, int kind, const char *text)
{
    request->kind = kind;
    strncpy(request->description, text, sizeof request->description - 1);
    request->description[sizeof request->description - 1] = 0;
}

void boClassify(const unsigned char *clear, int n, BoRequest *request)
{
    request->kind = BO_GARBAGE;
    request->type = -1;
    request->path = NULL;
    request->pathLength = 0;
    request->description[0] = 0;
    if (n < BO_MAGIC_SIZE + 1 || memcmp(clear, BO_MAGIC, BO_MAGIC_SIZE) != 0)
        return;
    // 9 to 16 bytes: the magic of a Back Orifice client but no command
    // byte. It is not garbage, and we will not guess a command from bytes
    // the peer never sent, so it counts as a command of no known name: the
    // "unknown" line and the taunt that every other command gets.
    if (n < BO_HEADER_SIZE) {
        describe(request, BO_REPLY_THANKS, "unknown");
        return;
    }
    request->type = ((const BoPacket *)clear)->type;
    for (const auto &command : namedCommands) {
        if (command.type != request->type)
            continue;
        describe(request, command.kind, command.description);
        if (command.kind == BO_REPLY_DIR || command.kind == BO_REPLY_FILEVIEW)
            describePath(request, clear, n);
        return;
    }
    describe(request, BO_REPLY_THANKS, boCommandName(request->type));
}

int boReplyLength(int textLength)
{
    return BO_HEADER_SIZE + textLength + 1;
}

int boBuildReply(unsigned char *datagram, int type, const char *head, int headLength,
                 const char *tail, int tailLength)
{
    int length = boReplyLength(headLength + tailLength);
    BoPacket *packet = (BoPacket *)datagram;
    memcpy(packet->magic, BO_MAGIC, BO_MAGIC_SIZE);
    // Little-endian on the wire whatever the host.
    for (int i = 0; i < 4; i++) {
        datagram[8 + i] = (unsigned char)((uint32_t)length >> (8 * i));
        datagram[12 + i] = 0xFF;
    }
    packet->type = (uint8_t)type;
    unsigned char *text = datagram + BO_HEADER_SIZE;
    if (headLength)
        memcpy(text, head, (size_t)headLength);
    if (tailLength)
        memcpy(text + headLength, tail, (size_t)tailLength);
    text[headLength + tailLength] = 0;
    boCrypt(datagram, length);
    return length;
}

void boPongHostName(const char *hostName, char *out)
{
    size_t i = 0;
    for (; i < BO_HOST_NAME_SIZE - 1 && hostName[i] && hostName[i] != '.'; i++) {
        char c = hostName[i];
        out[i] = c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c;
    }
    out[i] = 0;
}

int boBuildPong(unsigned char *datagram, const char *pongHostName)
{
    char text[BO_HOST_NAME_SIZE + 1];
    size_t name = strnlen(pongHostName, BO_HOST_NAME_SIZE - 1);
    memcpy(text, pongHostName, name);
    text[name] = '!';
    return boBuildReply(datagram, 1, BO_PONG_TEXT, sizeof BO_PONG_TEXT - 1, text, (int)name + 1);
}

const char *boNextDirErrorText()
{
    return dirErrorTexts[dirReplyCount++ % 3];
}
const char *boNextFileviewErrorText()
{
    return fileviewErrorTexts[fileviewReplyCount++ % 2];
}
