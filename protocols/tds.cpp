// Parses TDS packets, PRELOGIN and logins, and builds SQL Server's replies.

#include "protocols/tds.h"
#include "protocols/utf16.h"
#include "protocols/wirebytes.h"

#include <string.h>

const unsigned char TDS_SERVER_VERSION[6] = {16, 0, 0x03, 0xE8, 0x00, 0x06};

// PRELOGIN option tokens.
enum {
    PRELOGIN_VERSION = 0x00,
    PRELOGIN_ENCRYPTION = 0x01,
    PRELOGIN_INSTOPT = 0x02,
    PRELOGIN_THREADID = 0x03,
    PRELOGIN_MARS = 0x04,
    PRELOGIN_TERMINATOR = 0xFF,
};

// The fixed part of a LOGIN7 up to the fields of TDS 7.0.
#define LOGIN7_FIXED_SIZE 86
#define LOGIN7_SSPI_OFFSET 78
#define LOGIN7_SSPI_LONG_OFFSET 90
#define LOGIN7_INTEGRATED_FLAG 0x80 // OptionFlags2's fIntSecurity
// TDS 7.2 and later read four-byte line numbers and eight-byte row counts.
#define TDS_VERSION_72 0x72000000UL
#define TDS_NAME_LIMIT 128

// A TDS 4.2 login's fields: 30 bytes each with a length byte after them.
#define LOGIN42_FIELD 30
#define LOGIN42_HOST 0
#define LOGIN42_USER 31
#define LOGIN42_PASSWORD 62
#define LOGIN42_APPLICATION 140
#define LOGIN42_SERVER 171

int parseTdsHeader(const unsigned char *bytes, TdsHeader *header)
{
    header->type = bytes[0];
    header->status = bytes[1];
    header->length = (int)readBig16(bytes + 2);
    return header->length >= TDS_HEADER_SIZE;
}

int parsePrelogin(const unsigned char *payload, size_t size, TdsPrelogin *prelogin)
{
    prelogin->hasVersion = 0;
    memset(prelogin->version, 0, sizeof prelogin->version);
    prelogin->encryption = -1;
    prelogin->hasMars = 0;
    for (size_t at = 0; at < size; at += 5) {
        if (payload[at] == PRELOGIN_TERMINATOR)
            return 1;
        if (size - at < 5)
            return 0;
        size_t offset = readBig16(payload + at + 1), length = readBig16(payload + at + 3);
        if (offset > size || length > size - offset)
            return 0;
        if (payload[at] == PRELOGIN_VERSION && length >= 6) {
            prelogin->hasVersion = 1;
            memcpy(prelogin->version, payload + offset, 6);
        } else if (payload[at] == PRELOGIN_ENCRYPTION && length >= 1) {
            prelogin->encryption = payload[offset];
        } else if (payload[at] == PRELOGIN_MARS) {
            prelogin->hasMars = 1;
        }
    }
    return 0; // no terminator
}

// Starts a reply packet; finishReply fills in its length.
static void startReply(std::string *out)
{
    static const char header[TDS_HEADER_SIZE] = {TDS_REPLY, TDS_STATUS_EOM, 0, 0, 0, 0, 1, 0};
    out->assign(header, sizeof header);
}
// Writes the reply's length into its packet header.
static void finishReply(std::string *out)
{
    (*out)[2] = (char)(out->size() >> 8);
    (*out)[3] = (char)out->size();
}

void buildPreloginReply(std::string *out, int withMars, const unsigned char version[6])
{
    struct Option {
        unsigned char token;
        unsigned char data[6];
        unsigned length;
    };
    static const Option options[] = {
        {PRELOGIN_VERSION, {0}, 6},  {PRELOGIN_ENCRYPTION, {TDS_ENCRYPT_NOT_SUP}, 1},
        {PRELOGIN_INSTOPT, {0}, 1}, // the default instance
        {PRELOGIN_THREADID, {0}, 0}, {PRELOGIN_MARS, {0}, 1},
    };
    // MARS is answered only when asked about, as SQL Server does; some
    // clients read exactly the four options before it.
    const size_t count = sizeof options / sizeof options[0] - (withMars ? 0 : 1);
    startReply(out);
    unsigned offset = (unsigned)(count * 5 + 1);
    for (size_t i = 0; i < count; i++) {
        out->push_back((char)options[i].token);
        putBig16(out, offset);
        putBig16(out, options[i].length);
        offset += options[i].length;
    }
    out->push_back((char)PRELOGIN_TERMINATOR);
    out->append((const char *)version, 6);
    for (size_t i = 1; i < count; i++)
        out->append((const char *)options[i].data, options[i].length);
    finishReply(out);
}

// One of LOGIN7's offset and length pairs: the bytes it points at, or
// nothing when the pair points outside the payload.
static size_t login7Field(const unsigned char *payload, size_t size, size_t pairAt, size_t unitSize,
                          const unsigned char **bytes)
{
    size_t offset = readLittle16(payload + pairAt);
    size_t length = readLittle16(payload + pairAt + 2) * unitSize;
    *bytes = NULL;
    if (offset > size || length > size - offset)
        return 0;
    *bytes = payload + offset;
    return length;
}

// A LOGIN7 text field (UCS-2 on the wire) as UTF-8.
static void login7Text(const unsigned char *payload, size_t size, size_t pairAt, std::string *text)
{
    const unsigned char *bytes;
    size_t length = login7Field(payload, size, pairAt, 2, &bytes);
    text->clear();
    appendUtf8FromUtf16(text, bytes, length / 2);
}

void unscrambleTdsPassword(unsigned char *bytes, size_t size)
{
    for (size_t i = 0; i < size; i++) {
        unsigned char b = bytes[i] ^ 0xA5;
        bytes[i] = (unsigned char)(b << 4 | b >> 4);
    }
}

int parseLogin7(const unsigned char *payload, size_t size, TdsLogin *login)
{
    *login = TdsLogin();
    if (size < LOGIN7_FIXED_SIZE)
        return 0;
    login->tdsVersion = readLittle32(payload + 4);
    login->integrated = (payload[25] & LOGIN7_INTEGRATED_FLAG) != 0;
    login7Text(payload, size, 36, &login->host);
    login7Text(payload, size, 40, &login->user);
    login7Text(payload, size, 48, &login->application);
    login7Text(payload, size, 52, &login->server);
    login7Text(payload, size, 68, &login->database);
    const unsigned char *bytes;
    size_t length = login7Field(payload, size, 40, 2, &bytes);
    login->userWire.assign((const char *)bytes, length);
    length = login7Field(payload, size, 44, 2, &bytes);
    std::string wire((const char *)bytes, length);
    unscrambleTdsPassword((unsigned char *)&wire[0], wire.size());
    appendUtf8FromUtf16(&login->password, (const unsigned char *)wire.data(), length / 2);
    // A client asking for Windows authentication sends SSPI data instead;
    // a long one gives its length in the field after the fixed part.
    length = login7Field(payload, size, LOGIN7_SSPI_OFFSET, 1, &bytes);
    if (readLittle16(payload + LOGIN7_SSPI_OFFSET + 2) == 0xFFFF) {
        length = 0;
        size_t offset = readLittle16(payload + LOGIN7_SSPI_OFFSET);
        if (size >= LOGIN7_SSPI_LONG_OFFSET + 4) {
            size_t longLength = readLittle32(payload + LOGIN7_SSPI_LONG_OFFSET);
            if (offset <= size && longLength <= size - offset) {
                bytes = payload + offset;
                length = longLength;
            }
        }
    }
    if (length > 0) {
        login->integrated = 1;
        login->sspi.assign((const char *)bytes, length);
    }
    return 1;
}

// A TDS 4.2 login's fixed-size text field, cut to its length byte.
static void login42Text(const unsigned char *payload, size_t at, std::string *text)
{
    size_t length = payload[at + LOGIN42_FIELD];
    if (length > LOGIN42_FIELD)
        length = LOGIN42_FIELD;
    text->assign((const char *)payload + at, length);
}

int parseLogin42(const unsigned char *payload, size_t size, TdsLogin *login)
{
    *login = TdsLogin();
    if (size < LOGIN42_SERVER + LOGIN42_FIELD + 1)
        return 0;
    login42Text(payload, LOGIN42_HOST, &login->host);
    login42Text(payload, LOGIN42_USER, &login->user);
    login42Text(payload, LOGIN42_PASSWORD, &login->password);
    login42Text(payload, LOGIN42_APPLICATION, &login->application);
    login42Text(payload, LOGIN42_SERVER, &login->server);
    // The reply speaks UCS-2 only to LOGIN7 clients; here it is bytes.
    login->userWire = login->user;
    return 1;
}

// A text of the reply in the client's encoding: UCS-2 from ASCII for a
// LOGIN7 client, the bytes themselves for an older one.
static void putReplyText(std::string *out, const char *text, size_t length, int wide)
{
    for (size_t i = 0; i < length; i++) {
        out->push_back(text[i]);
        if (wide)
            out->push_back(0);
    }
}

// A refusal: ERROR number with message (in the client's units already),
// then DONE with its error flag.
static void buildErrorReply(std::string *out, const TdsLogin *login, unsigned long number,
                            const std::string &message, const char *serverName);

void buildLoginFailure(std::string *out, const TdsLogin *login, const char *serverName)
{
    int wide = login->tdsVersion != 0;
    // The message, in the client's own units for the user name: the user
    // name of a LOGIN7 is already UCS-2.
    // A name longer than SQL Server's longest (128 characters) is cut there,
    // so the reply always fits its packet.
    std::string message;
    putReplyText(&message, "Login failed for user '", 23, wide);
    size_t unitSize = wide ? 2 : 1;
    size_t userBytes = login->userWire.size() / unitSize * unitSize;
    if (userBytes > TDS_NAME_LIMIT * unitSize)
        userBytes = TDS_NAME_LIMIT * unitSize;
    message.append(login->userWire, 0, userBytes);
    putReplyText(&message, "'.", 2, wide);
    buildErrorReply(out, login, TDS_LOGIN_FAILED, message, serverName);
}

void buildIntegratedLoginFailure(std::string *out, const TdsLogin *login, const char *serverName)
{
    static const char TEXT[] = "Login failed. The login is from an untrusted domain and cannot be "
                               "used with Integrated authentication.";
    std::string message;
    putReplyText(&message, TEXT, sizeof TEXT - 1, login->tdsVersion != 0);
    buildErrorReply(out, login, TDS_UNTRUSTED_DOMAIN, message, serverName);
}

void buildSspiReply(std::string *out, const std::string &token)
{
    startReply(out);
    out->push_back((char)0xED); // SSPI
    putLittle16(out, (unsigned)token.size());
    out->append(token);
    finishReply(out);
}

static void buildErrorReply(std::string *out, const TdsLogin *login, unsigned long number,
                            const std::string &message, const char *serverName)
{
    int wide = login->tdsVersion != 0;
    int modern = login->tdsVersion >= TDS_VERSION_72;
    size_t messageUnits = message.size() / (wide ? 2 : 1);
    size_t serverLength = strlen(serverName);
    if (serverLength > 255)
        serverLength = 255;

    std::string token;
    putLittle32(&token, number);
    token.push_back(1);  // state
    token.push_back(14); // class: a security error the user can correct
    putLittle16(&token, (unsigned)messageUnits);
    token += message;
    token.push_back((char)serverLength);
    putReplyText(&token, serverName, serverLength, wide);
    token.push_back(0); // no procedure
    if (modern)
        putLittle32(&token, 1);
    else
        putLittle16(&token, 1);

    startReply(out);
    out->push_back((char)0xAA); // ERROR
    putLittle16(out, (unsigned)token.size());
    out->append(token);
    out->push_back((char)0xFD); // DONE
    putLittle16(out, 0x0002);   // DONE_ERROR
    putLittle16(out, 0);
    for (int i = 0; i < (modern ? 8 : 4); i++)
        out->push_back(0);
    finishReply(out);
}
