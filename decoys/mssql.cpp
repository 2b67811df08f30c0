// The SQL Server decoy's connection: PRELOGIN, the login it records, and
// the refusal.

#include "decoys/mssql.h"
#include "base/events.h"
#include "base/listener.h"
#include "base/settings.h"
#include "decoys/binary.h"
#include "decoys/hostnames.h"
#include "decoys/ntlmauth.h"
#include "decoys/readline.h"
#include "protocols/tds.h"

#include <string>

// A client gets this many messages before the decoy hangs up: a PRELOGIN,
// a login and, with Windows authentication, its NTLM AUTHENTICATE are all
// a real one sends before it learns the login failed.
#define MESSAGE_LIMIT 4

// What a read that did not finish means: a silent peer, or one that left,
// cutting a message short (a bogus one) or between messages.
static StepResult unfinished(StepResult result, const std::string &raw)
{
    if (result == STEP_TIMED_OUT)
        return STEP_TIMED_OUT;
    return raw.empty() ? STEP_FAILED : STEP_BOGUS;
}

// Reads one message, its packets joined, into message; *type is its first
// packet's type, raw the first bytes read, for a bogus report.
static StepResult readMessage(SOCKET sock, DWORD deadline, std::string *message, int *type,
                              std::string *raw)
{
    message->clear();
    raw->clear();
    for (int first = 1;; first = 0) {
        unsigned char header[TDS_HEADER_SIZE];
        int got;
        StepResult result = readExact(sock, header, sizeof header, deadline, &got);
        if (raw->size() < BOGUS_SHOWN)
            raw->append((const char *)header, got);
        if (result != STEP_DONE)
            return unfinished(result, *raw);
        TdsHeader parsed;
        if (!parseTdsHeader(header, &parsed) || (!first && parsed.type != *type))
            return STEP_BOGUS;
        *type = parsed.type;
        int size = parsed.length - TDS_HEADER_SIZE;
        if (message->size() + size > TDS_MESSAGE_LIMIT)
            return STEP_BOGUS;
        size_t at = message->size();
        message->resize(at + size);
        result = readExact(sock, (unsigned char *)&(*message)[at], size, deadline, &got);
        if (raw->size() < BOGUS_SHOWN)
            raw->append(*message, at, got);
        if (result != STEP_DONE)
            return unfinished(result, *raw);
        if (parsed.status & TDS_STATUS_EOM)
            return STEP_DONE;
    }
}

// The login's line and record, with every field the client told.
static void logLogin(const char *service, const PeerInfo *peer, const TdsLogin *login)
{
    RecordField fields[] = {
        {"clientHost", login->host, 0, 0},
        {"application", login->application, 0, 0},
        {"serverName", login->server, 0, 0},
        {"database", login->database, 0, 0},
        {"authentication", login->integrated ? "Windows" : "SQL Server", 0, 0},
    };
    LogTimestamp stamp;
    takeLogTimestamp(&stamp);
    EventInfo info;
    peerEventInfo(&info, EVENT_SQL_LOGIN, service, peer, currentLocalPort());
    info.user = login->user.data();
    info.userLength = (int)login->user.size();
    info.password = login->password.data();
    info.passwordLength = (int)login->password.size();
    info.extra = fields;
    info.extraCount = sizeof fields / sizeof fields[0];
    logEventInfo(&info,
                 "%s    %s login attempted from %s: user: %s, password: %s, host: %s, "
                 "application: %s, server: %s, database: %s%s",
                 stamp.text, service, peer->text, peerTextOf(login->user).c_str(),
                 peerTextOf(login->password).c_str(), peerTextOf(login->host).c_str(),
                 peerTextOf(login->application).c_str(), peerTextOf(login->server).c_str(),
                 peerTextOf(login->database).c_str(),
                 login->integrated ? " (Windows authentication)" : "");
}

// The name a refusal comes from: this computer's, as SQL Server gives it;
// with the Windows Server persona, the persona host's.
static void serverName(int windows, char *name, DWORD size)
{
    if (windows) {
        HostNames names;
        personaHostNames(&names);
        lstrcpynA(name, names.netbiosComputer, (int)size);
    } else if (!GetComputerNameA(name, &size)) {
        lstrcpynA(name, "SQLSERVER", (int)size);
    }
}

// What the messages of one connection share.
struct MssqlSession {
    Connection *conn;
    // With the Windows Server persona the server is the persona host's SQL
    // Server; the classic replies stay those of a SQL Server of its own.
    int windows;
    NtlmServer ntlm;
    TdsLogin login;
    int haveLogin;
    char name[MAX_COMPUTERNAME_LENGTH + 1]; // the server a refusal comes from
    int sent;                               // 0 once a reply has failed to go out
};

// The bytes of a message that is no proper one of its kind.
static void logBogusMessage(const MssqlSession *s, const std::string &raw)
{
    logBinaryBogus(s->conn->row->name, &s->conn->peer, (const unsigned char *)raw.data(),
                   (int)raw.size());
}

// A PRELOGIN, answered with the server's version. 0 when it is bogus.
static int answerPrelogin(MssqlSession *s, const std::string &message, const std::string &raw)
{
    TdsPrelogin prelogin;
    if (!parsePrelogin((const unsigned char *)message.data(), message.size(), &prelogin)) {
        logBogusMessage(s, raw);
        return 0;
    }
    if (s->conn->quiet == 0) {
        std::string reply;
        buildPreloginReply(&reply, prelogin.hasMars,
                           s->windows ? HOST_PROFILE.sqlServerVersionBytes : TDS_SERVER_VERSION);
        s->sent = sendReply(s->conn->sock, reply.data(), (int)reply.size());
    }
    return 1;
}

// The AUTHENTICATE after our CHALLENGE: recorded, then refused as SQL
// Server refuses a Windows login it cannot trust.
static void refuseAuthenticate(MssqlSession *s, const std::string &message)
{
    std::string reply;
    ntlmServerStep(&s->ntlm, s->conn->row->name, &s->conn->peer,
                   (const unsigned char *)message.data(), message.size(), &reply);
    if (s->conn->quiet == 0) {
        buildIntegratedLoginFailure(&reply, &s->login, s->name);
        s->sent = sendReply(s->conn->sock, reply.data(), (int)reply.size());
    }
}

// The connection's one login, recorded and refused; the persona host's
// SQL Server takes Windows authentication, so the NTLM NEGOTIATE of a
// login that carries one is answered with a CHALLENGE instead. Returns 1
// when the dialogue goes on (a CHALLENGE was sent), 0 when it ends.
static int answerLogin(MssqlSession *s, int type, const std::string &message,
                       const std::string &raw)
{
    const unsigned char *payload = (const unsigned char *)message.data();
    int parsed = s->haveLogin          ? 0
                 : type == TDS_LOGIN7  ? parseLogin7(payload, message.size(), &s->login)
                 : type == TDS_LOGIN42 ? parseLogin42(payload, message.size(), &s->login)
                                       : 0;
    if (!parsed) {
        logBogusMessage(s, raw);
        return 0;
    }
    const char *serviceName = s->conn->row->name;
    SOCKET sock = s->conn->sock;
    s->haveLogin = 1;
    logLogin(serviceName, &s->conn->peer, &s->login);
    if (s->conn->quiet != 0)
        return 0;
    serverName(s->windows, s->name, sizeof s->name);
    std::string reply;
    if (s->windows && !s->login.sspi.empty()) {
        int step = ntlmServerStep(&s->ntlm, serviceName, &s->conn->peer,
                                  (const unsigned char *)s->login.sspi.data(), s->login.sspi.size(),
                                  &reply);
        if (step == NTLM_STEP_CHALLENGE) {
            std::string packet;
            buildSspiReply(&packet, reply);
            s->sent = sendReply(sock, packet.data(), (int)packet.size());
            return 1;
        }
        buildIntegratedLoginFailure(&reply, &s->login, s->name);
    } else {
        buildLoginFailure(&reply, &s->login, s->name);
    }
    s->sent = sendReply(sock, reply.data(), (int)reply.size());
    return 0;
}

int mssqlEmulator(Connection *conn)
{
    const char *serviceName = conn->row->name;
    SOCKET sock = conn->sock;
    const PeerInfo *peer = &conn->peer;
    DWORD deadline = openBinaryDialogue(conn);
    MssqlSession s;
    s.conn = conn;
    s.windows = conn->persona == PERSONA_WINDOWS;
    startNtlmServer(&s.ntlm);
    s.haveLogin = 0;
    s.name[0] = 0;
    s.sent = 1;
    for (int n = 0; n < MESSAGE_LIMIT && s.sent; n++) {
        std::string message, raw;
        int type = 0;
        StepResult result = readMessage(sock, deadline, &message, &type, &raw);
        if (result == STEP_TIMED_OUT)
            logBinaryTimeout(serviceName, peer);
        if (result == STEP_BOGUS)
            logBogusMessage(&s, raw);
        if (result != STEP_DONE)
            break;
        if (type == TDS_PRELOGIN) {
            if (!answerPrelogin(&s, message, raw))
                break;
        } else if (type == TDS_SSPI && s.haveLogin) {
            refuseAuthenticate(&s, message);
            break;
        } else if (!answerLogin(&s, type, message, raw)) {
            break;
        }
    }
    if (s.sent)
        closeConnection(sock);
    else
        closeWithReset(sock);
    return 0;
}
