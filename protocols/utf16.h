// Texts in the UTF-16LE (UCS-2) units of Windows' wire formats, to and from
// the UTF-8 and ASCII the program keeps. No Windows header: also built
// natively.
#ifndef LW_UTF16_H
#define LW_UTF16_H

#include <stddef.h>
#include <string>

// count units (2 * count bytes) as UTF-8; a lone surrogate keeps its three
// bytes.
void appendUtf8FromUtf16(std::string *out, const unsigned char *units, size_t count);
// Each byte of text as one unit: ASCII, or Latin-1, widened.
void appendUtf16FromBytes(std::string *out, const char *text, size_t length);

#endif
