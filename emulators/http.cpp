#include "emulators/http.h"
#include "base/events.h"
#include "base/listener.h"
#include "base/peertext.h"
#include "base/settings.h"
#include "emulators/httpline.h"
#include "emulators/readline.h"

#include <string.h>

const char HTTP_UNAUTHORIZED_REPLY[91] = "HTTP/1.0 401 Unauthorized\r\n\r\n<BODY><HTML><H1>401 - "
                                         "Authorization Failed</H1></HTML></BODY>";

#define LINE_SIZE 256              // the request line, then each header line
#define OVERLONG_REQUEST_LINE 4096 // more characters than this is an overflow attempt

// How long the peer may be silent before each byte of the request line, and
// of each header line.
#define REQUEST_LINE_WAIT 30000
#define HEADER_WAIT 60000
// The whole request, request line and headers, must have come by then after
// the accept, however busy the peer keeps the connection: the service takes
// one connection at a time. It ends each phase as that phase's silence does.
#define REQUEST_LIMIT 60000
// The longest a peer may leave the reply untaken.
#define SEND_LIMIT 10000

int httpAuthEmulator(const char *serviceName, SOCKET sock, const PeerInfo *peer, int handlerArg)
{
    (void)handlerArg;
    const char *address = peer->text;
    LogTimestamp stamp;
    takeLogTimestamp(&stamp);
    int localPort = servicePort(serviceName);
    EventInfo info;
    DWORD deadline = GetTickCount() + REQUEST_LIMIT;

    char line[LINE_SIZE];
    int length = sizeof line;
    ReadLineResult result = readLineBefore(sock, line, &length, REQUEST_LINE_WAIT, deadline);
    if (result == LINE_FULL) {
        int count = length;
        result = drainLine(sock, &count, deadline);
        if (result == LINE_ERROR) {
            closesocket(sock);
            return 0;
        }
        if (result == LINE_DONE) {
            if (count > OVERLONG_REQUEST_LINE) {
                peerEventInfo(&info, EVENT_OVERFLOW, serviceName, peer, localPort);
                logEventInfo(&info,
                             "%s    possible overflow attempt via %s from %s (request line is %d "
                             "bytes long)",
                             stamp.text, serviceName, address, count);
            }
            memcpy(line + 252, "...", 3);
            length = LINE_SIZE - 1;
        }
    }
    if (result == LINE_TIMEOUT) {
        peerEventInfo(&info, EVENT_TIMEOUT, serviceName, peer, localPort);
        logEventInfo(&info, "%s    %s request timeout from %s", stamp.text, serviceName, address);
        closesocket(sock);
        return 0;
    }
    if (result == LINE_ERROR || length == 0) {
        peerEventInfo(&info, EVENT_BAD_REQUEST, serviceName, peer, localPort);
        logEventInfo(&info, "%s    %s empty request from %s", stamp.text, serviceName, address);
        closesocket(sock);
        return 0;
    }

    char lineText[PEER_TEXT_SIZE(LINE_SIZE)];
    if (!isAcceptedMethod(line)) {
        peerEventInfo(&info, EVENT_BAD_REQUEST, serviceName, peer, localPort);
        info.request = line;
        info.requestLength = -1;
        logEventInfo(&info, "%s    %s bogus request from %s: %s", stamp.text, serviceName, address,
                     peerText(line, lineText, sizeof lineText));
        closesocket(sock);
        return 0;
    }
    cutAfterUrl(line);
    peerEventInfo(&info, EVENT_REQUEST, serviceName, peer, localPort);
    info.request = line;
    info.requestLength = -1;
    logEventInfo(&info, "%s    %s request from %s: %s", stamp.text, serviceName, address,
                 peerText(line, lineText, sizeof lineText));

    // The last credentials header counts; the header phase ends at an empty
    // line, at silence, at a closed connection or at a line too long to take.
    char decoded[CREDENTIALS_SIZE];
    const char *user = NULL;
    const char *password = NULL;
    for (;;) {
        length = sizeof line;
        if (readLineBefore(sock, line, &length, HEADER_WAIT, deadline) != LINE_DONE || length == 0)
            break;
        readCredentials(line, decoded, &user, &password);
    }
    LogTimestamp credentialsStamp;
    takeLogTimestamp(&credentialsStamp);
    if (user && password) {
        char userText[PEER_TEXT_SIZE(CREDENTIALS_SIZE)];
        char passwordText[PEER_TEXT_SIZE(CREDENTIALS_SIZE)];
        peerEventInfo(&info, EVENT_AUTH_ATTEMPT, serviceName, peer, localPort);
        info.user = user;
        info.userLength = -1;
        info.password = password;
        info.passwordLength = -1;
        logEventInfo(&info, "%s    %s authorization attempt from %s: user: %s, password: %s",
                     credentialsStamp.text, serviceName, address,
                     peerText(user, userText, sizeof userText),
                     peerText(password, passwordText, sizeof passwordText));
    }
    // A reply that fails is no matter; one the peer does not take ends the
    // connection as if it had left, and so does a socket whose sends cannot
    // be bounded.
    if (quiet == 0 && (!limitSends(sock, SEND_LIMIT) ||
                       sendBounded(sock, HTTP_UNAUTHORIZED_REPLY, sizeof HTTP_UNAUTHORIZED_REPLY) ==
                           SEND_TIMED_OUT)) {
        closeWithReset(sock);
        return 0;
    }
    closesocket(sock);
    return 0;
}
