// The Remote Desktop decoy's parsers on arbitrary bytes: a Connection
// Request of any shape, and a ClientHello; the confirm built from any
// request is one of the two the decoy sends.
#include "protocols/rdpneg.h"

#include <stdint.h>
#include <stdlib.h>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size >= TPKT_HEADER_SIZE)
        parseTpktHeader(data);
    RdpRequest request;
    if (parseConnectionRequest(data, size, &request)) {
        if (request.cookie.size() > size || (request.hasUser && request.user.size() > size))
            abort();
        std::string confirm;
        buildConnectionConfirm(&confirm, &request);
        if (confirm.size() != 19)
            abort();
        rdpProtocolNames(&request);
    }
    if (size >= TLS_RECORD_HEADER_SIZE)
        parseTlsRecordHeader(data);
    TlsHello hello;
    if (parseClientHello(data, size, &hello) && hello.serverName.size() > size)
        abort();
    return 0;
}
