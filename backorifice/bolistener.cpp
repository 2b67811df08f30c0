#include "backorifice/bolistener.h"
#include "core/eventlog.h"
#include "core/services.h"

// Until the decoy answers, the port only reports what arrives.
DWORD WINAPI boReceiveLoop(LPVOID argument)
{
    ServiceEntry *entry = (ServiceEntry *)argument;
    unsigned generation;
    SOCKET s;
    claimListener(entry, &generation, &s);
    static char buffer[4096];
    while (!listenerShouldStop(entry, generation)) {
        struct sockaddr_in sender;
        int length = sizeof sender;
        int n = recvfrom(s, buffer, sizeof buffer, 0, (struct sockaddr *)&sender, &length);
        if (n == SOCKET_ERROR && listenerShouldStop(entry, generation))
            break;
        LogTimestamp stamp;
        takeLogTimestamp(&stamp);
        logEvent("%s    %s saw %d bytes from %s", stamp.text, entry->name, n,
                 inet_ntoa(sender.sin_addr));
    }
    if (entry->generation == generation)
        closeEntrySocket(entry);
    listenerFinished(entry, generation);
    return 0;
}
