// The SSH decoy's cryptography on CNG and DPAPI (sshcrypto.h).
#include "decoys/sshcrypto.h"
#include "base/events.h"
#include "base/settings.h"
#include "protocols/sshwire.h"

#include <dpapi.h>
#include <wincrypt.h>

#include <string.h>

#ifndef NT_SUCCESS
#define NT_SUCCESS(status) ((NTSTATUS)(status) >= 0)
#endif

// Opened once per run and shared by every connection: CNG's algorithm
// handles may be used from any thread.
static BCRYPT_ALG_HANDLE aesAlgorithm, sha256Algorithm, md5Algorithm, hmacAlgorithm, ecdsaAlgorithm;
static INIT_ONCE providersOnce = INIT_ONCE_STATIC_INIT;
static int providersOpen;

// The host key, loaded or made on first use; signing takes turns.
static CRITICAL_SECTION hostKeyLock;
static BCRYPT_KEY_HANDLE hostKey;
static std::string hostKeyPublic;

// Opens the run's CNG providers, once.
static BOOL CALLBACK openProviders(PINIT_ONCE, PVOID, PVOID *)
{
    InitializeCriticalSection(&hostKeyLock);
    providersOpen =
        NT_SUCCESS(BCryptOpenAlgorithmProvider(&aesAlgorithm, BCRYPT_AES_ALGORITHM, NULL, 0)) &&
        NT_SUCCESS(BCryptSetProperty(aesAlgorithm, BCRYPT_CHAINING_MODE,
                                     (PUCHAR)BCRYPT_CHAIN_MODE_ECB, sizeof BCRYPT_CHAIN_MODE_ECB,
                                     0)) &&
        NT_SUCCESS(
            BCryptOpenAlgorithmProvider(&sha256Algorithm, BCRYPT_SHA256_ALGORITHM, NULL, 0)) &&
        NT_SUCCESS(BCryptOpenAlgorithmProvider(&md5Algorithm, BCRYPT_MD5_ALGORITHM, NULL, 0)) &&
        NT_SUCCESS(BCryptOpenAlgorithmProvider(&hmacAlgorithm, BCRYPT_SHA256_ALGORITHM, NULL,
                                               BCRYPT_ALG_HANDLE_HMAC_FLAG)) &&
        NT_SUCCESS(
            BCryptOpenAlgorithmProvider(&ecdsaAlgorithm, BCRYPT_ECDSA_P256_ALGORITHM, NULL, 0));
    return TRUE;
}

int sshCryptoReady()
{
    InitOnceExecuteOnce(&providersOnce, openProviders, NULL, NULL);
    return providersOpen;
}

int sshRandom(unsigned char *bytes, size_t size)
{
    return NT_SUCCESS(BCryptGenRandom(NULL, bytes, (ULONG)size, BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

void sshRandomPadding(void *, unsigned char *bytes, size_t size)
{
    if (!sshRandom(bytes, size))
        memset(bytes, 0, size);
}

// One hash of the given provider, with an HMAC key or none.
static int hashWith(BCRYPT_ALG_HANDLE algorithm, const unsigned char *key, ULONG keySize,
                    const void *prefix, size_t prefixSize, const void *bytes, size_t size,
                    unsigned char *out, ULONG outSize)
{
    BCRYPT_HASH_HANDLE hash;
    if (!NT_SUCCESS(BCryptCreateHash(algorithm, &hash, NULL, 0, (PUCHAR)key, keySize, 0)))
        return 0;
    int ok =
        (!prefixSize || NT_SUCCESS(BCryptHashData(hash, (PUCHAR)prefix, (ULONG)prefixSize, 0))) &&
        NT_SUCCESS(BCryptHashData(hash, (PUCHAR)bytes, (ULONG)size, 0)) &&
        NT_SUCCESS(BCryptFinishHash(hash, out, outSize, 0));
    BCryptDestroyHash(hash);
    return ok;
}

int sshSha256(const void *bytes, size_t size, unsigned char out[32])
{
    return sshCryptoReady() && hashWith(sha256Algorithm, NULL, 0, NULL, 0, bytes, size, out, 32);
}

int sshMd5(const void *bytes, size_t size, unsigned char out[16])
{
    return sshCryptoReady() && hashWith(md5Algorithm, NULL, 0, NULL, 0, bytes, size, out, 16);
}

int sshHmacSign(void *context, unsigned long sequence, const unsigned char *bytes, size_t size,
                unsigned char *out)
{
    SshHmac *mac = (SshHmac *)context;
    unsigned char number[4] = {(unsigned char)(sequence >> 24), (unsigned char)(sequence >> 16),
                               (unsigned char)(sequence >> 8), (unsigned char)sequence};
    return hashWith(hmacAlgorithm, mac->key, (ULONG)mac->keySize, number, sizeof number, bytes,
                    size, out, 32);
}

int sshAesCtrStart(SshAesCtr *ctr, const unsigned char *key, int keySize,
                   const unsigned char iv[16])
{
    ctr->key = NULL;
    memcpy(ctr->counter, iv, sizeof ctr->counter);
    return sshCryptoReady() &&
           NT_SUCCESS(BCryptGenerateSymmetricKey(aesAlgorithm, &ctr->key, NULL, 0, (PUCHAR)key,
                                                 (ULONG)keySize, 0));
}

void sshAesCtrEnd(SshAesCtr *ctr)
{
    if (ctr->key)
        BCryptDestroyKey(ctr->key);
    ctr->key = NULL;
    SecureZeroMemory(ctr->counter, sizeof ctr->counter);
}

int sshAesCtrCrypt(void *context, unsigned char *bytes, size_t size)
{
    SshAesCtr *ctr = (SshAesCtr *)context;
    // A few kilobytes of counter blocks at a time: one call of the provider
    // for most packets.
    unsigned char stream[4096];
    while (size > 0) {
        size_t chunk = size < sizeof stream ? size : sizeof stream;
        size_t blocks = (chunk + 15) / 16;
        for (size_t b = 0; b < blocks; b++) {
            memcpy(stream + 16 * b, ctr->counter, 16);
            for (int i = 15; i >= 0 && ++ctr->counter[i] == 0; i--)
                ;
        }
        ULONG done;
        if (!NT_SUCCESS(BCryptEncrypt(ctr->key, stream, (ULONG)(16 * blocks), NULL, NULL, 0, stream,
                                      (ULONG)(16 * blocks), &done, 0)))
            return 0;
        for (size_t i = 0; i < chunk; i++)
            bytes[i] ^= stream[i];
        bytes += chunk;
        size -= chunk;
    }
    SecureZeroMemory(stream, sizeof stream);
    return 1;
}

// The private blob of a P-256 key: its header, X, Y and the secret d.
#define ECC_PRIVATE_SIZE (sizeof(BCRYPT_ECCKEY_BLOB) + 3 * 32)

// The product key of the account the program runs as, where the sealed host
// key lives; made when missing.
static HKEY openUserProductKey()
{
    HKEY key;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, PRODUCT_KEY, 0, NULL, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                        NULL, &key, NULL) != ERROR_SUCCESS)
        return NULL;
    return key;
}

// The kept private blob, unsealed; 0 when there is none that DPAPI opens.
static int loadPrivateBlob(unsigned char blob[ECC_PRIVATE_SIZE])
{
    HKEY key = openUserProductKey();
    if (!key)
        return 0;
    unsigned char sealed[2048];
    DWORD size = sizeof sealed, type;
    LONG status = RegQueryValueExA(key, SSH_HOST_KEY_VALUE, NULL, &type, sealed, &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_BINARY)
        return 0;
    DATA_BLOB in = {size, sealed}, out = {0, NULL};
    if (!CryptUnprotectData(&in, NULL, NULL, NULL, NULL, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return 0;
    int ok = out.cbData == ECC_PRIVATE_SIZE;
    if (ok)
        memcpy(blob, out.pbData, ECC_PRIVATE_SIZE);
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return ok;
}

// Seals the private blob for this user and keeps it; 0 when it could not.
static int storePrivateBlob(const unsigned char blob[ECC_PRIVATE_SIZE])
{
    DATA_BLOB in = {ECC_PRIVATE_SIZE, (BYTE *)blob}, out = {0, NULL};
    if (!CryptProtectData(&in, L"Lurewatch SSH host key", NULL, NULL, NULL,
                          CRYPTPROTECT_UI_FORBIDDEN, &out))
        return 0;
    HKEY key = openUserProductKey();
    int ok = key && RegSetValueExA(key, SSH_HOST_KEY_VALUE, 0, REG_BINARY, out.pbData,
                                   out.cbData) == ERROR_SUCCESS;
    if (key)
        RegCloseKey(key);
    LocalFree(out.pbData);
    return ok;
}

// The host key from its private blob; 0 when the blob is not a P-256 key.
static int importPrivateBlob(const unsigned char blob[ECC_PRIVATE_SIZE], BCRYPT_KEY_HANDLE *key)
{
    const BCRYPT_ECCKEY_BLOB *header = (const BCRYPT_ECCKEY_BLOB *)blob;
    if (header->dwMagic != BCRYPT_ECDSA_PRIVATE_P256_MAGIC || header->cbKey != 32)
        return 0;
    return NT_SUCCESS(BCryptImportKeyPair(ecdsaAlgorithm, NULL, BCRYPT_ECCPRIVATE_BLOB, key,
                                          (PUCHAR)blob, ECC_PRIVATE_SIZE, 0));
}

// A new host key and its private blob.
static int makePrivateBlob(unsigned char blob[ECC_PRIVATE_SIZE], BCRYPT_KEY_HANDLE *key)
{
    if (!NT_SUCCESS(BCryptGenerateKeyPair(ecdsaAlgorithm, key, 256, 0)))
        return 0;
    ULONG size = 0;
    if (NT_SUCCESS(BCryptFinalizeKeyPair(*key, 0)) &&
        NT_SUCCESS(BCryptExportKey(*key, NULL, BCRYPT_ECCPRIVATE_BLOB, blob, ECC_PRIVATE_SIZE,
                                   &size, 0)) &&
        size == ECC_PRIVATE_SIZE)
        return 1;
    BCryptDestroyKey(*key);
    *key = NULL;
    return 0;
}

// The ecdsa-sha2-nistp256 blob of the key's public point.
static std::string publicBlobOf(const unsigned char blob[ECC_PRIVATE_SIZE])
{
    std::string point(1, '\x04');
    point.append((const char *)blob + sizeof(BCRYPT_ECCKEY_BLOB), 64);
    std::string out;
    sshPutText(&out, "ecdsa-sha2-nistp256");
    sshPutText(&out, "nistp256");
    sshPutText(&out, point);
    return out;
}

// Under the lock: the host key in hand, loading or making it.
static int haveHostKey()
{
    if (hostKey)
        return 1;
    unsigned char blob[ECC_PRIVATE_SIZE];
    BCRYPT_KEY_HANDLE key = NULL;
    int ok = loadPrivateBlob(blob) && importPrivateBlob(blob, &key);
    if (!ok && makePrivateBlob(blob, &key)) {
        ok = 1;
        // A key that cannot be kept still serves this run; the next one
        // tries again with a new key.
        if (!storePrivateBlob(blob))
            logEvent("SSH host key could not be kept: a new one at the next start");
    }
    if (ok) {
        hostKey = key;
        hostKeyPublic = publicBlobOf(blob);
    }
    SecureZeroMemory(blob, sizeof blob);
    return ok;
}

int sshHostKeyBlob(std::string *blob)
{
    if (!sshCryptoReady())
        return 0;
    EnterCriticalSection(&hostKeyLock);
    int ok = haveHostKey();
    if (ok)
        *blob = hostKeyPublic;
    LeaveCriticalSection(&hostKeyLock);
    return ok;
}

int sshHostSign(const std::string &data, std::string *signature)
{
    unsigned char digest[32], rs[64];
    if (!sshSha256(data.data(), data.size(), digest))
        return 0;
    EnterCriticalSection(&hostKeyLock);
    ULONG size = 0;
    int ok =
        haveHostKey() &&
        NT_SUCCESS(BCryptSignHash(hostKey, NULL, digest, sizeof digest, rs, sizeof rs, &size, 0)) &&
        size == sizeof rs;
    LeaveCriticalSection(&hostKeyLock);
    if (!ok)
        return 0;
    std::string numbers;
    sshPutMpint(&numbers, rs, 32);
    sshPutMpint(&numbers, rs + 32, 32);
    signature->clear();
    sshPutText(signature, "ecdsa-sha2-nistp256");
    sshPutText(signature, numbers);
    return 1;
}

void sshForgetHostKey()
{
    if (!sshCryptoReady())
        return;
    EnterCriticalSection(&hostKeyLock);
    if (hostKey)
        BCryptDestroyKey(hostKey);
    hostKey = NULL;
    hostKeyPublic.clear();
    LeaveCriticalSection(&hostKeyLock);
}
