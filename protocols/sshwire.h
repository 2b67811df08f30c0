// The SSH-2 transport's wire, without the cryptography: the version line,
// the data types (byte, uint32, string, mpint, name-list), the binary
// packet layer with its length, padding and MAC checks, the key exchange
// offer (KEXINIT), its HASSH text, the authentication requests a client
// sends and the server messages the decoy answers with. The cipher and the
// MAC are the caller's, through small function tables, so this stays free
// of any Windows header and is built natively for the fuzzers.
#ifndef LW_SSHWIRE_H
#define LW_SSHWIRE_H

#include <stddef.h>

#include <string>
#include <vector>

// Message numbers the decoy reads or writes.
enum {
    SSH_MSG_DISCONNECT = 1,
    SSH_MSG_IGNORE = 2,
    SSH_MSG_UNIMPLEMENTED = 3,
    SSH_MSG_DEBUG = 4,
    SSH_MSG_SERVICE_REQUEST = 5,
    SSH_MSG_SERVICE_ACCEPT = 6,
    SSH_MSG_EXT_INFO = 7,
    SSH_MSG_KEXINIT = 20,
    SSH_MSG_NEWKEYS = 21,
    SSH_MSG_KEX_ECDH_INIT = 30,
    SSH_MSG_KEX_ECDH_REPLY = 31,
    SSH_MSG_USERAUTH_REQUEST = 50,
    SSH_MSG_USERAUTH_FAILURE = 51,
    SSH_MSG_USERAUTH_SUCCESS = 52,
    SSH_MSG_USERAUTH_BANNER = 53,
    SSH_MSG_USERAUTH_INFO_REQUEST = 60,
    SSH_MSG_USERAUTH_INFO_RESPONSE = 61,
};

// Disconnect reasons.
enum {
    SSH_DISCONNECT_PROTOCOL_ERROR = 2,
    SSH_DISCONNECT_KEY_EXCHANGE_FAILED = 3,
    SSH_DISCONNECT_MAC_ERROR = 5,
    SSH_DISCONNECT_SERVICE_NOT_AVAILABLE = 7,
};

// A version line is at most 255 bytes with its CR LF.
#define SSH_VERSION_LINE_LIMIT 255
// The most a packet may take on the wire: its length field, padding
// length, payload, padding and MAC.
#define SSH_PACKET_LIMIT 35000
#define SSH_COOKIE_SIZE 16

// Results of sshVersionLine.
enum { SSH_LINE_DONE, SSH_LINE_MORE, SSH_LINE_BAD };
// Looks for the end (LF) of the version line at the start of data:
// SSH_LINE_DONE with *lineSize the bytes up to and with the LF, and
// *version the line without CR LF; SSH_LINE_MORE while it may still come;
// SSH_LINE_BAD past the limit.
int sshVersionLine(const char *data, size_t size, size_t *lineSize, std::string *version);
// Whether a client's version line speaks SSH-2 ("SSH-2.0-", or "SSH-1.99-"
// of a client that speaks both).
int sshVersionIsTwo(const std::string &version);

// Reading the data types: a cursor over a payload that turns bad, and stays
// bad, on the first read past its end.
struct SshCursor {
    const unsigned char *at;
    size_t left;
    int bad;
};
void sshCursor(SshCursor *c, const unsigned char *bytes, size_t size);
int sshByte(SshCursor *c);
unsigned long sshUint32(SshCursor *c);
int sshBool(SshCursor *c);
// A string's bytes (pointing into the payload); 0 when it runs past the end.
int sshStringRef(SshCursor *c, const unsigned char **bytes, size_t *size);
std::string sshString(SshCursor *c);

// Writing them.
void sshPutByte(std::string *out, int value);
void sshPutUint32(std::string *out, unsigned long value);
void sshPutString(std::string *out, const void *bytes, size_t size);
void sshPutText(std::string *out, const std::string &text);
// An unsigned number given as big-endian bytes, as an mpint (leading zeros
// dropped, a zero byte put in front of a high first bit).
void sshPutMpint(std::string *out, const unsigned char *bigEndian, size_t size);

// The caller's cipher: crypt enciphers or deciphers size bytes in place, a
// whole number of blocks, going on from where the last call ended (a
// stream, as counter mode is); 0 on a failure. Null crypt: no cipher yet.
struct SshCipher {
    int (*crypt)(void *context, unsigned char *bytes, size_t size);
    void *context;
    int blockSize;
};
// The caller's MAC of a packet: out gets size bytes of the MAC of the
// sequence number and the packet; 0 on a failure. Null sign: no MAC yet.
struct SshMac {
    int (*sign)(void *context, unsigned long sequence, const unsigned char *bytes, size_t size,
                unsigned char *out);
    void *context;
    int size;
};

// One direction's packet state: the sequence number counts every packet
// since the start, the keys apply from NEWKEYS on.
struct SshReader {
    std::string input; // bytes received and not yet taken
    size_t opened = 0; // how many of them are already deciphered
    unsigned long sequence = 0;
    SshCipher cipher = {};
    SshMac mac = {};
};
struct SshWriter {
    unsigned long sequence = 0;
    SshCipher cipher = {};
    SshMac mac = {};
    // The random padding; null leaves it zero.
    void (*random)(void *context, unsigned char *bytes, size_t size) = nullptr;
    void *randomContext = nullptr;
};

// Results of sshNextPacket.
enum { SSH_PACKET_DONE, SSH_PACKET_MORE, SSH_PACKET_BAD };
// Takes the next packet from the reader's input: SSH_PACKET_DONE with its
// payload; SSH_PACKET_MORE with *wanted the least number of bytes still
// needed; SSH_PACKET_BAD for a length beyond the bounds or out of block, a
// MAC that does not match (checked before the padding or payload are
// looked at), padding below four bytes or no payload, or a cipher failure.
// What is wrong goes to *why when it is not null.
int sshNextPacket(SshReader *reader, std::string *payload, size_t *wanted, const char **why);
// Seals payload into a packet: padding to the block with four bytes at
// least, the MAC, the cipher. 0 on a cipher or MAC failure.
int sshSealPacket(SshWriter *writer, const std::string &payload, std::string *wire);

// The ten name-lists of a KEXINIT, in their order.
enum {
    KEX_ALGORITHMS,
    KEX_HOST_KEYS,
    KEX_CIPHERS_IN, // client to server
    KEX_CIPHERS_OUT,
    KEX_MACS_IN,
    KEX_MACS_OUT,
    KEX_COMPRESSION_IN,
    KEX_COMPRESSION_OUT,
    KEX_LANGUAGES_IN,
    KEX_LANGUAGES_OUT,
    KEX_LIST_COUNT
};
struct SshKexInit {
    std::string lists[KEX_LIST_COUNT];
    int firstPacketFollows;
};
// A KEXINIT payload (message number first); 0 when it is cut short.
int sshParseKexInit(const unsigned char *payload, size_t size, SshKexInit *kex);
void sshBuildKexInit(std::string *payload, const unsigned char cookie[SSH_COOKIE_SIZE],
                     const char *const lists[KEX_LIST_COUNT]);
// "kex;ciphers;macs;compression" of what the client offers for its own
// direction: the text whose MD5 is its HASSH.
std::string sshHasshText(const SshKexInit *kex);
// The first name of the client's list that ours (null-ended) holds: its
// index in ours, or -1 when none.
int sshChoose(const std::string &clientList, const char *const *ours);
// The first name of a name-list.
std::string sshFirstName(const std::string &list);
// Whether a name-list holds name.
int sshListHas(const std::string &list, const char *name);

// A USERAUTH_REQUEST, with what its method brings.
struct SshAuthRequest {
    std::string user, service, method;
    std::string password;              // "password"
    std::string keyAlgorithm, keyBlob; // "publickey"
    int hasSignature;                  // "publickey": signed, not a query
    std::string language, submethods;  // "keyboard-interactive"
};
// A USERAUTH_REQUEST payload; 0 when it is cut short. A method the decoy
// does not know brings only the user, service and method.
int sshParseAuthRequest(const unsigned char *payload, size_t size, SshAuthRequest *request);
// A USERAUTH_INFO_RESPONSE payload: its answers; 0 when it is cut short.
int sshParseInfoResponse(const unsigned char *payload, size_t size,
                         std::vector<std::string> *answers);
// The key type a public key blob names first ("ssh-ed25519"), or empty.
std::string sshKeyBlobType(const std::string &blob);
// A SERVICE_REQUEST's service name; 0 when it is cut short.
int sshParseServiceRequest(const unsigned char *payload, size_t size, std::string *service);

void sshBuildDisconnect(std::string *payload, int reason, const char *text);
void sshBuildServiceAccept(std::string *payload, const std::string &service);
void sshBuildAuthFailure(std::string *payload, const char *methods);
// A keyboard-interactive round of one prompt, not echoed.
void sshBuildInfoRequest(std::string *payload, const char *prompt);
void sshBuildUnimplemented(std::string *payload, unsigned long sequence);

// What the exchange hash covers for an elliptic-curve exchange, in order:
// both versions (without CR LF), both KEXINIT payloads, the host key blob,
// both ephemeral public values and the shared secret as an mpint.
void sshExchangeHashInput(std::string *out, const std::string &clientVersion,
                          const std::string &serverVersion, const std::string &clientKexInit,
                          const std::string &serverKexInit, const std::string &hostKeyBlob,
                          const std::string &clientPublic, const std::string &serverPublic,
                          const std::string &secretMpint);

// A public key's fingerprint as ssh-keygen shows it, "SHA256:" and the
// Base64 of the SHA-256 of its blob without padding.
std::string sshFingerprintText(const unsigned char digest[32]);

#endif
