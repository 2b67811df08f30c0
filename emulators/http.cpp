#include "emulators/http.h"
#include "core/eventlog.h"

int httpAuthEmulator(const char *serviceName, SOCKET sock, const struct sockaddr_in *peer,
                     int handlerArg)
{
    (void)handlerArg;
    LogTimestamp stamp;
    takeLogTimestamp(&stamp);
    logEvent("%s    %s empty request from %s", stamp.text, serviceName, inet_ntoa(peer->sin_addr));
    closesocket(sock);
    return 0;
}
