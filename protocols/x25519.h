// X25519, the Diffie-Hellman function on Curve25519, for the SSH decoy's
// key exchange: the one piece of its cryptography the platform's own
// providers do not offer on every system it runs on. Small and plain:
// constant-time ladder and field arithmetic in sixteen 16-bit limbs. No
// Windows header: also built natively for its vectors and the sanitizers.
#ifndef LW_X25519_H
#define LW_X25519_H

#define X25519_SIZE 32

// out = X25519(scalar, u): the scalar is clamped and the top bit of u
// ignored, as the function is defined; out may not overlap the inputs.
void x25519(unsigned char out[X25519_SIZE], const unsigned char scalar[X25519_SIZE],
            const unsigned char u[X25519_SIZE]);
// out = X25519(scalar, 9): the public value of a private scalar.
void x25519Public(unsigned char out[X25519_SIZE], const unsigned char scalar[X25519_SIZE]);

#endif
