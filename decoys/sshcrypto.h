// The SSH decoy's cryptography, all of it the platform's (CNG) but the
// X25519 of the key exchange: random bytes, SHA-256 and MD5, the host key
// (ECDSA P-256, made at the first start and kept protected by DPAPI so that
// its fingerprint never changes), its signatures, AES in counter mode and
// HMAC-SHA-256 for the packets. The providers are opened once per run.
#ifndef LW_SSHCRYPTO_H
#define LW_SSHCRYPTO_H

#include <windows.h>

#include <bcrypt.h>

#include <string>

// Where the host key is kept: a REG_BINARY under the current user's key of
// the product, the private key sealed by DPAPI for that user alone.
#define SSH_HOST_KEY_VALUE "SSHHostKey"

// Opens the providers the first time; 0 when the platform lacks one (the
// decoy then cannot speak SSH at all).
int sshCryptoReady();

int sshRandom(unsigned char *bytes, size_t size);
// The random callback of a packet writer.
void sshRandomPadding(void *context, unsigned char *bytes, size_t size);
int sshSha256(const void *bytes, size_t size, unsigned char out[32]);
int sshMd5(const void *bytes, size_t size, unsigned char out[16]);

// The host key's public blob (ecdsa-sha2-nistp256); loads the kept key or
// makes and keeps a new one the first time. 0 when there is no key.
int sshHostKeyBlob(std::string *blob);
// The signature blob of data by the host key (ECDSA over its SHA-256).
int sshHostSign(const std::string &data, std::string *signature);
// Forgets the key this run holds, so that the next use loads it again
// (the tests' view of a restart).
void sshForgetHostKey();

// AES in counter mode on the platform's AES-ECB: the counter enciphered
// block by block gives the stream the packets are XORed with.
struct SshAesCtr {
    BCRYPT_KEY_HANDLE key;
    unsigned char counter[16];
};
int sshAesCtrStart(SshAesCtr *ctr, const unsigned char *key, int keySize,
                   const unsigned char iv[16]);
void sshAesCtrEnd(SshAesCtr *ctr);
// An SshCipher's crypt.
int sshAesCtrCrypt(void *context, unsigned char *bytes, size_t size);

// HMAC-SHA-256 of the sequence number and the packet.
struct SshHmac {
    unsigned char key[64];
    int keySize;
};
// An SshMac's sign.
int sshHmacSign(void *context, unsigned long sequence, const unsigned char *bytes, size_t size,
                unsigned char *out);

#endif
