// Fixed-size numbers in the binary decoys' wire formats, read from bytes
// and appended to a message, in either byte order, and bytes as hex. No Windows header: also
// built natively for the fuzzers.
#ifndef LW_WIREBYTES_H
#define LW_WIREBYTES_H

#include <string>

static inline unsigned readBig16(const unsigned char *p)
{
    return (unsigned)p[0] << 8 | p[1];
}
static inline unsigned readLittle16(const unsigned char *p)
{
    return p[0] | (unsigned)p[1] << 8;
}
static inline unsigned long readLittle32(const unsigned char *p)
{
    return p[0] | (unsigned long)p[1] << 8 | (unsigned long)p[2] << 16 | (unsigned long)p[3] << 24;
}

static inline void putBig16(std::string *out, unsigned v)
{
    out->push_back((char)(v >> 8));
    out->push_back((char)v);
}
static inline void putBig32(std::string *out, unsigned long v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out->push_back((char)(v >> shift));
}
static inline void putLittle16(std::string *out, unsigned v)
{
    out->push_back((char)v);
    out->push_back((char)(v >> 8));
}
static inline void putLittle32(std::string *out, unsigned long v)
{
    putLittle16(out, (unsigned)(v & 0xFFFF));
    putLittle16(out, (unsigned)(v >> 16));
}

// Bytes as small hex digits.
static inline std::string hexText(const unsigned char *bytes, size_t size)
{
    static const char digit[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; i++) {
        out.push_back(digit[bytes[i] >> 4]);
        out.push_back(digit[bytes[i] & 15]);
    }
    return out;
}

#endif
