// The 503 banner of FTP, SMTP, POP3 and IMAP2: one reply, then the close.

#include "decoys/banner.h"
#include "base/settings.h"
#include "decoys/readline.h"

const unsigned char UNAVAILABLE_BANNER[28] = "503 Service Unavailable\r\n\r\n";

int unavailableResponder(const char *serviceName, SOCKET sock, const PeerInfo *peer, int handlerArg)
{
    (void)handlerArg;
    logConnection(serviceName, peer);
    if (quiet == 0)
        send(sock, (const char *)UNAVAILABLE_BANNER, sizeof UNAVAILABLE_BANNER, 0);
    closesocket(sock);
    return 0;
}
