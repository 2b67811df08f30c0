// The SSH decoy: the transport up to authentication, every request logged
// and refused (ssh.h).
#include "decoys/ssh.h"
#include "base/events.h"
#include "base/settings.h"
#include "decoys/binary.h"
#include "decoys/readline.h"
#include "decoys/sshcrypto.h"
#include "protocols/hostprofile.h"
#include "protocols/rfb.h"
#include "protocols/sshwire.h"
#include "protocols/x25519.h"

#include <string.h>
#include <string>
#include <vector>

// What the decoy offers, each list in the order of its preference. The
// strict-exchange marker is no algorithm: it says this server resets the
// sequence numbers at NEWKEYS and takes nothing else during the exchange.
static const char *const KEX_OURS[] = {"curve25519-sha256", "curve25519-sha256@libssh.org", NULL};
static const char *const CIPHERS_OURS[] = {"aes128-ctr", "aes192-ctr", "aes256-ctr", NULL};
static const int CIPHER_KEY_SIZES[] = {16, 24, 32};
static const char *const MACS_OURS[] = {"hmac-sha2-256", NULL};
static const char *const OFFER[KEX_LIST_COUNT] = {
    "curve25519-sha256,curve25519-sha256@libssh.org,kex-strict-s-v00@openssh.com",
    "ecdsa-sha2-nistp256",
    "aes128-ctr,aes192-ctr,aes256-ctr",
    "aes128-ctr,aes192-ctr,aes256-ctr",
    "hmac-sha2-256",
    "hmac-sha2-256",
    "none",
    "none",
    "",
    "",
};
#define HOST_KEY_ALGORITHM "ecdsa-sha2-nistp256"
#define AUTH_METHODS "publickey,password,keyboard-interactive"
// The signature algorithms a client may sign a public key request with,
// told to clients that ask (ext-info-c), as OpenSSH tells them.
#define SERVER_SIG_ALGS                                                                            \
    "ssh-ed25519,sk-ssh-ed25519@openssh.com,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,"              \
    "ecdsa-sha2-nistp521,sk-ecdsa-sha2-nistp256@openssh.com,rsa-sha2-512,rsa-sha2-256"

// One connection's state.
struct SshSession {
    const char *service;
    SOCKET sock;
    const PeerInfo *peer;
    int localPort;
    int persona; // as at the accept
    DWORD deadline;
    SshReader in;
    SshWriter out;
    std::string clientVersion, serverVersion;
    std::string clientKexInit, serverKexInit;
    SshKexInit kex;
    int clientLogged;
    int strict;
    SshAesCtr cipherIn, cipherOut;
    SshHmac macIn, macOut;
    int serviceAccepted;
    int failures;
    int noneAsked;
    int sendFailed;
    // A keyboard-interactive request waiting for its answers.
    int pendingPrompt;
    std::string pendingUser;
};

// The most taken from the socket at a time.
#define RECEIVE_PIECE 4096

// What ends a dialogue.
enum { GO_ON = 1, STOP = 0 };

// Up to size bytes of what the peer sends next, *got of them: STEP_DONE
// (at least one byte came), STEP_TIMED_OUT or STEP_FAILED.
static StepResult receiveSome(SshSession *s, char *buffer, int size, int *got)
{
    *got = 0;
    int left = (int)(s->deadline - GetTickCount());
    if (left <= 0)
        return STEP_TIMED_OUT;
    int n = receiveWithin(s->sock, buffer, size,
                          left < BINARY_SILENCE_LIMIT ? left : BINARY_SILENCE_LIMIT);
    if (n == RECEIVE_TIMED_OUT)
        return STEP_TIMED_OUT;
    if (n <= 0)
        return STEP_FAILED;
    *got = n;
    return STEP_DONE;
}

// A bogus-request line whose bytes are our own words for what was wrong.
static void logBogusText(SshSession *s, const char *text)
{
    logBinaryBogus(s->service, s->peer, (const unsigned char *)text, (int)strlen(text));
}

// The client's version line into clientVersion, the bytes after it into
// the packet reader.
static int readVersion(SshSession *s)
{
    std::string got;
    for (;;) {
        size_t lineSize;
        int line = sshVersionLine(got.data(), got.size(), &lineSize, &s->clientVersion);
        if (line == SSH_LINE_DONE) {
            s->in.input.assign(got, lineSize, std::string::npos);
            return GO_ON;
        }
        if (line == SSH_LINE_BAD) {
            logBinaryBogus(s->service, s->peer, (const unsigned char *)got.data(), (int)got.size());
            return STOP;
        }
        char buffer[SSH_VERSION_LINE_LIMIT];
        int n;
        StepResult result = receiveSome(s, buffer, (int)(SSH_VERSION_LINE_LIMIT - got.size()), &n);
        if (result == STEP_TIMED_OUT)
            logBinaryTimeout(s->service, s->peer);
        else if (result == STEP_FAILED && !got.empty())
            logBinaryBogus(s->service, s->peer, (const unsigned char *)got.data(), (int)got.size());
        if (result != STEP_DONE)
            return STOP;
        got.append(buffer, n);
    }
}

// The next packet's payload; STOP when none came (logged).
static int readPacket(SshSession *s, std::string *payload)
{
    for (;;) {
        size_t wanted;
        const char *why = "";
        int result = sshNextPacket(&s->in, payload, &wanted, &why);
        if (result == SSH_PACKET_DONE)
            return GO_ON;
        if (result == SSH_PACKET_BAD) {
            logBogusText(s, why);
            return STOP;
        }
        // Received straight into the reader's input, so that a connection
        // waiting here holds no buffer of its own on the stack.
        std::string &input = s->in.input;
        size_t at = input.size();
        input.resize(at + RECEIVE_PIECE);
        int n;
        StepResult got = receiveSome(s, &input[at], RECEIVE_PIECE, &n);
        input.resize(at + n);
        if (got == STEP_TIMED_OUT)
            logBinaryTimeout(s->service, s->peer);
        if (got != STEP_DONE)
            return STOP;
    }
}

// The next packet that is not one of the messages any side may send at
// any time outside a strict exchange (ignore, debug, unimplemented).
static int readMessage(SshSession *s, std::string *payload)
{
    for (;;) {
        if (!readPacket(s, payload))
            return STOP;
        int type = (unsigned char)(*payload)[0];
        if (type == SSH_MSG_IGNORE || type == SSH_MSG_DEBUG || type == SSH_MSG_UNIMPLEMENTED) {
            if (!s->strict || s->in.cipher.crypt)
                continue;
            logBogusText(s, "message during key exchange");
            return STOP;
        }
        if (type == SSH_MSG_DISCONNECT)
            return STOP;
        return GO_ON;
    }
}

// Seals the payloads into packets and sends them in one go.
static int sendPayloads(SshSession *s, const std::string *payloads, int count)
{
    std::string wire;
    for (int i = 0; i < count; i++)
        if (!sshSealPacket(&s->out, payloads[i], &wire))
            return STOP;
    if (!sendReply(s->sock, wire.data(), (int)wire.size())) {
        s->sendFailed = 1;
        return STOP;
    }
    return GO_ON;
}

// sendPayloads for one payload: STOP when it did not leave.
static int sendPayload(SshSession *s, const std::string &payload)
{
    return sendPayloads(s, &payload, 1);
}

// Tells the client why it is sent away; the dialogue ends either way.
static int disconnect(SshSession *s, int reason, const char *text)
{
    std::string payload;
    sshBuildDisconnect(&payload, reason, text);
    sendPayload(s, payload);
    return STOP;
}

// The ssh-client event: the version, and the HASSH once its offer came.
static void logClient(SshSession *s, const SshKexInit *kex)
{
    s->clientLogged = 1;
    std::string version = peerTextOf(s->clientVersion);
    RecordField fields[3] = {{"clientVersion", s->clientVersion, 0, 0}};
    int count = 1;
    std::string hassh;
    if (kex) {
        std::string text = sshHasshText(kex);
        unsigned char digest[16];
        if (sshMd5(text.data(), text.size(), digest)) {
            hassh = hexText(digest, sizeof digest);
            fields[count++] = {"hassh", hassh, 0, 0};
        }
        fields[count++] = {"hasshAlgorithms", text, 0, 0};
    }
    LogTimestamp stamp;
    takeLogTimestamp(&stamp);
    EventInfo info;
    peerEventInfo(&info, EVENT_SSH_CLIENT, s->service, s->peer, s->localPort);
    info.extra = fields;
    info.extraCount = count;
    logEventInfo(&info, "%s    %s client from %s: %s%s%s", stamp.text, s->service, s->peer->text,
                 version.c_str(), hassh.empty() ? "" : ", hassh ", hassh.c_str());
}

// One ssh-auth event. password is null for a method that brings none.
static void logAuth(SshSession *s, const std::string &method, const std::string &user,
                    const std::string *password, const std::string *keyBlob,
                    const std::string &keyAlgorithm)
{
    RecordField fields[3] = {{"method", method, 0, 0}};
    int count = 1;
    std::string shown = peerTextOf(method) + ", user: " + peerTextOf(user);
    if (password)
        shown += ", password: " + peerTextOf(*password);
    if (keyBlob) {
        std::string type = sshKeyBlobType(*keyBlob);
        if (type.empty())
            type = keyAlgorithm;
        unsigned char digest[32];
        std::string fingerprint;
        if (sshSha256(keyBlob->data(), keyBlob->size(), digest))
            fingerprint = sshFingerprintText(digest);
        fields[count++] = {"keyType", type, 0, 0};
        fields[count++] = {"fingerprint", fingerprint, 0, 0};
        shown += ", key: " + peerTextOf(type) + " " + fingerprint;
    }
    LogTimestamp stamp;
    takeLogTimestamp(&stamp);
    EventInfo info;
    peerEventInfo(&info, EVENT_SSH_AUTH, s->service, s->peer, s->localPort);
    info.user = user.data();
    info.userLength = (int)user.size();
    if (password) {
        info.password = password->data();
        info.passwordLength = (int)password->size();
    }
    info.extra = fields;
    info.extraCount = count;
    logEventInfo(&info, "%s    %s login attempted from %s: %s", stamp.text, s->service,
                 s->peer->text, shown.c_str());
}

// One key of the exchange: SHA-256 of the secret, the exchange hash, the
// letter and the session id (the first exchange hash, there being one).
static int deriveKey(const std::string &secret, const unsigned char hash[32], char letter,
                     unsigned char out[32])
{
    std::string input = secret;
    input.append((const char *)hash, 32);
    input.push_back(letter);
    input.append((const char *)hash, 32);
    int ok = sshSha256(input.data(), input.size(), out);
    SecureZeroMemory(&input[0], input.size());
    return ok;
}

// The keys of one direction: cipher index into CIPHERS_OURS.
static int startDirection(const std::string &secret, const unsigned char hash[32], int cipher,
                          char ivLetter, SshAesCtr *ctr, SshHmac *mac, SshCipher *useCipher,
                          SshMac *useMac)
{
    unsigned char iv[32], key[32];
    int ok = deriveKey(secret, hash, ivLetter, iv) && deriveKey(secret, hash, ivLetter + 2, key) &&
             deriveKey(secret, hash, ivLetter + 4, mac->key) &&
             sshAesCtrStart(ctr, key, CIPHER_KEY_SIZES[cipher], iv);
    SecureZeroMemory(key, sizeof key);
    if (!ok)
        return 0;
    mac->keySize = 32;
    useCipher->crypt = sshAesCtrCrypt;
    useCipher->context = ctr;
    useCipher->blockSize = 16;
    useMac->sign = sshHmacSign;
    useMac->context = mac;
    useMac->size = 32;
    return 1;
}

// Whether the client's guessed first exchange packet is one to be skipped:
// it guessed the method or the host key wrong.
static int guessedWrong(const SshKexInit *kex, int chosenKex)
{
    return kex->firstPacketFollows &&
           (sshFirstName(kex->lists[KEX_ALGORITHMS]) != KEX_OURS[chosenKex] ||
            sshFirstName(kex->lists[KEX_HOST_KEYS]) != HOST_KEY_ALGORITHM);
}

// The client's KEXINIT and the methods chosen from it and ours: GO_ON with
// the cipher of each direction, STOP (the client told why, where there is
// nothing in common) otherwise. A first exchange packet that the client
// guessed wrong is read and skipped.
static int chooseMethods(SshSession *s, int *cipherIn, int *cipherOut)
{
    std::string payload;
    if (!readMessage(s, &payload))
        return STOP;
    if ((unsigned char)payload[0] != SSH_MSG_KEXINIT ||
        !sshParseKexInit((const unsigned char *)payload.data(), payload.size(), &s->kex)) {
        logBinaryBogus(s->service, s->peer, (const unsigned char *)payload.data(),
                       (int)payload.size());
        return STOP;
    }
    s->clientKexInit = payload;
    logClient(s, &s->kex);
    const SshKexInit *kex = &s->kex;
    int chosenKex = sshChoose(kex->lists[KEX_ALGORITHMS], KEX_OURS);
    *cipherIn = sshChoose(kex->lists[KEX_CIPHERS_IN], CIPHERS_OURS);
    *cipherOut = sshChoose(kex->lists[KEX_CIPHERS_OUT], CIPHERS_OURS);
    if (chosenKex < 0)
        return disconnect(s, SSH_DISCONNECT_KEY_EXCHANGE_FAILED,
                          "no matching key exchange method found");
    if (!sshListHas(kex->lists[KEX_HOST_KEYS], HOST_KEY_ALGORITHM))
        return disconnect(s, SSH_DISCONNECT_KEY_EXCHANGE_FAILED, "no matching host key type found");
    if (*cipherIn < 0 || *cipherOut < 0)
        return disconnect(s, SSH_DISCONNECT_KEY_EXCHANGE_FAILED, "no matching cipher found");
    if (sshChoose(kex->lists[KEX_MACS_IN], MACS_OURS) < 0 ||
        sshChoose(kex->lists[KEX_MACS_OUT], MACS_OURS) < 0)
        return disconnect(s, SSH_DISCONNECT_KEY_EXCHANGE_FAILED, "no matching MAC found");
    if (!sshListHas(kex->lists[KEX_COMPRESSION_IN], "none") ||
        !sshListHas(kex->lists[KEX_COMPRESSION_OUT], "none"))
        return disconnect(s, SSH_DISCONNECT_KEY_EXCHANGE_FAILED,
                          "no matching compression method found");
    s->strict = sshListHas(kex->lists[KEX_ALGORITHMS], "kex-strict-c-v00@openssh.com");
    if (guessedWrong(kex, chosenKex) && !readMessage(s, &payload))
        return STOP;
    return GO_ON;
}

// The client's KEX_ECDH_INIT and our half of the X25519 agreement: the two
// public values and the shared secret as the mpint that the keys are made
// of. 0 when the exchange cannot go on (a bogus message or a public value
// of small order is logged).
static int agreeSecret(SshSession *s, std::string *clientPublic, std::string *serverPublic,
                       std::string *secret)
{
    std::string payload;
    if (!readMessage(s, &payload))
        return 0;
    SshCursor c;
    sshCursor(&c, (const unsigned char *)payload.data(), payload.size());
    int type = sshByte(&c);
    *clientPublic = sshString(&c);
    if (type != SSH_MSG_KEX_ECDH_INIT || c.bad || clientPublic->size() != X25519_SIZE) {
        logBinaryBogus(s->service, s->peer, (const unsigned char *)payload.data(),
                       (int)payload.size());
        return 0;
    }
    unsigned char secretKey[X25519_SIZE], ours[X25519_SIZE], shared[X25519_SIZE];
    if (!sshRandom(secretKey, sizeof secretKey))
        return 0;
    x25519Public(ours, secretKey);
    x25519(shared, secretKey, (const unsigned char *)clientPublic->data());
    SecureZeroMemory(secretKey, sizeof secretKey);
    unsigned char any = 0;
    for (int i = 0; i < X25519_SIZE; i++)
        any |= shared[i];
    if (!any) {
        // A public value of small order: no secret to share.
        logBogusText(s, "key exchange value of small order");
        return 0;
    }
    sshPutMpint(secret, shared, sizeof shared);
    SecureZeroMemory(shared, sizeof shared);
    serverPublic->assign((const char *)ours, sizeof ours);
    return 1;
}

// The exchange hash of everything both sides have said, and our host key
// (its blob) with its signature of that hash.
static int signExchange(SshSession *s, const std::string &clientPublic,
                        const std::string &serverPublic, const std::string &secret,
                        unsigned char hash[32], std::string *hostKey, std::string *signature)
{
    if (!sshHostKeyBlob(hostKey))
        return 0;
    std::string hashed;
    sshExchangeHashInput(&hashed, s->clientVersion, s->serverVersion, s->clientKexInit,
                         s->serverKexInit, *hostKey, clientPublic, serverPublic, secret);
    return sshSha256(hashed.data(), hashed.size(), hash) &&
           sshHostSign(std::string((const char *)hash, 32), signature);
}

// Our KEX_ECDH_REPLY and NEWKEYS, then our direction under its new keys,
// which the server's signature algorithms are the first to travel under
// for a client that asks for them (ext-info-c).
static int sendExchangeReply(SshSession *s, const std::string &hostKey,
                             const std::string &serverPublic, const std::string &signature,
                             const std::string &secret, const unsigned char hash[32], int cipherOut)
{
    std::string replies[2];
    sshPutByte(&replies[0], SSH_MSG_KEX_ECDH_REPLY);
    sshPutText(&replies[0], hostKey);
    sshPutText(&replies[0], serverPublic);
    sshPutText(&replies[0], signature);
    sshPutByte(&replies[1], SSH_MSG_NEWKEYS);
    int ok =
        sendPayloads(s, replies, 2) && startDirection(secret, hash, cipherOut, 'B', &s->cipherOut,
                                                      &s->macOut, &s->out.cipher, &s->out.mac);
    if (ok && s->strict)
        s->out.sequence = 0;
    if (ok && sshListHas(s->kex.lists[KEX_ALGORITHMS], "ext-info-c")) {
        std::string info;
        sshPutByte(&info, SSH_MSG_EXT_INFO);
        sshPutUint32(&info, 1);
        sshPutText(&info, "server-sig-algs");
        sshPutText(&info, SERVER_SIG_ALGS);
        ok = sendPayload(s, info);
    }
    return ok;
}

// The key exchange, from the client's KEXINIT to both NEWKEYS.
static int keyExchange(SshSession *s)
{
    int cipherIn, cipherOut;
    if (chooseMethods(s, &cipherIn, &cipherOut) != GO_ON)
        return STOP;
    std::string clientPublic, serverPublic, secret, hostKey, signature;
    if (!agreeSecret(s, &clientPublic, &serverPublic, &secret))
        return STOP;
    unsigned char hash[32];
    if (!signExchange(s, clientPublic, serverPublic, secret, hash, &hostKey, &signature)) {
        SecureZeroMemory(&secret[0], secret.size());
        return STOP;
    }
    int ok = sendExchangeReply(s, hostKey, serverPublic, signature, secret, hash, cipherOut);
    std::string payload;
    ok = ok && readMessage(s, &payload);
    if (ok && (unsigned char)payload[0] != SSH_MSG_NEWKEYS) {
        logBinaryBogus(s->service, s->peer, (const unsigned char *)payload.data(),
                       (int)payload.size());
        ok = 0;
    }
    ok = ok && startDirection(secret, hash, cipherIn, 'A', &s->cipherIn, &s->macIn, &s->in.cipher,
                              &s->in.mac);
    if (ok && s->strict)
        s->in.sequence = 0;
    SecureZeroMemory(&secret[0], secret.size());
    return ok ? GO_ON : STOP;
}

// The answer to a failed try: the methods again, or, at the last one,
// OpenSSH's disconnect.
static int refuseTry(SshSession *s)
{
    if (++s->failures >= SSH_AUTH_TRIES)
        return disconnect(s, SSH_DISCONNECT_PROTOCOL_ERROR, "Too many authentication failures");
    std::string payload;
    sshBuildAuthFailure(&payload, AUTH_METHODS);
    return sendPayload(s, payload);
}

// A USERAUTH_REQUEST: logged (keyboard-interactive once its answers came)
// and refused.
static int authRequest(SshSession *s, const std::string &payload)
{
    SshAuthRequest request;
    if (!s->serviceAccepted ||
        !sshParseAuthRequest((const unsigned char *)payload.data(), payload.size(), &request)) {
        logBinaryBogus(s->service, s->peer, (const unsigned char *)payload.data(),
                       (int)payload.size());
        return STOP;
    }
    if (s->pendingPrompt) {
        // A new request in place of the answers: the prompt went unanswered.
        s->pendingPrompt = 0;
        logAuth(s, "keyboard-interactive", s->pendingUser, NULL, NULL, "");
        if (!refuseTry(s))
            return STOP;
    }
    const std::string &method = request.method;
    if (method == "keyboard-interactive") {
        s->pendingPrompt = 1;
        s->pendingUser = request.user;
        std::string prompt;
        sshBuildInfoRequest(&prompt, "Password: ");
        return sendPayload(s, prompt);
    }
    if (method == "password")
        logAuth(s, method, request.user, &request.password, NULL, "");
    else if (method == "publickey")
        logAuth(s, method, request.user, NULL, &request.keyBlob, request.keyAlgorithm);
    else
        logAuth(s, method, request.user, NULL, NULL, "");
    if (method == "none" && !s->noneAsked) {
        // The client asking what may be tried: the first time no failure of
        // its own; asked again, it counts, so that it cannot go on for ever.
        s->noneAsked = 1;
        std::string failure;
        sshBuildAuthFailure(&failure, AUTH_METHODS);
        return sendPayload(s, failure);
    }
    return refuseTry(s);
}

// The answers to our "Password: " prompt.
static int infoResponse(SshSession *s, const std::string &payload)
{
    std::vector<std::string> answers;
    if (!s->pendingPrompt ||
        !sshParseInfoResponse((const unsigned char *)payload.data(), payload.size(), &answers)) {
        logBinaryBogus(s->service, s->peer, (const unsigned char *)payload.data(),
                       (int)payload.size());
        return STOP;
    }
    s->pendingPrompt = 0;
    logAuth(s, "keyboard-interactive", s->pendingUser, answers.empty() ? NULL : &answers[0], NULL,
            "");
    return refuseTry(s);
}

// After the keys: the service request and the authentication requests.
static int authDialogue(SshSession *s)
{
    for (;;) {
        std::string payload;
        if (!readMessage(s, &payload))
            return STOP;
        int type = (unsigned char)payload[0];
        int next;
        if (type == SSH_MSG_SERVICE_REQUEST) {
            // Asked again before each try by some clients (paramiko), and
            // granted again as OpenSSH grants it.
            std::string name;
            if (!sshParseServiceRequest((const unsigned char *)payload.data(), payload.size(),
                                        &name) ||
                name != "ssh-userauth")
                return disconnect(s, SSH_DISCONNECT_SERVICE_NOT_AVAILABLE, "bad service request");
            s->serviceAccepted = 1;
            std::string accept;
            sshBuildServiceAccept(&accept, name);
            next = sendPayload(s, accept);
        } else if (type == SSH_MSG_USERAUTH_REQUEST) {
            next = authRequest(s, payload);
        } else if (type == SSH_MSG_USERAUTH_INFO_RESPONSE) {
            next = infoResponse(s, payload);
        } else if (type == SSH_MSG_KEXINIT) {
            // One key exchange per connection: a client that wants another
            // has no login to try here.
            logBogusText(s, "second key exchange");
            return STOP;
        } else {
            std::string reply;
            sshBuildUnimplemented(&reply, (s->in.sequence - 1) & 0xFFFFFFFFUL);
            next = sendPayload(s, reply);
        }
        if (!next)
            return STOP;
    }
}

// With Fake Replies on: versions, the key exchange, then authentication.
static void sshDialogue(SshSession *s)
{
    if (s->persona == PERSONA_WINDOWS)
        s->serverVersion = std::string("SSH-2.0-") + HOST_PROFILE.sshVersion;
    else
        s->serverVersion = SSH_CLASSIC_VERSION;
    std::string line = s->serverVersion + "\r\n";
    if (!sendReply(s->sock, line.data(), (int)line.size())) {
        s->sendFailed = 1;
        return;
    }
    if (!readVersion(s))
        return;
    if (!sshVersionIsTwo(s->clientVersion)) {
        if (s->clientVersion.compare(0, 4, "SSH-") == 0)
            logClient(s, NULL);
        else
            logBinaryBogus(s->service, s->peer, (const unsigned char *)s->clientVersion.data(),
                           (int)s->clientVersion.size());
        return;
    }
    unsigned char cookie[SSH_COOKIE_SIZE];
    if (!sshRandom(cookie, sizeof cookie))
        return;
    sshBuildKexInit(&s->serverKexInit, cookie, OFFER);
    if (!sendPayload(s, s->serverKexInit) || !keyExchange(s))
        return;
    authDialogue(s);
}

// With Fake Replies off: the version, if one comes, then whatever else
// until the client goes or goes silent.
static void silentDialogue(SshSession *s)
{
    if (!readVersion(s))
        return;
    if (s->clientVersion.compare(0, 4, "SSH-") == 0)
        logClient(s, NULL);
    else
        logBinaryBogus(s->service, s->peer, (const unsigned char *)s->clientVersion.data(),
                       (int)s->clientVersion.size());
    std::string scratch(RECEIVE_PIECE, '\0');
    int n;
    while (receiveSome(s, &scratch[0], RECEIVE_PIECE, &n) == STEP_DONE)
        ;
}

int sshEmulator(Connection *conn)
{
    const char *serviceName = conn->row->name;
    SOCKET sock = conn->sock;
    const PeerInfo *peer = &conn->peer;
    logConnection(serviceName, peer);
    SshSession *s = new SshSession();
    s->service = serviceName;
    s->sock = sock;
    s->peer = peer;
    s->localPort = conn->localPort;
    s->persona = conn->persona;
    s->deadline = GetTickCount() + BINARY_DIALOGUE_LIMIT;
    s->out.random = sshRandomPadding;
    // Without the platform's cryptography or a host key there is no
    // transport to offer: the client is heard as with Fake Replies off.
    std::string hostKey;
    if (conn->quiet == 0 && sshCryptoReady() && sshHostKeyBlob(&hostKey))
        sshDialogue(s);
    else
        silentDialogue(s);
    if (!s->clientLogged && s->clientVersion.compare(0, 4, "SSH-") == 0)
        logClient(s, NULL);
    sshAesCtrEnd(&s->cipherIn);
    sshAesCtrEnd(&s->cipherOut);
    SecureZeroMemory(&s->macIn, sizeof s->macIn);
    SecureZeroMemory(&s->macOut, sizeof s->macOut);
    if (s->sendFailed)
        closeWithReset(sock);
    else
        closeConnection(sock);
    delete s;
    return 0;
}
