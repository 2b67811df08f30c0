// The SSH decoy's portable wire: X25519 against its published vectors, the
// version line, the data types, the binary packet layer's bounds and checks
// (with a stand-in cipher and MAC, so that the order of the checks shows),
// the KEXINIT and its HASSH text, and the authentication requests.
#include "protocols/sshwire.h"
#include "protocols/x25519.h"

#include "protocols/rfb.h"
#include "tests/unit/unhex.h"

#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <vector>

static const unsigned char *u8(const std::string &s)
{
    return (const unsigned char *)s.data();
}

TEST(X25519, PublishedVectors)
{
    struct Case {
        const char *scalar, *u, *out;
    } cases[] = {
        {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
         "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
         "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
        {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
         "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
         "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
        // The Diffie-Hellman example: each side's public value, then the
        // secret both reach.
        {"77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
         "0900000000000000000000000000000000000000000000000000000000000000",
         "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"},
        {"5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
         "0900000000000000000000000000000000000000000000000000000000000000",
         "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"},
        {"77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
         "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f",
         "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"},
        {"5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
         "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a",
         "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"},
    };
    for (const Case &c : cases) {
        unsigned char out[X25519_SIZE];
        x25519(out, u8(unhex(c.scalar)), u8(unhex(c.u)));
        EXPECT_EQ(c.out, hexText((const unsigned char *)out, sizeof out)) << c.scalar;
    }
    unsigned char pub[X25519_SIZE];
    x25519Public(pub, u8(unhex(cases[2].scalar)));
    EXPECT_EQ(cases[2].out, hexText((const unsigned char *)pub, sizeof pub));
}

TEST(X25519, IteratedVectors)
{
    // k and u start as 9; each round k becomes X25519(k, u) and u the old k.
    // The thousand rounds take minutes in the sanitizers' unoptimised build,
    // which checks the first; the program's own build checks them all.
#ifdef LW_NATIVE
    const int rounds = 1;
#else
    const int rounds = 1000;
#endif
    unsigned char k[32] = {9}, u[32] = {9}, out[32];
    for (int round = 1; round <= rounds; round++) {
        x25519(out, k, u);
        memcpy(u, k, 32);
        memcpy(k, out, 32);
        if (round == 1) {
            EXPECT_EQ("422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079",
                      hexText((const unsigned char *)k, 32));
        }
    }
    if (rounds == 1000) {
        EXPECT_EQ("684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51",
                  hexText((const unsigned char *)k, 32));
    }
}

TEST(X25519, SmallOrderPointGivesZero)
{
    // The decoy refuses a client value whose shared secret is all zero.
    unsigned char out[32], scalar[32];
    memset(scalar, 0x42, sizeof scalar);
    unsigned char zero[32] = {0}, one[32] = {1};
    x25519(out, scalar, zero);
    EXPECT_EQ(std::string(64, '0'), hexText((const unsigned char *)out, 32));
    x25519(out, scalar, one);
    EXPECT_EQ(std::string(64, '0'), hexText((const unsigned char *)out, 32));
}

TEST(SshWire, VersionLines)
{
    struct Case {
        std::string bytes;
        int result;
        size_t lineSize;
        const char *version;
        int two;
    } cases[] = {
        {"SSH-2.0-OpenSSH_9.2p1\r\nrest", SSH_LINE_DONE, 23, "SSH-2.0-OpenSSH_9.2p1", 1},
        {"SSH-2.0-paramiko_2.12.0\n", SSH_LINE_DONE, 24, "SSH-2.0-paramiko_2.12.0", 1},
        {"SSH-1.99-Old\r\n", SSH_LINE_DONE, 14, "SSH-1.99-Old", 1},
        {"SSH-1.5-Older\r\n", SSH_LINE_DONE, 15, "SSH-1.5-Older", 0},
        {"GET / HTTP/1.0\r\n", SSH_LINE_DONE, 16, "GET / HTTP/1.0", 0},
        {"SSH-2.0-partial", SSH_LINE_MORE, 0, "", 0},
        {std::string(254, 'x') + "\n", SSH_LINE_DONE, 255, "", 0},
        {std::string(255, 'x') + "\n", SSH_LINE_BAD, 0, "", 0},
        {std::string(300, 'x'), SSH_LINE_BAD, 0, "", 0},
    };
    for (const Case &c : cases) {
        size_t lineSize = 0;
        std::string version;
        int result = sshVersionLine(c.bytes.data(), c.bytes.size(), &lineSize, &version);
        EXPECT_EQ(c.result, result) << c.bytes;
        if (result == SSH_LINE_DONE && c.version[0]) {
            EXPECT_EQ(c.lineSize, lineSize);
            EXPECT_EQ(c.version, version);
            EXPECT_EQ(c.two, sshVersionIsTwo(version)) << c.version;
        }
    }
}

TEST(SshWire, MpintsAndFingerprintText)
{
    struct Case {
        const char *number, *encoded;
    } cases[] = {
        {"", "00000000"},
        {"0000", "00000000"},
        {"7f", "000000017f"},
        {"80", "000000020080"},
        {"000000ff01", "0000000300ff01"},
        {"0001020304", "0000000401020304"},
    };
    for (const Case &c : cases) {
        std::string out, number = unhex(c.number);
        sshPutMpint(&out, u8(number), number.size());
        EXPECT_EQ(c.encoded, hexText((const unsigned char *)u8(out), out.size())) << c.number;
    }
    unsigned char digest[32];
    memset(digest, 0, sizeof digest);
    EXPECT_EQ("SHA256:" + std::string(43, 'A'), sshFingerprintText(digest));
    memset(digest, 0xff, sizeof digest);
    EXPECT_EQ("SHA256:" + std::string(42, '/') + "8", sshFingerprintText(digest));
}

// A stand-in cipher: XOR with a running byte, a stream as counter mode is,
// so that a wrong split of the calls shows.
struct ToyStream {
    unsigned char next;
};
static int toyCrypt(void *context, unsigned char *bytes, size_t size)
{
    ToyStream *s = (ToyStream *)context;
    for (size_t i = 0; i < size; i++)
        bytes[i] ^= s->next++ * 7 + 3;
    return 1;
}
// A stand-in MAC of eight bytes over the sequence number and the packet.
static int toySign(void *, unsigned long sequence, const unsigned char *bytes, size_t size,
                   unsigned char *out)
{
    unsigned long long h = 1469598103934665603ULL ^ sequence;
    for (size_t i = 0; i < size; i++)
        h = (h ^ bytes[i]) * 1099511628211ULL;
    for (int i = 0; i < 8; i++)
        out[i] = (unsigned char)(h >> (8 * i));
    return 1;
}

struct ToyPair {
    ToyStream sealStream = {5}, readStream = {5};
    SshWriter writer;
    SshReader reader;
    ToyPair(int keyed)
    {
        if (keyed) {
            writer.cipher = {toyCrypt, &sealStream, 16};
            reader.cipher = {toyCrypt, &readStream, 16};
            writer.mac = {toySign, NULL, 8};
            reader.mac = {toySign, NULL, 8};
        }
    }
};

TEST(SshPackets, SealedPacketsReadBackWhateverTheSplit)
{
    for (int keyed = 0; keyed < 2; keyed++) {
        ToyPair pair(keyed);
        std::vector<std::string> payloads;
        std::string wire;
        for (size_t size : {1, 11, 12, 27, 1000, 32768}) {
            payloads.push_back(std::string(size, (char)('a' + size % 26)));
            ASSERT_EQ(1, sshSealPacket(&pair.writer, payloads.back(), &wire));
        }
        EXPECT_EQ(6u, pair.writer.sequence);
        // Fed in pieces of 7 bytes, the reader asks for more until each
        // packet is whole, and never for more than the packet still needs.
        size_t fed = 0, got = 0;
        while (got < payloads.size()) {
            std::string payload;
            size_t wanted = 0;
            int result = sshNextPacket(&pair.reader, &payload, &wanted, NULL);
            if (result == SSH_PACKET_MORE) {
                ASSERT_LT(fed, wire.size());
                ASSERT_GT(wanted, 0u);
                size_t piece = wire.size() - fed < 7 ? wire.size() - fed : 7;
                pair.reader.input.append(wire, fed, piece);
                fed += piece;
                continue;
            }
            ASSERT_EQ(SSH_PACKET_DONE, result) << keyed;
            EXPECT_EQ(payloads[got], payload) << keyed << " " << got;
            got++;
        }
        EXPECT_EQ(wire.size(), fed);
        EXPECT_TRUE(pair.reader.input.empty());
        EXPECT_EQ(6u, pair.reader.sequence);
    }
}

TEST(SshPackets, PaddingIsBlockAlignedAndAtLeastFour)
{
    for (size_t size = 1; size < 40; size++) {
        SshWriter writer;
        std::string wire;
        ASSERT_EQ(1, sshSealPacket(&writer, std::string(size, 'p'), &wire));
        size_t padding = (unsigned char)wire[4];
        EXPECT_EQ(0u, wire.size() % 8) << size;
        EXPECT_GE(padding, 4u) << size;
        EXPECT_LT(padding, 4u + 8u) << size;
        EXPECT_GE(wire.size(), 16u) << size;
    }
}

// A clear packet of the given length field, padding length and total size.
static std::string rawPacket(unsigned long length, int padding, size_t size)
{
    std::string out;
    sshPutUint32(&out, length);
    sshPutByte(&out, padding);
    out.resize(size, 'z');
    return out;
}

TEST(SshPackets, BoundsAndChecks)
{
    struct Case {
        const char *what;
        std::string bytes;
        int result;
        const char *why;
    } cases[] = {
        {"smallest", rawPacket(12, 4, 16), SSH_PACKET_DONE, ""},
        {"largest", rawPacket(34996, 4, 35000), SSH_PACKET_DONE, ""},
        {"one block past the largest", rawPacket(35004, 4, 8), SSH_PACKET_BAD, "packet too long"},
        {"a length that wraps", rawPacket(0xFFFFFFFC, 4, 8), SSH_PACKET_BAD, "packet too long"},
        {"below the smallest", rawPacket(4, 3, 8), SSH_PACKET_BAD, "packet length out of block"},
        {"out of block", rawPacket(13, 4, 8), SSH_PACKET_BAD, "packet length out of block"},
        {"padding below four", rawPacket(12, 3, 16), SSH_PACKET_BAD, "padding too short"},
        {"padding leaves no payload", rawPacket(12, 11, 16), SSH_PACKET_BAD, "no payload"},
        {"padding past the packet", rawPacket(12, 200, 16), SSH_PACKET_BAD, "no payload"},
        {"cut short", rawPacket(20, 4, 20), SSH_PACKET_MORE, ""},
    };
    for (const Case &c : cases) {
        SshReader reader;
        reader.input = c.bytes;
        std::string payload;
        size_t wanted = 0;
        const char *why = "";
        EXPECT_EQ(c.result, sshNextPacket(&reader, &payload, &wanted, &why)) << c.what;
        EXPECT_STREQ(c.why, why) << c.what;
        if (c.result == SSH_PACKET_MORE) {
            EXPECT_EQ(4u, wanted) << c.what;
        }
    }
}

TEST(SshPackets, MacIsCheckedBeforeThePadding)
{
    // A packet whose padding is wrong and whose bytes were changed on the
    // way: the MAC, checked first, is what fails.
    ToyPair pair(1);
    std::string wire;
    ASSERT_EQ(1, sshSealPacket(&pair.writer, "hello", &wire));
    for (size_t at : {(size_t)4, (size_t)10, wire.size() - 1}) {
        ToyPair again(1);
        again.reader.input = wire;
        again.reader.input[at] ^= 0x01;
        std::string payload;
        size_t wanted;
        const char *why = "";
        EXPECT_EQ(SSH_PACKET_BAD, sshNextPacket(&again.reader, &payload, &wanted, &why)) << at;
        EXPECT_STREQ("MAC mismatch", why) << at;
        EXPECT_TRUE(payload.empty());
    }
    // The sequence number is in the MAC: a packet replayed later fails.
    pair.reader.input = wire + wire;
    std::string payload;
    size_t wanted;
    const char *why = "";
    EXPECT_EQ(SSH_PACKET_DONE, sshNextPacket(&pair.reader, &payload, &wanted, &why));
    pair.readStream.next = 5;
    EXPECT_EQ(SSH_PACKET_BAD, sshNextPacket(&pair.reader, &payload, &wanted, &why));
    EXPECT_STREQ("MAC mismatch", why);
}

static const char *const OPENSSH_LISTS[KEX_LIST_COUNT] = {
    "curve25519-sha256,curve25519-sha256@libssh.org,ext-info-c,kex-strict-c-v00@openssh.com",
    "ssh-ed25519,ecdsa-sha2-nistp256",
    "chacha20-poly1305@openssh.com,aes128-ctr,aes256-ctr",
    "aes256-ctr,aes128-ctr",
    "umac-64-etm@openssh.com,hmac-sha2-256",
    "hmac-sha2-256",
    "none,zlib@openssh.com",
    "none",
    "",
    "",
};

TEST(SshKexInit, BuildParseHasshAndChoice)
{
    unsigned char cookie[SSH_COOKIE_SIZE];
    memset(cookie, 0xAB, sizeof cookie);
    std::string payload;
    sshBuildKexInit(&payload, cookie, OPENSSH_LISTS);
    EXPECT_EQ(SSH_MSG_KEXINIT, payload[0]);
    EXPECT_EQ(0, memcmp(payload.data() + 1, cookie, sizeof cookie));
    SshKexInit kex;
    ASSERT_EQ(1, sshParseKexInit(u8(payload), payload.size(), &kex));
    for (int i = 0; i < KEX_LIST_COUNT; i++)
        EXPECT_EQ(OPENSSH_LISTS[i], kex.lists[i]);
    EXPECT_EQ(0, kex.firstPacketFollows);
    EXPECT_EQ("curve25519-sha256,curve25519-sha256@libssh.org,ext-info-c,"
              "kex-strict-c-v00@openssh.com;chacha20-poly1305@openssh.com,aes128-ctr,aes256-ctr;"
              "umac-64-etm@openssh.com,hmac-sha2-256;none,zlib@openssh.com",
              sshHasshText(&kex));
    // Every cut of it is refused.
    for (size_t size = 0; size < payload.size(); size++)
        EXPECT_EQ(0, sshParseKexInit(u8(payload), size, &kex)) << size;

    const char *const ciphers[] = {"aes128-ctr", "aes192-ctr", "aes256-ctr", NULL};
    struct Case {
        const char *list;
        int chosen;
    } cases[] = {
        {"chacha20-poly1305@openssh.com,aes256-ctr,aes128-ctr", 2},
        {"aes128-ctr", 0},
        {"aes128-ctrx,aes128-ct,,aes192-ctr", 1},
        {"", -1},
        {",", -1},
        {"3des-cbc", -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.chosen, sshChoose(c.list, ciphers)) << c.list;
    EXPECT_EQ(1, sshListHas(kex.lists[KEX_ALGORITHMS], "kex-strict-c-v00@openssh.com"));
    EXPECT_EQ(0, sshListHas(kex.lists[KEX_ALGORITHMS], "kex-strict-c"));
    EXPECT_EQ("curve25519-sha256", sshFirstName(kex.lists[KEX_ALGORITHMS]));
}

// A USERAUTH_REQUEST with the given method and the rest as it comes.
static std::string authPayload(const char *user, const char *method, const std::string &rest)
{
    std::string out;
    sshPutByte(&out, SSH_MSG_USERAUTH_REQUEST);
    sshPutText(&out, user);
    sshPutText(&out, "ssh-connection");
    sshPutText(&out, method);
    return out + rest;
}

static std::string strings(std::initializer_list<std::string> items)
{
    std::string out;
    for (const std::string &item : items)
        sshPutText(&out, item);
    return out;
}

TEST(SshAuth, Requests)
{
    std::string blob = strings({"ssh-ed25519", std::string(32, 'K')});
    struct Case {
        std::string payload;
        int ok;
        const char *method, *user;
        std::string password;
        int hasSignature;
        const char *keyType;
    } cases[] = {
        {authPayload("root", "none", ""), 1, "none", "root", "", 0, ""},
        {authPayload("root", "password", std::string(1, '\0') + strings({"hunter2"})), 1,
         "password", "root", "hunter2", 0, ""},
        {authPayload("admin", "password", std::string("\x01", 1) + strings({"old", "new"})), 1,
         "password", "admin", "old", 0, ""},
        {authPayload("root", "password", std::string(1, '\0') + strings({std::string("a\0b", 3)})),
         1, "password", "root", std::string("a\0b", 3), 0, ""},
        {authPayload("git", "publickey", std::string(1, '\0') + strings({"ssh-ed25519", blob})), 1,
         "publickey", "git", "", 0, "ssh-ed25519"},
        {authPayload("git", "publickey",
                     std::string("\x01", 1) + strings({"ssh-ed25519", blob, "signature"})),
         1, "publickey", "git", "", 1, "ssh-ed25519"},
        {authPayload("pi", "keyboard-interactive", strings({"", ""})), 1, "keyboard-interactive",
         "pi", "", 0, ""},
        {authPayload("pi", "hostbased", "whatever"), 1, "hostbased", "pi", "", 0, ""},
        {authPayload("root", "password", std::string(1, '\0')), 0, "", "", "", 0, ""},
        {authPayload("git", "publickey", std::string(1, '\0') + strings({"ssh-ed25519"})), 0, "",
         "", "", 0, ""},
        {authPayload("pi", "keyboard-interactive", strings({""})), 0, "", "", "", 0, ""},
        {std::string("\x32\x00\x00\x01\x00", 5), 0, "", "", "", 0, ""},
        {std::string("\x33", 1), 0, "", "", "", 0, ""},
    };
    for (const Case &c : cases) {
        SshAuthRequest request;
        EXPECT_EQ(c.ok, sshParseAuthRequest(u8(c.payload), c.payload.size(), &request))
            << c.method << c.user;
        if (!c.ok)
            continue;
        EXPECT_EQ(c.method, request.method);
        EXPECT_EQ(c.user, request.user);
        EXPECT_EQ("ssh-connection", request.service);
        if (request.method == "password") {
            EXPECT_EQ(c.password, request.password);
        }
        if (request.method == "publickey") {
            EXPECT_EQ(c.hasSignature, request.hasSignature);
            EXPECT_EQ(blob, request.keyBlob);
            EXPECT_EQ(c.keyType, sshKeyBlobType(request.keyBlob));
        }
    }
    EXPECT_EQ("", sshKeyBlobType("\x00\x00\x00\x09short"));
}

TEST(SshAuth, InfoResponses)
{
    struct Case {
        std::string payload;
        int ok;
        std::vector<std::string> answers;
    } cases[] = {
        {std::string("\x3d\x00\x00\x00\x01", 5) + strings({"toor"}), 1, {"toor"}},
        {std::string("\x3d\x00\x00\x00\x02", 5) + strings({"a", ""}), 1, {"a", ""}},
        {std::string("\x3d\x00\x00\x00\x00", 5), 1, {}},
        // A count far beyond what the packet holds: refused, nothing made.
        {std::string("\x3d\xff\xff\xff\xff", 5) + strings({"x"}), 0, {}},
        {std::string("\x3d\x00\x00\x00\x02", 5) + strings({"one"}), 0, {}},
        {std::string("\x3c\x00\x00\x00\x00", 5), 0, {}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> answers;
        EXPECT_EQ(c.ok, sshParseInfoResponse(u8(c.payload), c.payload.size(), &answers));
        if (c.ok) {
            EXPECT_EQ(c.answers, answers);
        }
    }
}

TEST(SshMessages, ServerMessagesBytes)
{
    std::string out;
    sshBuildAuthFailure(&out, "publickey,password");
    EXPECT_EQ(std::string("\x33\x00\x00\x00\x12publickey,password\x00", 24), out);
    sshBuildDisconnect(&out, SSH_DISCONNECT_PROTOCOL_ERROR, "Too many authentication failures");
    EXPECT_EQ(std::string("\x01\x00\x00\x00\x02\x00\x00\x00\x20"
                          "Too many authentication failures\x00\x00\x00\x00",
                          45),
              out);
    sshBuildInfoRequest(&out, "Password: ");
    EXPECT_EQ(std::string("\x3c\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                          "\x00\x00\x00\x01\x00\x00\x00\x0aPassword: \x00",
                          32),
              out);
    std::string service;
    sshBuildServiceAccept(&out, "ssh-userauth");
    EXPECT_EQ(std::string("\x06\x00\x00\x00\x0cssh-userauth", 17), out);
    out[0] = SSH_MSG_SERVICE_REQUEST;
    EXPECT_EQ(1, sshParseServiceRequest(u8(out), out.size(), &service));
    EXPECT_EQ("ssh-userauth", service);
    EXPECT_EQ(0, sshParseServiceRequest(u8(out), out.size() - 1, &service));
}
