// The 503 banner of FTP, SMTP, POP3 and IMAP2: one reply, then the close.

#include "decoys/banner.h"
#include "base/settings.h"
#include "decoys/readline.h"

const unsigned char UNAVAILABLE_BANNER[28] = "503 Service Unavailable\r\n\r\n";

int unavailableResponder(Connection *conn)
{
    const char *serviceName = conn->row->name;
    SOCKET sock = conn->sock;
    const PeerInfo *peer = &conn->peer;
    logConnection(serviceName, peer);
    if (conn->quiet == 0)
        send(sock, (const char *)UNAVAILABLE_BANNER, sizeof UNAVAILABLE_BANNER, 0);
    closeConnection(sock);
    return 0;
}
