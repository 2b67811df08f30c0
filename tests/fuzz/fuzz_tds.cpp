// The SQL Server decoy's parsers on arbitrary bytes: the first byte picks
// the message type, the rest is its payload. Whatever a login holds, the
// refusal built from it is one well-formed packet.
#include "protocols/tds.h"

#include <stdint.h>
#include <stdlib.h>
#include <string>

static void checkReply(const std::string &reply)
{
    TdsHeader header;
    if (reply.size() < TDS_HEADER_SIZE || reply.size() > 0xFFFF ||
        !parseTdsHeader((const unsigned char *)reply.data(), &header) ||
        header.length != (int)reply.size() || header.type != TDS_REPLY)
        abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const unsigned char *payload = data + 1;
    size_t length = size - 1;
    if (size >= TDS_HEADER_SIZE) {
        TdsHeader header;
        parseTdsHeader(data, &header);
    }
    TdsPrelogin prelogin;
    if (parsePrelogin(payload, length, &prelogin)) {
        std::string reply;
        buildPreloginReply(&reply, prelogin.hasMars, TDS_SERVER_VERSION);
        checkReply(reply);
    }
    TdsLogin login;
    int parsed =
        data[0] & 1 ? parseLogin7(payload, length, &login) : parseLogin42(payload, length, &login);
    if (parsed) {
        std::string reply;
        buildLoginFailure(&reply, &login, login.server.c_str());
        checkReply(reply);
    }
    return 0;
}
