// UTF-16LE units to UTF-8 and bytes to units.
#include "protocols/utf16.h"
#include "protocols/wirebytes.h"

void appendUtf8FromUtf16(std::string *out, const unsigned char *units, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        unsigned long c = readLittle16(units + 2 * i);
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < count) {
            unsigned long low = readLittle16(units + 2 * (i + 1));
            if (low >= 0xDC00 && low < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i++;
            }
        }
        if (c < 0x80) {
            out->push_back((char)c);
        } else if (c < 0x800) {
            out->push_back((char)(0xC0 | c >> 6));
            out->push_back((char)(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out->push_back((char)(0xE0 | c >> 12));
            out->push_back((char)(0x80 | (c >> 6 & 0x3F)));
            out->push_back((char)(0x80 | (c & 0x3F)));
        } else {
            out->push_back((char)(0xF0 | c >> 18));
            out->push_back((char)(0x80 | (c >> 12 & 0x3F)));
            out->push_back((char)(0x80 | (c >> 6 & 0x3F)));
            out->push_back((char)(0x80 | (c & 0x3F)));
        }
    }
}

void appendUtf16FromBytes(std::string *out, const char *text, size_t length)
{
    for (size_t i = 0; i < length; i++) {
        out->push_back(text[i]);
        out->push_back(0);
    }
}
