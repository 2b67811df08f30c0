// The Base64 decoder for the credentials of HTTP Basic authorization and of
// the mail decoys' SASL exchanges, and the encoder of our NTLM replies. It
// takes what a careless server would: padding is optional and decoding stops
// at the first character outside the alphabet. No Windows header: it is
// also built natively for the fuzzers.
#ifndef LW_BASE64_H
#define LW_BASE64_H

#include <string>

// Decodes the run of alphabet characters at the start of input (after
// leading blanks and tabs) into output and terminates it with a NUL. At most
// capacity bytes are decoded (a multiple of 3; a smaller multiple is used
// otherwise); output must hold capacity + 1 bytes. input is never read past
// its terminating NUL. Returns the number of bytes decoded, which may
// include NULs.
int decodeBase64Bytes(const char *input, char *output, int capacity);

// The bytes in Base64 with padding, as the server side of NTLM sends its
// CHALLENGE.
std::string encodeBase64(const std::string &bytes);

#endif
