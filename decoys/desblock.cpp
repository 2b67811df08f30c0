// DES blocks from the enhanced CryptoAPI provider, kept for the run.
#include "decoys/desblock.h"

#include <string.h>

// Acquiring the provider loads and unloads its DLL, which costs
// milliseconds, so it is acquired once, by the first connection that needs
// it, and kept for the run; a failed acquisition is tried again by the next
// one. A verify-context handle serves every thread at once.
static INIT_ONCE providerOnce = INIT_ONCE_STATIC_INIT;
static HCRYPTPROV runProvider;

// Acquires the run's cryptographic provider, once.
static BOOL CALLBACK openProvider(PINIT_ONCE once, PVOID parameter, PVOID *context)
{
    (void)once;
    (void)parameter;
    (void)context;
    return CryptAcquireContextA(&runProvider, NULL, MS_ENHANCED_PROV_A, PROV_RSA_FULL,
                                CRYPT_VERIFYCONTEXT);
}

HCRYPTPROV desProvider()
{
    if (!InitOnceExecuteOnce(&providerOnce, openProvider, NULL, NULL))
        return 0;
    return runProvider;
}

int desEncryptBlocks(const unsigned char key[8], const unsigned char *in, unsigned char *out,
                     DWORD size)
{
    HCRYPTPROV provider = desProvider();
    if (!provider || size % 8 != 0)
        return 0;
    struct {
        BLOBHEADER header;
        DWORD size;
        unsigned char key[8];
    } blob;
    blob.header.bType = PLAINTEXTKEYBLOB;
    blob.header.bVersion = CUR_BLOB_VERSION;
    blob.header.reserved = 0;
    blob.header.aiKeyAlg = CALG_DES;
    blob.size = sizeof blob.key;
    memcpy(blob.key, key, sizeof blob.key);
    HCRYPTKEY handle;
    int ok = 0;
    if (CryptImportKey(provider, (const BYTE *)&blob, sizeof blob, 0, 0, &handle)) {
        DWORD mode = CRYPT_MODE_ECB;
        DWORD length = size;
        memmove(out, in, size);
        // Not the final block: whole blocks, no padding added.
        ok = CryptSetKeyParam(handle, KP_MODE, (const BYTE *)&mode, 0) &&
             CryptEncrypt(handle, 0, FALSE, 0, out, &length, size) && length == size;
        CryptDestroyKey(handle);
    }
    SecureZeroMemory(&blob, sizeof blob);
    return ok;
}
