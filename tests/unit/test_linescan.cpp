// The cutting of lines out of a connection's buffer, fed in receives of
// chosen sizes: what each read stores and each drain counts, how it ends,
// and exactly which bytes are left for the next one (in the buffer or not
// yet received).
#include "protocols/linescan.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <string.h>
#include <string>
#include <vector>

struct ScanCall {
    int size;          // a read into a line of size bytes; 0: a drain
    int countBefore;   // a drain's count as it starts
    int reportAbove;   // a drain's
    LineScanStep step; // SCAN_RECEIVE: the input ran out first
    std::string text;  // what a read stored
    int countAfter;    // a drain's count as it ends
};

static ScanCall readCall(int size, LineScanStep step, const std::string &text)
{
    return {size, 0, 0, step, text, 0};
}

static ScanCall drainCall(int countBefore, int reportAbove, LineScanStep step, int countAfter)
{
    return {0, countBefore, reportAbove, step, "", countAfter};
}

// What a buffer does with a carriage return: drops it, ends a line at it,
// or keeps it unless a line feed follows.
enum { RETURNS_DROPPED, RETURNS_END, RETURNS_KEPT };

struct ScanCase {
    const char *name;
    int returns; // RETURNS_*
    int nulEnds;
    std::vector<std::string> receives; // what each receive brings, in turn
    std::vector<ScanCall> calls;
    std::string rest; // what the calls must leave unread
};

// As the line reader does: scans, and receives whenever the buffer runs dry.
static LineScanStep scanWithReceives(LineBuffer *buffer, const ScanCall &call, char *line,
                                     int *stored, int *count, int nulEnds,
                                     const std::vector<std::string> &receives, size_t *next)
{
    for (;;) {
        LineScanStep step = call.size ? scanLine(buffer, line, call.size, stored, nulEnds)
                                      : scanDrain(buffer, count, call.reportAbove, nulEnds);
        if (step != SCAN_RECEIVE || *next == receives.size())
            return step;
        const std::string &got = receives[(*next)++];
        memcpy(buffer->data, got.data(), got.size());
        lineBufferReceived(buffer, (int)got.size());
    }
}

TEST(LineScan, ReadsAndDrains)
{
    const std::string x4096(4096, 'x');
    const ScanCase cases[] = {
        // Lines that end at a line feed or a NUL; carriage returns dropped.
        {"exactly size-1 characters before the line feed leave it unread",
         0,
         1,
         {"abc\n"},
         {readCall(4, SCAN_FULL, "abc")},
         "\n"},
        {"one less fits with its line feed", 0, 1, {"ab\nc"}, {readCall(4, SCAN_ENDED, "ab")}, "c"},
        {"carriage returns only", 0, 1, {"\r\r\r\nX"}, {readCall(32, SCAN_ENDED, "")}, "X"},
        {"carriage returns dropped anywhere",
         0,
         1,
         {"a\rb\r\rc\r\n"},
         {readCall(32, SCAN_ENDED, "abc")},
         ""},
        {"carriage returns among a full line's characters are taken, the next is not",
         0,
         1,
         {"a\rb\rc\rd"},
         {readCall(4, SCAN_FULL, "abc")},
         "\rd"},
        {"CR NUL ends a line, NUL ends the next",
         0,
         1,
         {std::string("ab\r\0cd\0ef", 9)},
         {readCall(32, SCAN_ENDED, "ab"), readCall(32, SCAN_ENDED, "cd")},
         "ef"},
        {"NUL then more text up to a line feed",
         0,
         1,
         {std::string("ab\0cd\n", 6)},
         {readCall(32, SCAN_ENDED, "ab"), readCall(8, SCAN_ENDED, "cd")},
         ""},
        {"a Telnet option offer is three characters",
         0,
         1,
         {"\xff\xfb\x18"},
         {readCall(64, SCAN_RECEIVE, "\xff\xfb\x18")},
         ""},
        {"a NUL inside an option ends the line there",
         0,
         1,
         {std::string("\xff\xfa\x18\x00\xff\xf0", 6)},
         {readCall(64, SCAN_ENDED, "\xff\xfa\x18")},
         "\xff\xf0"},
        {"control and high bytes are stored",
         0,
         1,
         {"\x01\x1b\x7f\x80\xfe\n"},
         {readCall(32, SCAN_ENDED, "\x01\x1b\x7f\x80\xfe")},
         ""},
        {"size 1 takes nothing and needs no receive",
         0,
         1,
         {"xyz\n"},
         {readCall(1, SCAN_FULL, "")},
         "xyz\n"},
        {"a line in pieces",
         0,
         1,
         {"he", "l", "lo\r", "\n!"},
         {readCall(32, SCAN_ENDED, "hello")},
         "!"},
        {"a line longer than one receive",
         0,
         1,
         {x4096, "y\nz"},
         {readCall(5000, SCAN_ENDED, x4096 + "y")},
         "z"},
        // Lines that a NUL does not end.
        {"NULs are stored",
         0,
         0,
         {std::string("a\0b\r\n\0\0\n", 8)},
         {readCall(32, SCAN_ENDED, std::string("a\0b", 3)),
          readCall(32, SCAN_ENDED, std::string("\0\0", 2))},
         ""},
        // A carriage return ends a line too, and the line feed or NUL right
        // after it belongs to that line end.
        {"each of CR, CR LF and CR NUL is one line end",
         1,
         1,
         {std::string("user\rpass\r\nnext\r\0last\n", 22)},
         {readCall(32, SCAN_ENDED, "user"), readCall(32, SCAN_ENDED, "pass"),
          readCall(32, SCAN_ENDED, "next"), readCall(32, SCAN_ENDED, "last")},
         ""},
        {"two returns end two lines, two line feeds after one return too",
         1,
         1,
         {"a\r\rb\r\n\nc\n"},
         {readCall(32, SCAN_ENDED, "a"), readCall(32, SCAN_ENDED, ""),
          readCall(32, SCAN_ENDED, "b"), readCall(32, SCAN_ENDED, ""),
          readCall(32, SCAN_ENDED, "c")},
         ""},
        {"the line feed after a return comes in the next receive",
         1,
         1,
         {"ab\r", "\ncd\n"},
         {readCall(32, SCAN_ENDED, "ab"), readCall(32, SCAN_ENDED, "cd")},
         ""},
        {"only the byte right after the return belongs to it",
         1,
         1,
         {"a\rx\n"},
         {readCall(32, SCAN_ENDED, "a"), readCall(32, SCAN_ENDED, "x")},
         ""},
        {"a full line leaves its return to end an empty one",
         1,
         1,
         {"abc\r\nd"},
         {readCall(4, SCAN_FULL, "abc"), readCall(8, SCAN_ENDED, ""),
          readCall(8, SCAN_RECEIVE, "d")},
         ""},
        {"a NUL after a return is no character of a data line",
         1,
         0,
         {std::string("a\r\0b\0\n", 6)},
         {readCall(32, SCAN_ENDED, "a"), readCall(32, SCAN_ENDED, std::string("b\0", 2))},
         ""},
        // A carriage return kept as a character, but for that of CR LF.
        {"lone returns kept, CR LF one line end",
         RETURNS_KEPT,
         0,
         {std::string("USER a\0b\rPASS c\rUSER d\0\r\n\r\r\n\rx\n", 31)},
         {readCall(64, SCAN_ENDED, std::string("USER a\0b\rPASS c\rUSER d\0", 23)),
          readCall(64, SCAN_ENDED, "\r"), readCall(64, SCAN_ENDED, "\rx")},
         ""},
        {"the line feed after a kept return comes in the next receive",
         RETURNS_KEPT,
         0,
         {"ab\r", "\ncd\r", "x\n"},
         {readCall(32, SCAN_ENDED, "ab"), readCall(32, SCAN_ENDED, "cd\rx")},
         ""},
        {"a return that fills the line leaves the byte after it",
         RETURNS_KEPT,
         0,
         {"ab\rcd\n"},
         {readCall(4, SCAN_FULL, "ab\r"), readCall(8, SCAN_ENDED, "cd")},
         ""},
        {"a return held over a receive is a character when no line feed follows",
         RETURNS_KEPT,
         0,
         {"abc\r\nd\r", "e\n"},
         {readCall(4, SCAN_FULL, "abc"), readCall(8, SCAN_ENDED, ""),
          readCall(8, SCAN_ENDED, "d\re")},
         ""},
        {"a drain counts kept returns, not that of CR LF",
         RETURNS_KEPT,
         0,
         {"x\rx\r", "\r", "x\r\nz"},
         {drainCall(0, INT_MAX, SCAN_ENDED, 6)},
         "z"},
        // Over-long lines drained: the count is of the characters a read
        // would have stored.
        {"a drain counts to the line end and stops there",
         0,
         1,
         {"xx\rxx", "x\nnext"},
         {drainCall(5, INT_MAX, SCAN_ENDED, 10)},
         "next"},
        {"a drain stops at a NUL",
         0,
         1,
         {std::string("xy\0z", 4)},
         {drainCall(0, INT_MAX, SCAN_ENDED, 2)},
         "z"},
        {"a data line's drain counts its NULs",
         0,
         0,
         {std::string("x\0y\nz", 5)},
         {drainCall(0, INT_MAX, SCAN_ENDED, 3)},
         "z"},
        {"a full read then the drain of its rest",
         0,
         1,
         {"abcdefg\nnext"},
         {readCall(4, SCAN_FULL, "abc"), drainCall(0, INT_MAX, SCAN_ENDED, 4)},
         "next"},
        {"a drain that ends at a return leaves the line feed after it to no line",
         1,
         1,
         {"abc\r", "\nz\n"},
         {drainCall(0, INT_MAX, SCAN_ENDED, 3), readCall(32, SCAN_ENDED, "z")},
         ""},
        {"the count stops growing at INT_MAX",
         0,
         1,
         {"abcd\nz"},
         {drainCall(INT_MAX - 2, INT_MAX, SCAN_ENDED, INT_MAX)},
         "z"},
        // A line still going on past reportAbove is reported once all that
        // has come is counted, and not while it might yet end.
        {"reported when all that came is counted",
         0,
         1,
         {"xxxxxxxxxx", "yy\nz"},
         {drainCall(0, 5, SCAN_FULL, 10), drainCall(10, INT_MAX, SCAN_ENDED, 12)},
         "z"},
        {"not reported when the line ends within what came",
         0,
         1,
         {"xxxxxxxxxx\nz"},
         {drainCall(0, 5, SCAN_ENDED, 10)},
         "z"},
        {"not reported at the bound itself",
         0,
         1,
         {"xxxxx", "x\n"},
         {drainCall(0, 5, SCAN_ENDED, 6)},
         ""},
        {"a count already above the bound is reported before any receive",
         0,
         1,
         {"abc\n"},
         {drainCall(9, 5, SCAN_FULL, 9)},
         "abc\n"},
    };
    for (const ScanCase &c : cases) {
        SCOPED_TRACE(c.name);
        LineBuffer buffer;
        memset(&buffer, 0x5a, sizeof buffer);
        initLineBuffer(&buffer);
        buffer.returnEnds = c.returns == RETURNS_END;
        buffer.keepReturns = c.returns == RETURNS_KEPT;
        size_t next = 0;
        for (const ScanCall &call : c.calls) {
            std::vector<char> line((size_t)call.size + 16, '#');
            int stored = 0;
            int count = call.countBefore;
            EXPECT_EQ(call.step, scanWithReceives(&buffer, call, line.data(), &stored, &count,
                                                  c.nulEnds, c.receives, &next));
            EXPECT_EQ(call.text, std::string(line.data(), (size_t)stored));
            for (size_t i = (size_t)stored; i < line.size(); i++)
                ASSERT_EQ('#', line[i]) << "nothing written beyond the characters stored";
            EXPECT_EQ(call.countAfter, count);
        }
        std::string rest(buffer.data + buffer.start, (size_t)(buffer.end - buffer.start));
        while (next < c.receives.size())
            rest += c.receives[next++];
        EXPECT_EQ(c.rest, rest);
    }
}
