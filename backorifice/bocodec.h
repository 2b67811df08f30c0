// The Back Orifice wire layer: datagram layout, keystream cipher and the
// table of command names. No Windows header: also built natively.
#ifndef LW_BOCODEC_H
#define LW_BOCODEC_H

#include <stdint.h>

#define BO_MAGIC "*!*QWTY?"
#define BO_MAGIC_SIZE 8
#define BO_HEADER_SIZE 17
#define BO_SEED 31337u

#pragma pack(push, 1)
struct BoPacket {
    char magic[BO_MAGIC_SIZE];
    uint32_t length; // whole datagram, little-endian
    uint32_t packetId;
    uint8_t type;
    char payload[1];
};
#pragma pack(pop)

struct BoCommand {
    int code;
    const char *name;
};

extern const BoCommand boCommandTable[57]; // 56 rows and the end marker
void boCrypt(void *data, int length);
const char *boCommandName(int code);

#endif
