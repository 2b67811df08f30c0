// What the Back Orifice decoy makes of a deciphered datagram and what it
// answers: classification, the description for the event line, the reply
// texts and the bytes of each enciphered reply datagram. No Windows header:
// also built natively for the fuzzer.
#ifndef LW_BOREPLIES_H
#define LW_BOREPLIES_H

#include <stdint.h>

#define BO_BUFFER_SIZE 4096
#define BO_DESCRIPTION_SIZE 64
#define BO_HOST_NAME_SIZE 64
// The longest PONG: the header, the fixed text, a 63-character host name,
// the '!' and the NUL.
#define BO_PONG_SIZE 95
// The NETVIEW listing, the longest of the fixed texts.
#define BO_NETVIEW_LENGTH 374

// The answer a request gets; BO_GARBAGE gets none and a line of its own.
enum BoReplyKind {
    BO_GARBAGE,
    BO_REPLY_PONG,
    BO_REPLY_NAUGHTY,
    BO_REPLY_EXPORTLIST,
    BO_REPLY_DIR,
    BO_REPLY_FILEVIEW,
    BO_REPLY_NETVIEW,
    BO_REPLY_THANKS,
};

struct BoRequest {
    int kind;         // a BoReplyKind
    int type;         // the type byte, or -1 when the datagram ends before it
    const char *path; // DIR and FILEVIEW: the requested path, inside the datagram
    int pathLength;   // its bytes; no NUL follows it necessarily
    char description[BO_DESCRIPTION_SIZE]; // at most 63 characters, peer text escaped
};

extern const char BO_PONG_TEXT[];       // "  !PONG!1.20!"
extern const char BO_NETVIEW_TEXT[];    // BO_NETVIEW_LENGTH characters, the longest
extern const char BO_EXPORTLIST_TEXT[]; // 44 characters
extern const char BO_NAUGHTY_TEXT[];    // 39 characters
extern const char BO_THANKS_TEXT[];     // 78 characters

// Classifies the n deciphered bytes at clear; reads none beyond them.
void boClassify(const unsigned char *clear, int n, BoRequest *request);

// The length of a reply datagram whose payload text has textLength bytes.
int boReplyLength(int textLength);
// Lays out a reply of the given type whose payload is head then tail, then
// one NUL, and enciphers it. datagram holds boReplyLength(headLength +
// tailLength) bytes; returns that length.
int boBuildReply(unsigned char *datagram, int type, const char *head, int headLength,
                 const char *tail, int tailLength);

// The host name as a PONG carries it: cut at its first '.', upper-cased.
// hostName is NUL-terminated; out holds BO_HOST_NAME_SIZE bytes.
void boPongHostName(const char *hostName, char *out);
// Builds the PONG for a host name already made by boPongHostName (at most
// 63 characters) into datagram (BO_PONG_SIZE bytes); returns its length.
int boBuildPong(unsigned char *datagram, const char *pongHostName);

// The error text of the next DIR or FILEVIEW reply; advances its counter.
const char *boNextDirErrorText();
const char *boNextFileviewErrorText();

#endif
