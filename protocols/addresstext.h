// Network addresses as event lines and records show them: IPv4 as a dotted
// quad, IPv6 in its shortest form ("::1", "2001:db8::7"), an IPv4-mapped
// IPv6 address as the IPv4 address it stands for, so that a peer reaching a
// dual-stack socket over IPv4 reads as it always has. No Windows header:
// also built natively for the fuzzers.
#ifndef LW_ADDRESSTEXT_H
#define LW_ADDRESSTEXT_H

#include <stddef.h>

// Room for the longest text: eight groups, a scope and the NUL.
#define ADDRESS_TEXT_SIZE 64

// Whether sixteen bytes are an IPv4 address mapped into IPv6 (::ffff:a.b.c.d).
int isIpv4Mapped(const unsigned char *bytes);
// Four bytes in network order.
void ipv4AddressText(const unsigned char *bytes, char *text, size_t size);
// Sixteen bytes in network order; a nonzero scope is appended as "%N".
void ipv6AddressText(const unsigned char *bytes, unsigned long scope, char *text, size_t size);
// The other way: a text as the two above write it (an IPv6 scope is
// ignored) into bytes, four of them for IPv4 and sixteen for IPv6. Returns
// 4 or 16, or 0 for a text that is neither.
int parseAddressText(const char *text, unsigned char bytes[16]);

#endif
