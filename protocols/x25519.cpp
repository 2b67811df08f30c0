// X25519 over GF(2^255 - 19): a field element is sixteen signed 64-bit
// limbs of 16 bits each (value = sum of limb[i] * 2^(16 i)), so that sums,
// differences and products need no care until a carry folds them back;
// 2^256 is 38 modulo the prime, which is how a carry out of the top limb
// comes round to the bottom. Every step is the same whatever the secret.
#include "protocols/x25519.h"

#include <string.h>

typedef long long Field[16];

// Brings every limb back to 16 bits, folding the top one's carry round.
static void carry(Field a)
{
    for (int i = 0; i < 16; i++) {
        long long c = a[i] >> 16; // floor, also for a negative limb
        a[i] -= c * 65536;
        if (i < 15)
            a[i + 1] += c;
        else
            a[0] += 38 * c;
    }
}

static void add(Field out, const Field a, const Field b)
{
    for (int i = 0; i < 16; i++)
        out[i] = a[i] + b[i];
}

static void sub(Field out, const Field a, const Field b)
{
    for (int i = 0; i < 16; i++)
        out[i] = a[i] - b[i];
}

static void mul(Field out, const Field a, const Field b)
{
    long long t[31] = {0};
    for (int i = 0; i < 16; i++)
        for (int j = 0; j < 16; j++)
            t[i + j] += a[i] * b[j];
    for (int i = 0; i < 15; i++)
        t[i] += 38 * t[i + 16];
    for (int i = 0; i < 16; i++)
        out[i] = t[i];
    carry(out);
    carry(out);
}

static void square(Field out, const Field a)
{
    mul(out, a, a);
}

// Swaps a and b when bit is 1, without a branch on it.
static void swapIf(Field a, Field b, long long bit)
{
    long long mask = -bit;
    for (int i = 0; i < 16; i++) {
        long long t = mask & (a[i] ^ b[i]);
        a[i] ^= t;
        b[i] ^= t;
    }
}

// a^(p - 2) = 1/a: p - 2 is 2^255 - 21, every bit set from 254 down but
// bits 4 and 2.
static void invert(Field out, const Field a)
{
    Field c;
    memcpy(c, a, sizeof c);
    for (int bit = 253; bit >= 0; bit--) {
        square(c, c);
        if (bit != 2 && bit != 4)
            mul(c, c, a);
    }
    memcpy(out, c, sizeof c);
}

// A field element from its 32 little-endian bytes, the top bit dropped.
static void unpack(Field out, const unsigned char in[32])
{
    for (int i = 0; i < 16; i++)
        out[i] = in[2 * i] | (long long)in[2 * i + 1] << 8;
    out[15] &= 0x7fff;
}

// The canonical bytes: the value brought below p by taking p away while it
// does not go negative (at most twice after the carries).
static void pack(unsigned char out[32], const Field a)
{
    Field t, m;
    memcpy(t, a, sizeof t);
    carry(t);
    carry(t);
    carry(t);
    for (int round = 0; round < 2; round++) {
        m[0] = t[0] - 0xffed;
        for (int i = 1; i < 15; i++) {
            m[i] = t[i] - 0xffff - ((m[i - 1] >> 16) & 1);
            m[i - 1] &= 0xffff;
        }
        m[15] = t[15] - 0x7fff - ((m[14] >> 16) & 1);
        long long borrow = (m[15] >> 16) & 1;
        m[14] &= 0xffff;
        swapIf(t, m, 1 - borrow);
    }
    for (int i = 0; i < 16; i++) {
        out[2 * i] = (unsigned char)(t[i] & 0xff);
        out[2 * i + 1] = (unsigned char)((t[i] >> 8) & 0xff);
    }
}

void x25519(unsigned char out[X25519_SIZE], const unsigned char scalar[X25519_SIZE],
            const unsigned char u[X25519_SIZE])
{
    unsigned char k[32];
    memcpy(k, scalar, sizeof k);
    k[0] &= 248;
    k[31] &= 127;
    k[31] |= 64;
    static const Field A24 = {0xdb41, 1}; // (486662 - 2) / 4 = 121665
    Field x1, x2 = {1}, z2 = {0}, x3, z3 = {1};
    unpack(x1, u);
    memcpy(x3, x1, sizeof x3);
    long long swap = 0;
    for (int t = 254; t >= 0; t--) {
        long long bit = (k[t >> 3] >> (t & 7)) & 1;
        swap ^= bit;
        swapIf(x2, x3, swap);
        swapIf(z2, z3, swap);
        swap = bit;
        Field a, aa, b, bb, e, c, d, da, cb, s;
        add(a, x2, z2);
        square(aa, a);
        sub(b, x2, z2);
        square(bb, b);
        sub(e, aa, bb);
        add(c, x3, z3);
        sub(d, x3, z3);
        mul(da, d, a);
        mul(cb, c, b);
        add(s, da, cb);
        square(x3, s);
        sub(s, da, cb);
        square(s, s);
        mul(z3, x1, s);
        mul(x2, aa, bb);
        mul(s, A24, e);
        add(s, aa, s);
        mul(z2, e, s);
    }
    swapIf(x2, x3, swap);
    swapIf(z2, z3, swap);
    invert(z2, z2);
    mul(x2, x2, z2);
    pack(out, x2);
    memset(k, 0, sizeof k);
}

void x25519Public(unsigned char out[X25519_SIZE], const unsigned char scalar[X25519_SIZE])
{
    static const unsigned char BASE[X25519_SIZE] = {9};
    x25519(out, scalar, BASE);
}
