// The Remote Desktop decoy's connection: the Connection Request it records,
// the answer requiring Network Level Authentication, and the TLS hello.

#include "decoys/rdp.h"
#include "base/events.h"
#include "base/settings.h"
#include "decoys/binary.h"
#include "protocols/rdpneg.h"
#include "decoys/readline.h"

#include <string>

// The Connection Request's line and record: its cookie's user and the
// protocols asked for.
static void logRequest(const char *service, const PeerInfo *peer, const RdpRequest *request)
{
    std::string protocols = rdpProtocolNames(request);
    RecordField fields[] = {
        {"protocols", protocols, 0, 0},
        {"cookie", request->cookie, 0, 0},
    };
    LogTimestamp stamp;
    takeLogTimestamp(&stamp);
    EventInfo info;
    peerEventInfo(&info, EVENT_RDP_REQUEST, service, peer, currentLocalPort());
    if (request->hasUser) {
        info.user = request->user.data();
        info.userLength = (int)request->user.size();
    }
    info.extra = fields;
    // A cookie that names no user (a load balancer's routing token) is kept as it came.
    info.extraCount = request->cookie.empty() || request->hasUser ? 1 : 2;
    std::string who = request->hasUser ? "user: " + peerTextOf(request->user) + ", " : "";
    logEventInfo(&info, "%s    %s connection request from %s: %sprotocols: %s", stamp.text,
                 service, peer->text, who.c_str(), protocols.c_str());
}

// The TLS hello's line and record: the versions and server name offered.
static void logHello(const char *service, const PeerInfo *peer, const TlsHello *hello)
{
    RecordField fields[] = {
        {"tlsVersions", hello->versions, 0, 0},
        {"tlsServerName", hello->serverName, 0, 0},
    };
    LogTimestamp stamp;
    takeLogTimestamp(&stamp);
    EventInfo info;
    peerEventInfo(&info, EVENT_TLS_HELLO, service, peer, currentLocalPort());
    info.extra = fields;
    info.extraCount = hello->serverName.empty() ? 1 : 2;
    std::string name =
        hello->serverName.empty() ? "" : ", server name " + peerTextOf(hello->serverName);
    logEventInfo(&info, "%s    %s TLS hello from %s: versions %s%s", stamp.text, service,
                 peer->text, hello->versions.c_str(), name.c_str());
}

// Reads one TPKT packet into packet; 0 when none came whole (already logged).
static int readTpkt(const char *service, const PeerInfo *peer, SOCKET sock, DWORD deadline,
                    std::string *packet)
{
    unsigned char header[TPKT_HEADER_SIZE];
    if (!readPart(service, peer, sock, header, sizeof header, deadline))
        return 0;
    int length = parseTpktHeader(header);
    if (length < TPKT_HEADER_SIZE || length > RDP_REQUEST_LIMIT) {
        logBinaryBogus(service, peer, header, sizeof header);
        return 0;
    }
    packet->assign((const char *)header, sizeof header);
    packet->resize(length);
    return length == TPKT_HEADER_SIZE ||
           readPart(service, peer, sock, (unsigned char *)&(*packet)[TPKT_HEADER_SIZE],
                    length - TPKT_HEADER_SIZE, deadline);
}

// The client's first TLS record, a ClientHello; 0 when it was none.
static int readHello(const char *service, const PeerInfo *peer, SOCKET sock, DWORD deadline)
{
    unsigned char header[TLS_RECORD_HEADER_SIZE];
    if (!readPart(service, peer, sock, header, sizeof header, deadline))
        return 0;
    int length = parseTlsRecordHeader(header);
    if (length < 0) {
        logBinaryBogus(service, peer, header, sizeof header);
        return 0;
    }
    std::string body(length, '\0');
    if (length > 0 &&
        !readPart(service, peer, sock, (unsigned char *)&body[0], length, deadline))
        return 0;
    TlsHello hello;
    if (!parseClientHello((const unsigned char *)body.data(), body.size(), &hello)) {
        logBinaryBogus(service, peer, (const unsigned char *)body.data(), length);
        return 0;
    }
    logHello(service, peer, &hello);
    return 1;
}

int rdpEmulator(Connection *conn)
{
    const char *serviceName = conn->row->name;
    SOCKET sock = conn->sock;
    const PeerInfo *peer = &conn->peer;
    DWORD deadline = openBinaryDialogue(conn);
    int sent = 1;
    std::string packet;
    RdpRequest request;
    if (readTpkt(serviceName, peer, sock, deadline, &packet)) {
        if (!parseConnectionRequest((const unsigned char *)packet.data(), packet.size(),
                                    &request)) {
            logBinaryBogus(serviceName, peer, (const unsigned char *)packet.data(),
                           (int)packet.size());
        } else {
            logRequest(serviceName, peer, &request);
            if (conn->quiet == 0) {
                std::string reply;
                int tls = buildConnectionConfirm(&reply, &request);
                sent = sendReply(sock, reply.data(), (int)reply.size());
                // Without a certificate of our own the handshake ends at the
                // hello: the client learns no more than that the login failed.
                if (sent && tls && readHello(serviceName, peer, sock, deadline))
                    sent = sendReply(sock, TLS_HANDSHAKE_FAILURE, sizeof TLS_HANDSHAKE_FAILURE);
            }
        }
    }
    if (sent)
        closeConnection(sock);
    else
        closeWithReset(sock);
    return 0;
}
