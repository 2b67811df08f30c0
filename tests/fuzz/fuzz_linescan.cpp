// The line scan on arbitrary bytes, received in pieces of arbitrary sizes,
// in every mode, by reads of any size and drains of any bound, mixed as the
// decoys mix them. Each scan is checked against what it took from the
// buffer: every byte taken is stored (or counted), dropped as a carriage
// return or as the follower of a return, or is the line's end, which is the
// last byte taken and only then; nothing is written past the line's room.
//
// Input: a flags byte (1: a carriage return ends a line, 2: a NUL does, 4
// without 1: a carriage return that no line feed follows is kept), the
// number k of control bytes, k control bytes that choose the sizes of the
// receives, the reads and the drains in turn, then the peer's bytes.
#include "protocols/linescan.h"

#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <string>

struct Fuzz {
    const uint8_t *control;
    size_t controlSize, nextControl;
    const uint8_t *stream;
    size_t streamSize;
    size_t received; // the bytes of the stream given to the buffer so far
    size_t dataAt;   // the stream's offset of the buffer's first byte
    int nulEnds;
    LineBuffer buffer;
};

static unsigned nextControl(Fuzz *f)
{
    if (f->controlSize == 0)
        return 0;
    unsigned c = f->control[f->nextControl];
    f->nextControl = (f->nextControl + 1) % f->controlSize;
    return c;
}

// Whether byte ends a line in this mode (unless it follows a return).
static int isLineEnd(const Fuzz *f, uint8_t byte)
{
    return byte == '\n' || (byte == 0 && f->nulEnds) || (byte == '\r' && f->buffer.returnEnds);
}

// Checks one scan, from the buffer's state before it (start, afterReturn)
// and what it stored or counted (stored characters of line, or count grown
// from countBefore).
static void checkScan(const Fuzz *f, LineScanStep step, int startBefore, int afterReturnBefore,
                      const char *stored, int storedLength, long long countBefore, int count,
                      int isDrain)
{
    const LineBuffer *b = &f->buffer;
    if (b->start < startBefore || b->start > b->end || b->end > LINE_READER_SIZE)
        abort();
    // The scan reads the buffer and never writes it.
    if (memcmp(b->data, f->stream + f->dataAt, (size_t)b->end) != 0)
        abort();
    const uint8_t *taken = (const uint8_t *)b->data + startBefore;
    int takenLength = b->start - startBefore;

    if (takenLength == 0) {
        if (step == SCAN_ENDED || b->afterReturn != afterReturnBefore)
            abort();
    } else {
        int last = taken[takenLength - 1];
        if (b->afterReturn != (step == SCAN_ENDED && last == '\r'))
            abort();
    }
    if (step == SCAN_RECEIVE && b->start != b->end)
        abort();

    int from = 0, to = takenLength;
    if (afterReturnBefore && to > 0 && (taken[0] == '\n' || taken[0] == 0))
        from = 1;
    if (step == SCAN_ENDED) {
        if (to <= from || !isLineEnd(f, taken[to - 1]))
            abort();
        to--;
    }
    long long expected = 0;
    for (int i = from; i < to; i++) {
        if (isLineEnd(f, taken[i]))
            abort();
        if (taken[i] == '\r')
            continue;
        if (!isDrain && (expected >= storedLength || stored[expected] != (char)taken[i]))
            abort();
        expected++;
    }
    if (isDrain) {
        long long total = countBefore + expected;
        if (count != (total > INT_MAX ? INT_MAX : total))
            abort();
    } else if (expected != storedLength) {
        abort();
    }
}

// The same for a buffer that keeps carriage returns: the bytes a scan dealt
// with are a return held from the scan before (heldBefore) and those it
// took; a return not followed by a line feed is stored, that of CR LF is
// part of the line end, and one at the end is held when its next byte has
// not come.
static void checkKeptScan(const Fuzz *f, LineScanStep step, int startBefore, int heldBefore,
                          const char *stored, int storedLength, long long countBefore, int count,
                          int isDrain)
{
    const LineBuffer *b = &f->buffer;
    if (b->start < startBefore || b->start > b->end || b->end > LINE_READER_SIZE)
        abort();
    if (memcmp(b->data, f->stream + f->dataAt, (size_t)b->end) != 0 || b->afterReturn)
        abort();
    if (step == SCAN_RECEIVE && b->start != b->end)
        abort();
    std::string seq(heldBefore ? "\r" : "");
    seq.append(b->data + startBefore, (size_t)(b->start - startBefore));
    size_t to = seq.size();
    if (step == SCAN_ENDED) {
        if (to == 0 || b->heldReturn || !(seq[to - 1] == '\n' || (seq[to - 1] == 0 && f->nulEnds)))
            abort();
        to--;
    } else if (b->heldReturn) {
        if (to == 0 || seq[to - 1] != '\r')
            abort();
        to--;
    }
    std::string expected;
    for (size_t i = 0; i < to; i++) {
        char c = seq[i];
        if (c == '\n' || (c == 0 && f->nulEnds))
            abort();
        if (c == '\r' && i + 1 < seq.size() && seq[i + 1] == '\n') {
            if (step != SCAN_ENDED || i + 2 != seq.size())
                abort();
            continue;
        }
        // A return released without its next byte taken: that byte is no
        // line feed and stays buffered, and the line is full.
        if (c == '\r' && i + 1 == seq.size() &&
            (step != SCAN_FULL || b->start == b->end || b->data[b->start] == '\n'))
            abort();
        expected.push_back(c);
    }
    if (isDrain) {
        long long total = countBefore + (long long)expected.size();
        if (count != (total > INT_MAX ? INT_MAX : total))
            abort();
    } else if (expected != std::string(stored, (size_t)storedLength)) {
        abort();
    }
}

// As the line reader does, when the scan asks for more: the next piece of
// the stream, of a size the control bytes choose. 0 once it has all come.
static int receive(Fuzz *f)
{
    if (f->received == f->streamSize)
        return 0;
    unsigned c = nextControl(f);
    size_t size = c >= 0xf0 ? (size_t)(c - 0xef) * 512 : 1 + c % 64;
    if (size > LINE_READER_SIZE)
        size = LINE_READER_SIZE;
    if (size > f->streamSize - f->received)
        size = f->streamSize - f->received;
    f->dataAt = f->received;
    memcpy(f->buffer.data, f->stream + f->received, size);
    f->received += size;
    lineBufferReceived(&f->buffer, (int)size);
    return 1;
}

// A read into a line of size bytes, exactly as large as that.
static void readOne(Fuzz *f, int size)
{
    char *line = (char *)malloc((size_t)size);
    int stored = 0;
    for (;;) {
        int startBefore = f->buffer.start, afterReturnBefore = f->buffer.afterReturn;
        int heldBefore = f->buffer.heldReturn;
        int storedBefore = stored;
        LineScanStep step = scanLine(&f->buffer, line, size, &stored, f->nulEnds);
        if (stored > size - 1 || (step == SCAN_FULL) != (stored == size - 1))
            abort();
        if (f->buffer.keepReturns)
            checkKeptScan(f, step, startBefore, heldBefore, line + storedBefore,
                          stored - storedBefore, 0, 0, 0);
        else
            checkScan(f, step, startBefore, afterReturnBefore, line + storedBefore,
                      stored - storedBefore, 0, 0, 0);
        if (step != SCAN_RECEIVE || !receive(f))
            break;
    }
    free(line);
}

static void drainOne(Fuzz *f, int count, int reportAbove)
{
    for (;;) {
        int startBefore = f->buffer.start, afterReturnBefore = f->buffer.afterReturn;
        int heldBefore = f->buffer.heldReturn;
        int countBefore = count;
        LineScanStep step = scanDrain(&f->buffer, &count, reportAbove, f->nulEnds);
        if (step == SCAN_FULL && (f->buffer.start != f->buffer.end || count <= reportAbove))
            abort();
        if (step == SCAN_RECEIVE && count > reportAbove)
            abort();
        if (f->buffer.keepReturns)
            checkKeptScan(f, step, startBefore, heldBefore, NULL, 0, countBefore, count, 1);
        else
            checkScan(f, step, startBefore, afterReturnBefore, NULL, 0, countBefore, count, 1);
        if (step != SCAN_RECEIVE || !receive(f))
            break;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    static Fuzz f;
    f.nulEnds = (data[0] & 2) != 0;
    f.controlSize = data[1] < size - 2 ? data[1] : size - 2;
    f.control = data + 2;
    f.nextControl = 0;
    f.stream = data + 2 + f.controlSize;
    f.streamSize = size - 2 - f.controlSize;
    f.received = f.dataAt = 0;
    memset(&f.buffer, 0xa5, sizeof f.buffer);
    initLineBuffer(&f.buffer);
    if (f.buffer.start != 0 || f.buffer.end != 0 || f.buffer.afterReturn != 0)
        abort();
    f.buffer.returnEnds = (data[0] & 1) != 0;
    f.buffer.keepReturns = (data[0] & 5) == 4;

    // Every call either takes a byte or runs into the end of the stream or
    // a bound; the limit only ends calls that would take nothing more.
    for (size_t calls = 0; calls < 2 * f.streamSize + 8; calls++) {
        if (f.received == f.streamSize && f.buffer.start == f.buffer.end)
            break;
        unsigned op = nextControl(&f);
        if (op & 1) {
            unsigned r = nextControl(&f);
            int reportAbove = r == 0xff ? INT_MAX : (int)r * 16;
            int count = op & 2 ? INT_MAX - (int)(nextControl(&f) % 8) : (int)nextControl(&f);
            drainOne(&f, count, reportAbove);
        } else {
            int lineSize = 1 + (int)(nextControl(&f) | (op & 0x30) << 4);
            if (op & 0x40)
                lineSize += LINE_READER_SIZE;
            readOne(&f, lineSize);
        }
    }
    return 0;
}
