// The common passwords, one list for every decoy that checks a response.
#include "protocols/commonpasswords.h"

#include <stddef.h>

const char *const COMMON_PASSWORDS[] = {
    "password", "123456", "12345678", "1234",   "12345", "111111",   "000000",
    "admin",    "vnc",    "secret",   "qwerty", "letmein", "pass",   "test",
    "root",     "default", "abc123",  "changeme", "vncpass", "master", NULL,
};
