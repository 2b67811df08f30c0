// The cutting of lines out of what a connection has received, apart from
// its socket: where a line ends, which bytes it keeps, what stays buffered
// for the next line and how an over-long line is counted. No Windows
// header: it is also built natively for the unit tests and the fuzzers.
#ifndef LW_LINESCAN_H
#define LW_LINESCAN_H

// What one connection has received and not yet handed out: each receive
// takes whatever has arrived, and lines are cut from here. One per
// connection, for all its phases, so no byte is lost between them.
#define LINE_READER_SIZE 4096
struct LineBuffer {
    int start, end;  // the bytes not yet handed out are data[start] to data[end - 1]
    int returnEnds;  // a carriage return ends a line too (see below)
    int afterReturn; // the last line ended at a carriage return
    int keepReturns; // a carriage return that no line feed follows is a character (see below)
    int heldReturn;  // a carriage return taken whose line feed may follow
    char data[LINE_READER_SIZE];
};

// An empty buffer that cuts lines as described below; one whose returnEnds
// is then set ends a line at a carriage return as well, as a terminal in
// binary mode sends it, and takes a line feed or NUL right after that
// return as part of the same line end. One whose keepReturns is set instead
// (with returnEnds clear) drops only the carriage return of a CR LF line end
// and keeps every other one as the character it is.
void initLineBuffer(LineBuffer *buffer);

// For an empty buffer: got bytes (1 to LINE_READER_SIZE) have just been
// received into data.
void lineBufferReceived(LineBuffer *buffer, int got);

// What a scan of the buffered bytes found, and so what its caller does next.
enum LineScanStep {
    SCAN_ENDED,  // the line's end was found and taken from the buffer
    SCAN_FULL,   // the line stops here for now and goes on in what follows
    SCAN_RECEIVE // the buffer is empty: more is needed from the peer
};

// Takes the buffered bytes of the line into line, which already holds
// *stored characters and has room for size - 1 of them (size at least 1),
// updating *stored; line is not terminated. A line ends at a line feed, or
// at a NUL when nulEnds is set (without it a NUL is stored like any other
// character); the end is taken from the buffer and not stored. Carriage
// returns are dropped wherever they are, unless the buffer keeps them.
// SCAN_FULL once the line holds
// size - 1 characters without its end: the byte after the last one stored
// stays buffered.
LineScanStep scanLine(LineBuffer *buffer, char *line, int size, int *stored, int nulEnds);

// Takes the buffered bytes of an over-long line up to its end, adding the
// characters that scanLine would have stored to *count, which stops growing
// at INT_MAX. SCAN_FULL when the buffer has run empty without the line's end
// and *count is above reportAbove, so that the line can be reported while
// the peer is still sending it.
LineScanStep scanDrain(LineBuffer *buffer, int *count, int reportAbove, int nulEnds);

#endif
