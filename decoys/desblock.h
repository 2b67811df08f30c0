// Single DES over whole blocks with the system's CryptoAPI (the enhanced
// provider, acquired once for the run): the responses of VNC and of NTLMv1
// are made this way, and the provider also gives VNC's random bytes.
#ifndef LW_DESBLOCK_H
#define LW_DESBLOCK_H

#include <windows.h>

#include <wincrypt.h>

// The run's provider; 0 while it cannot be had (the next call tries again).
HCRYPTPROV desProvider();
// size bytes (whole 8-byte blocks) of in under key in ECB mode into out;
// 1 when the system made them.
int desEncryptBlocks(const unsigned char key[8], const unsigned char *in, unsigned char *out,
                     DWORD size);

#endif
