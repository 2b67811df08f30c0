// Exact reads, bounded sends and the shared event lines of the SQL Server,
// VNC and Remote Desktop decoys.

#include "decoys/binary.h"
#include "base/events.h"
#include "base/listener.h"
#include "protocols/peertext.h"
#include "decoys/readline.h"

#include <string.h>
#include <string>

StepResult readExact(SOCKET sock, unsigned char *buffer, int size, DWORD deadline, int *got)
{
    *got = 0;
    while (*got < size) {
        int left = (int)(deadline - GetTickCount());
        if (left <= 0)
            return STEP_TIMED_OUT;
        int n = receiveWithin(sock, (char *)buffer + *got, size - *got,
                              left < BINARY_SILENCE_LIMIT ? left : BINARY_SILENCE_LIMIT);
        if (n == RECEIVE_TIMED_OUT)
            return STEP_TIMED_OUT;
        if (n == SOCKET_ERROR || n == 0)
            return STEP_FAILED;
        *got += n;
    }
    return STEP_DONE;
}

void logBinaryTimeout(const char *service, const PeerInfo *peer)
{
    LogTimestamp stamp;
    takeLogTimestamp(&stamp);
    EventInfo info;
    peerEventInfo(&info, EVENT_TIMEOUT, service, peer, currentLocalPort());
    logEventInfo(&info, "%s    %s request timeout from %s", stamp.text, service,
                 peer->text);
}

void logBinaryBogus(const char *service, const PeerInfo *peer, const unsigned char *bytes,
                    int size)
{
    if (size > BOGUS_SHOWN)
        size = BOGUS_SHOWN;
    char shown[PEER_TEXT_SIZE(BOGUS_SHOWN)];
    peerTextN((const char *)bytes, (size_t)size, shown, sizeof shown);
    LogTimestamp stamp;
    takeLogTimestamp(&stamp);
    EventInfo info;
    peerEventInfo(&info, EVENT_BAD_REQUEST, service, peer, currentLocalPort());
    info.request = (const char *)bytes;
    info.requestLength = size;
    logEventInfo(&info, "%s    %s bogus request from %s: %s", stamp.text, service,
                 peer->text, shown);
}

DWORD openBinaryDialogue(const Connection *conn)
{
    logConnection(conn->row->name, &conn->peer);
    return GetTickCount() + BINARY_DIALOGUE_LIMIT;
}

int readPart(const char *service, const PeerInfo *peer, SOCKET sock, unsigned char *buffer,
             int size, DWORD deadline)
{
    int got;
    StepResult result = readExact(sock, buffer, size, deadline, &got);
    if (result == STEP_DONE)
        return 1;
    if (result == STEP_TIMED_OUT)
        logBinaryTimeout(service, peer);
    else if (got > 0)
        logBinaryBogus(service, peer, buffer, got);
    return 0;
}

std::string peerTextOf(const std::string &text)
{
    std::string out(PEER_TEXT_SIZE(text.size()), '\0');
    peerTextN(text.data(), text.size(), &out[0], out.size());
    out.resize(strlen(out.c_str()));
    return out;
}

int sendReply(SOCKET sock, const void *bytes, int size)
{
    if (!limitSends(sock, BINARY_SEND_LIMIT))
        return 0;
    return sendBounded(sock, (const char *)bytes, size) == STEP_DONE;
}
