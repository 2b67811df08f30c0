// The passwords intruders' victims use most, which a captured challenge
// response is checked against at once. No Windows header: also built
// natively.
#ifndef LW_COMMONPASSWORDS_H
#define LW_COMMONPASSWORDS_H

// Ending with a null pointer; none longer than the eight characters VNC
// keeps of a password, so that every decoy can try each whole.
extern const char *const COMMON_PASSWORDS[];

#endif
