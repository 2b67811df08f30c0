#include "emulators/banner.h"
#include "base/events.h"
#include "base/listener.h"
#include "base/settings.h"

const unsigned char UNAVAILABLE_BANNER[28] = "503 Service Unavailable\r\n\r\n";

int unavailableResponder(const char *serviceName, SOCKET sock, const PeerInfo *peer, int handlerArg)
{
    (void)handlerArg;
    LogTimestamp stamp;
    takeLogTimestamp(&stamp);
    EventInfo info;
    peerEventInfo(&info, EVENT_CONNECTION, serviceName, peer, servicePort(serviceName));
    logEventInfo(&info, "%s    %s connection from %s", stamp.text, serviceName, peer->text);
    if (quiet == 0)
        send(sock, (const char *)UNAVAILABLE_BANNER, sizeof UNAVAILABLE_BANNER, 0);
    closesocket(sock);
    return 0;
}
