// Text that a peer sent us, made safe for an event line: control bytes and
// DEL become \xNN so that nobody can break or forge a line of the log.
// No Windows header: also built natively for the fuzzers.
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
