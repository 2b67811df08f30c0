// The SSH decoy's packet reader and message parsers on arbitrary bytes:
// the input is fed in pieces to a reader with a stand-in stream cipher and
// MAC (or none), every payload it gives is within the bounds and is handed
// to every parser; a KEXINIT that parses builds back to the same lists.
#include "protocols/sshwire.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

static int xorCrypt(void *context, unsigned char *bytes, size_t size)
{
    unsigned char *next = (unsigned char *)context;
    for (size_t i = 0; i < size; i++)
        bytes[i] ^= (*next)++;
    return 1;
}

// A MAC that is the packet's first bytes: the fuzzer can meet it, so the
// paths past the MAC are reached too.
static int echoSign(void *, unsigned long, const unsigned char *bytes, size_t size,
                    unsigned char *out)
{
    for (int i = 0; i < 8; i++)
        out[i] = i < (int)size ? bytes[i] : 0;
    return 1;
}

static void parseAll(const std::string &payload)
{
    const unsigned char *p = (const unsigned char *)payload.data();
    SshKexInit kex;
    if (sshParseKexInit(p, payload.size(), &kex)) {
        const char *lists[KEX_LIST_COUNT];
        for (int i = 0; i < KEX_LIST_COUNT; i++) {
            if (kex.lists[i].find('\0') != std::string::npos)
                return;
            lists[i] = kex.lists[i].c_str();
        }
        std::string rebuilt;
        SshKexInit again;
        sshBuildKexInit(&rebuilt, p + 1, lists);
        if (!sshParseKexInit((const unsigned char *)rebuilt.data(), rebuilt.size(), &again))
            abort();
        for (int i = 0; i < KEX_LIST_COUNT; i++)
            if (again.lists[i] != kex.lists[i])
                abort();
        std::string hassh = sshHasshText(&kex);
        const char *const ours[] = {"aes128-ctr", "curve25519-sha256", NULL};
        int chosen = sshChoose(kex.lists[KEX_CIPHERS_IN], ours);
        if (chosen >= 0 && !sshListHas(kex.lists[KEX_CIPHERS_IN], ours[chosen]))
            abort();
    }
    SshAuthRequest request;
    if (sshParseAuthRequest(p, payload.size(), &request) && request.method == "publickey")
        sshKeyBlobType(request.keyBlob);
    std::vector<std::string> answers;
    sshParseInfoResponse(p, payload.size(), &answers);
    std::string service;
    sshParseServiceRequest(p, payload.size(), &service);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    // The first byte picks the reader's keys and the piece size.
    int keyed = data[0] & 1;
    size_t piece = 1 + (data[0] >> 1);
    data++;
    size--;
    unsigned char next = 0;
    SshReader reader;
    if (keyed) {
        reader.cipher = {xorCrypt, &next, 16};
        reader.mac = {echoSign, NULL, 8};
    }
    size_t fed = 0;
    for (;;) {
        std::string payload;
        size_t wanted = 0;
        int result = sshNextPacket(&reader, &payload, &wanted, NULL);
        if (result == SSH_PACKET_BAD)
            break;
        if (result == SSH_PACKET_DONE) {
            if (payload.empty() || payload.size() > SSH_PACKET_LIMIT)
                abort();
            parseAll(payload);
            continue;
        }
        if (wanted == 0 || wanted > SSH_PACKET_LIMIT || fed == size)
            break;
        size_t n = size - fed < piece ? size - fed : piece;
        reader.input.append((const char *)data + fed, n);
        fed += n;
    }
    // The parsers on the bytes themselves, as a payload.
    parseAll(std::string((const char *)data, size));
    size_t lineSize;
    std::string version;
    if (sshVersionLine((const char *)data, size, &lineSize, &version) == SSH_LINE_DONE &&
        (lineSize > size || lineSize > SSH_VERSION_LINE_LIMIT || version.size() >= lineSize))
        abort();
    return 0;
}
