// The SSH decoy's cryptography on the platform: AES counter mode and
// HMAC-SHA-256 against published vectors, the hashes, and the host key:
// made once, kept sealed under the user's key, the same after a restart,
// its signatures verifiable, and a new one made when the kept one is
// damaged.
#include "base/settings.h"
#include "decoys/sshcrypto.h"
#include "protocols/sshwire.h"

#include "protocols/rfb.h"
#include "tests/unit/unhex.h"

#include <gtest/gtest.h>
#include <string.h>
#include <string>

TEST(SshCrypto, AesCounterModeVector)
{
    ASSERT_EQ(1, sshCryptoReady());
    std::string key = unhex("2b7e151628aed2a6abf7158809cf4f3c");
    std::string iv = unhex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    std::string text = unhex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
    const char *expected = "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff";
    // Once in one call, once a block at a time: the counter runs on.
    for (int split = 0; split < 2; split++) {
        SshAesCtr ctr;
        ASSERT_EQ(1, sshAesCtrStart(&ctr, (const unsigned char *)key.data(), 16,
                                    (const unsigned char *)iv.data()));
        std::string bytes = text;
        unsigned char *p = (unsigned char *)&bytes[0];
        if (split) {
            ASSERT_EQ(1, sshAesCtrCrypt(&ctr, p, 16));
            ASSERT_EQ(1, sshAesCtrCrypt(&ctr, p + 16, 16));
        } else {
            ASSERT_EQ(1, sshAesCtrCrypt(&ctr, p, 32));
        }
        EXPECT_EQ(expected, hexText((const unsigned char *)bytes.data(), bytes.size())) << split;
        sshAesCtrEnd(&ctr);
    }
    // The counter carries from its low byte up.
    SshAesCtr a, b;
    std::string wrap = unhex("000000000000000000000000000000ff");
    std::string next = unhex("00000000000000000000000000000100");
    ASSERT_EQ(1, sshAesCtrStart(&a, (const unsigned char *)key.data(), 16,
                                (const unsigned char *)wrap.data()));
    ASSERT_EQ(1, sshAesCtrStart(&b, (const unsigned char *)key.data(), 16,
                                (const unsigned char *)next.data()));
    unsigned char two[32] = {0}, one[16] = {0};
    ASSERT_EQ(1, sshAesCtrCrypt(&a, two, 32));
    ASSERT_EQ(1, sshAesCtrCrypt(&b, one, 16));
    EXPECT_EQ(0, memcmp(two + 16, one, 16));
    sshAesCtrEnd(&a);
    sshAesCtrEnd(&b);
}

TEST(SshCrypto, HmacAndHashes)
{
    // The sequence number goes first: "what" as a number, then the rest of
    // the published message, gives the published MAC.
    SshHmac mac;
    memcpy(mac.key, "Jefe", 4);
    mac.keySize = 4;
    const char *rest = " do ya want for nothing?";
    unsigned char out[32];
    ASSERT_EQ(1, sshHmacSign(&mac, 0x77686174UL, (const unsigned char *)rest, strlen(rest), out));
    EXPECT_EQ("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
              hexText((const unsigned char *)out, 32));
    ASSERT_EQ(1, sshSha256("abc", 3, out));
    EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
              hexText((const unsigned char *)out, 32));
    unsigned char md5[16];
    ASSERT_EQ(1, sshMd5("", 0, md5));
    EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", hexText((const unsigned char *)md5, 16));
}

static std::string keptValue()
{
    HKEY key;
    std::string out;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, PRODUCT_KEY, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return out;
    unsigned char data[4096];
    DWORD size = sizeof data, type;
    if (RegQueryValueExA(key, SSH_HOST_KEY_VALUE, NULL, &type, data, &size) == ERROR_SUCCESS &&
        type == REG_BINARY)
        out.assign((const char *)data, size);
    RegCloseKey(key);
    return out;
}

static void setKeptValue(const std::string &bytes)
{
    HKEY key;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, PRODUCT_KEY, 0, NULL, 0,
                                             KEY_SET_VALUE, NULL, &key, NULL));
    RegSetValueExA(key, SSH_HOST_KEY_VALUE, 0, REG_BINARY, (const BYTE *)bytes.data(),
                   (DWORD)bytes.size());
    RegCloseKey(key);
}

// Whether signature (an SSH ECDSA signature blob) is the host key's over
// data, checked with the platform from the public blob alone.
static int verifies(const std::string &publicBlob, const std::string &data,
                    const std::string &signature)
{
    SshCursor c;
    sshCursor(&c, (const unsigned char *)publicBlob.data(), publicBlob.size());
    std::string type = sshString(&c), curve = sshString(&c), point = sshString(&c);
    if (c.bad || type != "ecdsa-sha2-nistp256" || curve != "nistp256" || point.size() != 65)
        return 0;
    sshCursor(&c, (const unsigned char *)signature.data(), signature.size());
    std::string sigType = sshString(&c), numbers = sshString(&c);
    sshCursor(&c, (const unsigned char *)numbers.data(), numbers.size());
    std::string r = sshString(&c), s = sshString(&c);
    // An mpint of 33 bytes has a zero in front of a high bit.
    if (r.size() == 33 && r[0] == 0)
        r.erase(0, 1);
    if (s.size() == 33 && s[0] == 0)
        s.erase(0, 1);
    if (c.bad || sigType != type || r.size() > 32 || s.size() > 32)
        return 0;
    unsigned char rs[64] = {0};
    memcpy(rs + 32 - r.size(), r.data(), r.size());
    memcpy(rs + 64 - s.size(), s.data(), s.size());
    struct {
        BCRYPT_ECCKEY_BLOB header;
        unsigned char xy[64];
    } blob = {{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32}, {0}};
    memcpy(blob.xy, point.data() + 1, 64);
    BCRYPT_ALG_HANDLE alg;
    BCRYPT_KEY_HANDLE key;
    if (BCryptOpenAlgorithmProvider(&alg, BCRYPT_ECDSA_P256_ALGORITHM, NULL, 0) != 0)
        return 0;
    int ok = 0;
    if (BCryptImportKeyPair(alg, NULL, BCRYPT_ECCPUBLIC_BLOB, &key, (PUCHAR)&blob, sizeof blob,
                            0) == 0) {
        unsigned char digest[32];
        ok = sshSha256(data.data(), data.size(), digest) &&
             BCryptVerifySignature(key, NULL, digest, 32, rs, 64, 0) == 0;
        BCryptDestroyKey(key);
    }
    BCryptCloseAlgorithmProvider(alg, 0);
    return ok;
}

TEST(SshCrypto, HostKeyKeptSealedAndStable)
{
    setKeptValue("");
    sshForgetHostKey();
    std::string first, again, signature;
    ASSERT_EQ(1, sshHostKeyBlob(&first));
    std::string kept = keptValue();
    ASSERT_GT(kept.size(), 100u);
    // Sealed: not even the public point shows in what is kept.
    EXPECT_EQ(std::string::npos, kept.find(first.substr(first.size() - 64, 16)));

    sshForgetHostKey();
    ASSERT_EQ(1, sshHostKeyBlob(&again));
    EXPECT_EQ(first, again);
    EXPECT_EQ(kept, keptValue());

    ASSERT_EQ(1, sshHostSign("exchange hash", &signature));
    EXPECT_EQ(1, verifies(first, "exchange hash", signature));
    EXPECT_EQ(0, verifies(first, "exchange hasH", signature));

    // A damaged kept key is replaced by a new one, which is kept instead.
    std::string damaged = kept;
    damaged[damaged.size() / 2] ^= 0x55;
    setKeptValue(damaged);
    sshForgetHostKey();
    ASSERT_EQ(1, sshHostKeyBlob(&again));
    EXPECT_NE(first, again);
    EXPECT_NE(damaged, keptValue());
    sshForgetHostKey();
    std::string third;
    ASSERT_EQ(1, sshHostKeyBlob(&third));
    EXPECT_EQ(again, third);
}
