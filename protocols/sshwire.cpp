// The SSH-2 transport's wire: data types, the binary packet layer and the
// messages of the key exchange offer and of authentication (sshwire.h).
#include "protocols/sshwire.h"
#include "protocols/wirebytes.h"

#include <string.h>

int sshVersionLine(const char *data, size_t size, size_t *lineSize, std::string *version)
{
    size_t limit = size < SSH_VERSION_LINE_LIMIT ? size : SSH_VERSION_LINE_LIMIT;
    const char *end = (const char *)memchr(data, '\n', limit);
    if (!end)
        return size < SSH_VERSION_LINE_LIMIT ? SSH_LINE_MORE : SSH_LINE_BAD;
    *lineSize = (size_t)(end - data) + 1;
    size_t text = *lineSize - 1;
    if (text > 0 && data[text - 1] == '\r')
        text--;
    version->assign(data, text);
    return SSH_LINE_DONE;
}

int sshVersionIsTwo(const std::string &version)
{
    return version.compare(0, 8, "SSH-2.0-") == 0 || version.compare(0, 9, "SSH-1.99-") == 0;
}

void sshCursor(SshCursor *c, const unsigned char *bytes, size_t size)
{
    c->at = bytes;
    c->left = size;
    c->bad = 0;
}

// The next size bytes, or null (and the cursor bad) when fewer are left.
static const unsigned char *take(SshCursor *c, size_t size)
{
    if (c->bad || c->left < size) {
        c->bad = 1;
        return NULL;
    }
    const unsigned char *p = c->at;
    c->at += size;
    c->left -= size;
    return p;
}

int sshByte(SshCursor *c)
{
    const unsigned char *p = take(c, 1);
    return p ? p[0] : 0;
}

unsigned long sshUint32(SshCursor *c)
{
    const unsigned char *p = take(c, 4);
    return p ? (unsigned long)readBig16(p) << 16 | readBig16(p + 2) : 0;
}

int sshBool(SshCursor *c)
{
    return sshByte(c) != 0;
}

int sshStringRef(SshCursor *c, const unsigned char **bytes, size_t *size)
{
    unsigned long length = sshUint32(c);
    if (c->bad || length > c->left) {
        c->bad = 1;
        *bytes = NULL;
        *size = 0;
        return 0;
    }
    *size = length;
    *bytes = take(c, length);
    return 1;
}

std::string sshString(SshCursor *c)
{
    const unsigned char *bytes;
    size_t size;
    if (!sshStringRef(c, &bytes, &size))
        return std::string();
    return std::string((const char *)bytes, size);
}

void sshPutByte(std::string *out, int value)
{
    out->push_back((char)value);
}

void sshPutUint32(std::string *out, unsigned long value)
{
    putBig32(out, value & 0xFFFFFFFFUL);
}

void sshPutString(std::string *out, const void *bytes, size_t size)
{
    sshPutUint32(out, (unsigned long)size);
    out->append((const char *)bytes, size);
}

void sshPutText(std::string *out, const std::string &text)
{
    sshPutString(out, text.data(), text.size());
}

void sshPutMpint(std::string *out, const unsigned char *bigEndian, size_t size)
{
    while (size > 0 && bigEndian[0] == 0) {
        bigEndian++;
        size--;
    }
    int pad = size > 0 && (bigEndian[0] & 0x80);
    sshPutUint32(out, (unsigned long)(size + pad));
    if (pad)
        out->push_back('\0');
    out->append((const char *)bigEndian, size);
}

// The cipher's block size for padding, at least 8.
static int blockOf(const SshCipher *cipher)
{
    return cipher->crypt && cipher->blockSize > 8 ? cipher->blockSize : 8;
}

// MACs compared in a time that does not tell how much of them matched.
static int sameBytes(const unsigned char *a, const unsigned char *b, size_t size)
{
    unsigned char diff = 0;
    for (size_t i = 0; i < size; i++)
        diff |= a[i] ^ b[i];
    return diff == 0;
}

// A bad packet, with the words for what was wrong.
static int refuse(const char **why, const char *text)
{
    if (why)
        *why = text;
    return SSH_PACKET_BAD;
}

int sshNextPacket(SshReader *reader, std::string *payload, size_t *wanted, const char **why)
{
    std::string &in = reader->input;
    size_t block = (size_t)blockOf(&reader->cipher);
    if (in.size() < block) {
        *wanted = block - in.size();
        return SSH_PACKET_MORE;
    }
    unsigned char *bytes = (unsigned char *)&in[0];
    if (reader->opened < block) {
        if (reader->cipher.crypt && !reader->cipher.crypt(reader->cipher.context, bytes, block))
            return refuse(why, "cipher failure");
        reader->opened = block;
    }
    // The length is all that is read before the MAC is checked, and only to
    // know where the MAC is: so it is held to the bounds first.
    unsigned long length = (unsigned long)readBig16(bytes) << 16 | readBig16(bytes + 2);
    size_t macSize = reader->mac.sign ? (size_t)reader->mac.size : 0;
    if (length > SSH_PACKET_LIMIT || 4 + length + macSize > SSH_PACKET_LIMIT)
        return refuse(why, "packet too long");
    if ((4 + length) % block != 0 || 4 + length < 16)
        return refuse(why, "packet length out of block");
    size_t whole = 4 + length;
    if (in.size() < whole + macSize) {
        *wanted = whole + macSize - in.size();
        return SSH_PACKET_MORE;
    }
    bytes = (unsigned char *)&in[0];
    if (reader->cipher.crypt && whole > reader->opened &&
        !reader->cipher.crypt(reader->cipher.context, bytes + reader->opened,
                              whole - reader->opened))
        return refuse(why, "cipher failure");
    reader->opened = whole;
    if (macSize) {
        unsigned char expected[64];
        if (macSize > sizeof expected ||
            !reader->mac.sign(reader->mac.context, reader->sequence, bytes, whole, expected))
            return refuse(why, "MAC failure");
        if (!sameBytes(expected, bytes + whole, macSize))
            return refuse(why, "MAC mismatch");
    }
    size_t padding = bytes[4];
    if (padding < 4)
        return refuse(why, "padding too short");
    if (padding + 1 >= length)
        return refuse(why, "no payload");
    payload->assign((const char *)bytes + 5, length - padding - 1);
    in.erase(0, whole + macSize);
    reader->opened = 0;
    reader->sequence = (reader->sequence + 1) & 0xFFFFFFFFUL;
    return SSH_PACKET_DONE;
}

int sshSealPacket(SshWriter *writer, const std::string &payload, std::string *wire)
{
    size_t block = (size_t)blockOf(&writer->cipher);
    size_t padding = block - (5 + payload.size()) % block;
    if (padding < 4)
        padding += block;
    size_t whole = 5 + payload.size() + padding;
    std::string packet;
    sshPutUint32(&packet, (unsigned long)(whole - 4));
    sshPutByte(&packet, (int)padding);
    packet += payload;
    packet.append(padding, '\0');
    unsigned char *bytes = (unsigned char *)&packet[0];
    if (writer->random)
        writer->random(writer->randomContext, bytes + whole - padding, padding);
    size_t macSize = writer->mac.sign ? (size_t)writer->mac.size : 0;
    unsigned char mac[64];
    if (macSize && (macSize > sizeof mac ||
                    !writer->mac.sign(writer->mac.context, writer->sequence, bytes, whole, mac)))
        return 0;
    if (writer->cipher.crypt && !writer->cipher.crypt(writer->cipher.context, bytes, whole))
        return 0;
    packet.append((const char *)mac, macSize);
    wire->append(packet);
    writer->sequence = (writer->sequence + 1) & 0xFFFFFFFFUL;
    return 1;
}

int sshParseKexInit(const unsigned char *payload, size_t size, SshKexInit *kex)
{
    SshCursor c;
    sshCursor(&c, payload, size);
    if (sshByte(&c) != SSH_MSG_KEXINIT)
        return 0;
    take(&c, SSH_COOKIE_SIZE);
    for (int i = 0; i < KEX_LIST_COUNT; i++)
        kex->lists[i] = sshString(&c);
    kex->firstPacketFollows = sshBool(&c);
    sshUint32(&c); // reserved
    return !c.bad;
}

void sshBuildKexInit(std::string *payload, const unsigned char cookie[SSH_COOKIE_SIZE],
                     const char *const lists[KEX_LIST_COUNT])
{
    payload->clear();
    sshPutByte(payload, SSH_MSG_KEXINIT);
    payload->append((const char *)cookie, SSH_COOKIE_SIZE);
    for (int i = 0; i < KEX_LIST_COUNT; i++)
        sshPutString(payload, lists[i], strlen(lists[i]));
    sshPutByte(payload, 0);
    sshPutUint32(payload, 0);
}

std::string sshHasshText(const SshKexInit *kex)
{
    return kex->lists[KEX_ALGORITHMS] + ";" + kex->lists[KEX_CIPHERS_IN] + ";" +
           kex->lists[KEX_MACS_IN] + ";" + kex->lists[KEX_COMPRESSION_IN];
}

// Calls back for each name of a name-list until one returns nonzero.
static int eachName(const std::string &list, int (*found)(const char *, size_t, const void *),
                    const void *arg)
{
    size_t at = 0;
    while (at <= list.size()) {
        size_t comma = list.find(',', at);
        if (comma == std::string::npos)
            comma = list.size();
        if (comma > at && found(list.data() + at, comma - at, arg))
            return 1;
        at = comma + 1;
    }
    return 0;
}

struct ChooseState {
    const char *const *ours;
    int chosen;
};

// A name-list callback: stops at the first name of ours, and keeps which.
static int matchOurs(const char *name, size_t size, const void *arg)
{
    ChooseState *state = (ChooseState *)arg;
    for (int i = 0; state->ours[i]; i++)
        if (strlen(state->ours[i]) == size && memcmp(state->ours[i], name, size) == 0) {
            state->chosen = i;
            return 1;
        }
    return 0;
}

int sshChoose(const std::string &clientList, const char *const *ours)
{
    ChooseState state = {ours, -1};
    eachName(clientList, matchOurs, &state);
    return state.chosen;
}

std::string sshFirstName(const std::string &list)
{
    return list.substr(0, list.find(','));
}

int sshListHas(const std::string &list, const char *name)
{
    const char *ours[] = {name, NULL};
    return sshChoose(list, ours) == 0;
}

int sshParseAuthRequest(const unsigned char *payload, size_t size, SshAuthRequest *request)
{
    SshCursor c;
    sshCursor(&c, payload, size);
    if (sshByte(&c) != SSH_MSG_USERAUTH_REQUEST)
        return 0;
    request->user = sshString(&c);
    request->service = sshString(&c);
    request->method = sshString(&c);
    request->hasSignature = 0;
    if (request->method == "password") {
        sshBool(&c); // a change of password brings the new one after the old
        request->password = sshString(&c);
    } else if (request->method == "publickey") {
        request->hasSignature = sshBool(&c);
        request->keyAlgorithm = sshString(&c);
        request->keyBlob = sshString(&c);
    } else if (request->method == "keyboard-interactive") {
        request->language = sshString(&c);
        request->submethods = sshString(&c);
    }
    return !c.bad;
}

int sshParseInfoResponse(const unsigned char *payload, size_t size,
                         std::vector<std::string> *answers)
{
    SshCursor c;
    sshCursor(&c, payload, size);
    answers->clear();
    if (sshByte(&c) != SSH_MSG_USERAUTH_INFO_RESPONSE)
        return 0;
    unsigned long count = sshUint32(&c);
    // Each answer takes four bytes at least: a count beyond what is left
    // is a lie, not a reason to make room.
    if (c.bad || count > c.left / 4)
        return 0;
    for (unsigned long i = 0; i < count && !c.bad; i++)
        answers->push_back(sshString(&c));
    return !c.bad;
}

std::string sshKeyBlobType(const std::string &blob)
{
    SshCursor c;
    sshCursor(&c, (const unsigned char *)blob.data(), blob.size());
    std::string type = sshString(&c);
    return c.bad ? std::string() : type;
}

int sshParseServiceRequest(const unsigned char *payload, size_t size, std::string *service)
{
    SshCursor c;
    sshCursor(&c, payload, size);
    if (sshByte(&c) != SSH_MSG_SERVICE_REQUEST)
        return 0;
    *service = sshString(&c);
    return !c.bad;
}

void sshBuildDisconnect(std::string *payload, int reason, const char *text)
{
    payload->clear();
    sshPutByte(payload, SSH_MSG_DISCONNECT);
    sshPutUint32(payload, (unsigned long)reason);
    sshPutString(payload, text, strlen(text));
    sshPutString(payload, "", 0);
}

void sshBuildServiceAccept(std::string *payload, const std::string &service)
{
    payload->clear();
    sshPutByte(payload, SSH_MSG_SERVICE_ACCEPT);
    sshPutText(payload, service);
}

void sshBuildAuthFailure(std::string *payload, const char *methods)
{
    payload->clear();
    sshPutByte(payload, SSH_MSG_USERAUTH_FAILURE);
    sshPutString(payload, methods, strlen(methods));
    sshPutByte(payload, 0); // no partial success
}

void sshBuildInfoRequest(std::string *payload, const char *prompt)
{
    payload->clear();
    sshPutByte(payload, SSH_MSG_USERAUTH_INFO_REQUEST);
    sshPutString(payload, "", 0); // name
    sshPutString(payload, "", 0); // instruction
    sshPutString(payload, "", 0); // language
    sshPutUint32(payload, 1);
    sshPutString(payload, prompt, strlen(prompt));
    sshPutByte(payload, 0); // not echoed
}

void sshBuildUnimplemented(std::string *payload, unsigned long sequence)
{
    payload->clear();
    sshPutByte(payload, SSH_MSG_UNIMPLEMENTED);
    sshPutUint32(payload, sequence);
}

void sshExchangeHashInput(std::string *out, const std::string &clientVersion,
                          const std::string &serverVersion, const std::string &clientKexInit,
                          const std::string &serverKexInit, const std::string &hostKeyBlob,
                          const std::string &clientPublic, const std::string &serverPublic,
                          const std::string &secretMpint)
{
    out->clear();
    sshPutText(out, clientVersion);
    sshPutText(out, serverVersion);
    sshPutText(out, clientKexInit);
    sshPutText(out, serverKexInit);
    sshPutText(out, hostKeyBlob);
    sshPutText(out, clientPublic);
    sshPutText(out, serverPublic);
    out->append(secretMpint);
}

std::string sshFingerprintText(const unsigned char digest[32])
{
    static const char ALPHABET[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out = "SHA256:";
    unsigned long bits = 0;
    int held = 0;
    for (int i = 0; i < 32; i++) {
        bits = (bits << 8 | digest[i]) & 0xFFFFFF;
        held += 8;
        while (held >= 6) {
            held -= 6;
            out.push_back(ALPHABET[(bits >> held) & 63]);
        }
    }
    if (held > 0)
        out.push_back(ALPHABET[(bits << (6 - held)) & 63]);
    return out;
}
