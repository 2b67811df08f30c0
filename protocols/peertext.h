// Text that a peer sent us, made safe and unambiguous for an event line:
// control bytes (C0, DEL and the C1 range 0x80-0x9F, where the ANSI code page
// has gaps) and the backslash itself become \xNN, so that nobody can break or
// forge a line of the log, and an escape in a line always stands for one byte
// the peer sent. No Windows header: also built natively for the fuzzers.
#ifndef LW_PEERTEXT_H
#define LW_PEERTEXT_H

#include <stddef.h>

// Escapes the NUL-terminated text into out (outSize bytes, always
// terminated; a cut never splits an escape) and returns out.
char *peerText(const char *text, char *out, size_t outSize);
// The same for len bytes that need not be terminated.
char *peerTextN(const char *text, size_t len, char *out, size_t outSize);

// Room for an escaped copy of a text of n bytes.
#define PEER_TEXT_SIZE(n) ((n) * 4 + 1)

#endif
