// The Back Orifice datagram path as the receive loop runs it: decipher,
// classify, describe and build the reply, on a buffer exactly as long as the
// datagram so that any read beyond it is caught.
#include "backorifice/bocodec.h"
#include "backorifice/boreplies.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

static void check(bool condition)
{
    if (!condition)
        abort();
}

// Every reply must decipher to the magic, carry its own length and end in
// its one NUL.
static void checkReply(unsigned char *datagram, int length)
{
    boCrypt(datagram, length);
    check(memcmp(datagram, BO_MAGIC, BO_MAGIC_SIZE) == 0);
    uint32_t field = (uint32_t)datagram[8] | (uint32_t)datagram[9] << 8 |
                     (uint32_t)datagram[10] << 16 | (uint32_t)datagram[11] << 24;
    check(field == (uint32_t)length);
    check(datagram[length - 1] == 0);
}

static void buildText(int type, const char *head, const char *tail, int tailLength)
{
    int headLength = (int)strlen(head);
    int length = boReplyLength(headLength + tailLength);
    unsigned char *datagram = (unsigned char *)malloc((size_t)length);
    check(boBuildReply(datagram, type, head, headLength, tail, tailLength) == length);
    checkReply(datagram, length);
    free(datagram);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > BO_BUFFER_SIZE)
        return 0; // the receive never hands over more
    int n = (int)size;
    // Enciphered input reaches the interesting paths only by luck; half the
    // inputs are taken as clear text and enciphered first, as a client would.
    unsigned char *datagram = (unsigned char *)malloc(size ? size : 1);
    if (size)
        memcpy(datagram, data, size);
    if (size && (data[0] & 1)) {
        if (size >= BO_MAGIC_SIZE)
            memcpy(datagram, BO_MAGIC, BO_MAGIC_SIZE);
        boCrypt(datagram, n);
    }
    boCrypt(datagram, n);

    BoRequest request;
    boClassify(datagram, n, &request);
    check(strlen(request.description) <= 63);
    for (const unsigned char *p = (const unsigned char *)request.description; *p; p++)
        check(*p >= 0x20 && *p != 0x7f && !(*p >= 0x80 && *p <= 0x9f));
    if (request.kind != BO_GARBAGE) {
        check(request.description[0] != 0);
        check(request.pathLength >= 0 && request.pathLength <= n);
    }
    switch (request.kind) {
    case BO_REPLY_PONG: {
        // A host name from the input, as gethostname might give any bytes.
        char host[BO_HOST_NAME_SIZE];
        size_t h = size < sizeof host - 1 ? size : sizeof host - 1;
        memcpy(host, data, h);
        host[h] = 0;
        char name[BO_HOST_NAME_SIZE];
        boPongHostName(host, name);
        unsigned char pong[BO_PONG_SIZE];
        int length = boBuildPong(pong, name);
        check(length == 32 + (int)strlen(name) && length <= BO_PONG_SIZE);
        checkReply(pong, length);
        check(pong[16] == 1);
        break;
    }
    case BO_REPLY_DIR:
        buildText(0, boNextDirErrorText(), request.path, request.pathLength);
        break;
    case BO_REPLY_FILEVIEW:
        buildText(0, boNextFileviewErrorText(), request.path, request.pathLength);
        break;
    case BO_REPLY_NETVIEW:
        buildText(0, BO_NETVIEW_TEXT, NULL, 0);
        break;
    case BO_REPLY_EXPORTLIST:
        buildText(0, BO_EXPORTLIST_TEXT, NULL, 0);
        break;
    case BO_REPLY_NAUGHTY:
        buildText(0, BO_NAUGHTY_TEXT, NULL, 0);
        break;
    case BO_REPLY_THANKS:
        buildText(0, BO_THANKS_TEXT, NULL, 0);
        break;
    default:
        break;
    }
    free(datagram);
    return 0;
}
