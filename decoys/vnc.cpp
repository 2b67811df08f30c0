// The VNC decoy's connection: the RFB handshake, the challenge from the
// system's random generator, the response it records and checks with DES.

#include "decoys/vnc.h"
#include "base/events.h"
#include "base/settings.h"
#include "decoys/binary.h"
#include "decoys/desblock.h"
#include "decoys/readline.h"
#include "protocols/commonpasswords.h"
#include "protocols/rfb.h"
#include "protocols/wirebytes.h"

#include <string.h>
#include <string>

// The enhanced provider is the one with single DES; it also gives the
// random bytes.
static HCRYPTPROV acquireProvider()
{
    return desProvider();
}

// A fresh challenge from the system's random generator.
static int challengeFrom(HCRYPTPROV provider, unsigned char challenge[16])
{
    return CryptGenRandom(provider, RFB_CHALLENGE_SIZE, challenge) != 0;
}

// The response a VNC client with this password gives to the challenge.
static int responseFrom(HCRYPTPROV provider, const char *password,
                        const unsigned char challenge[16], unsigned char response[16])
{
    (void)provider; // the run's, which desEncryptBlocks takes itself
    unsigned char key[8];
    vncDesKey(password, key);
    int ok = desEncryptBlocks(key, challenge, response, RFB_CHALLENGE_SIZE);
    SecureZeroMemory(key, sizeof key);
    return ok;
}

int vncChallenge(unsigned char challenge[16])
{
    HCRYPTPROV provider = acquireProvider();
    return provider && challengeFrom(provider, challenge);
}

int vncResponse(const char *password, const unsigned char challenge[16],
                unsigned char response[16])
{
    HCRYPTPROV provider = acquireProvider();
    return provider && responseFrom(provider, password, challenge, response);
}

// The common password the response was made with, or null.
static const char *commonPassword(HCRYPTPROV provider, const unsigned char *challenge,
                                  const unsigned char *response)
{
    for (int i = 0; COMMON_PASSWORDS[i]; i++) {
        unsigned char expected[RFB_CHALLENGE_SIZE];
        if (responseFrom(provider, COMMON_PASSWORDS[i], challenge, expected) &&
            memcmp(expected, response, RFB_CHALLENGE_SIZE) == 0)
            return COMMON_PASSWORDS[i];
    }
    return NULL;
}

// The authentication's line and record, naming the password when it is a
// common one.
static void logResponse(const char *service, const PeerInfo *peer, HCRYPTPROV provider,
                        int minor, const unsigned char *challenge, const unsigned char *response)
{
    const char *password = commonPassword(provider, challenge, response);
    char version[4] = {'3', '.', (char)('0' + minor), 0};
    RecordField fields[] = {
        {"rfbVersion", version, 0, 0},
        {"challenge", hexText(challenge, RFB_CHALLENGE_SIZE), 0, 0},
        {"response", hexText(response, RFB_CHALLENGE_SIZE), 0, 0},
    };
    LogTimestamp stamp;
    takeLogTimestamp(&stamp);
    EventInfo info;
    peerEventInfo(&info, EVENT_VNC_AUTH, service, peer, currentLocalPort());
    info.password = password;
    info.passwordLength = -1;
    info.extra = fields;
    info.extraCount = sizeof fields / sizeof fields[0];
    logEventInfo(&info, "%s    %s authentication attempted from %s: challenge %s, response %s%s%s",
                 stamp.text, service, peer->text, fields[1].text.c_str(), fields[2].text.c_str(),
                 password ? ", password: " : "", password ? password : "");
}

// The RFB dialogue up to the refusal; 0 when a send did not leave.
static int rfbDialogue(const char *service, SOCKET sock, const PeerInfo *peer,
                       HCRYPTPROV provider, DWORD deadline)
{
    if (!sendReply(sock, RFB_SERVER_VERSION, RFB_VERSION_SIZE))
        return 0;
    unsigned char version[RFB_VERSION_SIZE];
    if (!readPart(service, peer, sock, version, sizeof version, deadline))
        return 1;
    int minor = parseRfbVersion(version);
    if (!minor) {
        logBinaryBogus(service, peer, version, sizeof version);
        return 1;
    }
    std::string reply;
    buildSecurityOffer(&reply, minor);
    if (!sendReply(sock, reply.data(), (int)reply.size()))
        return 0;
    if (minor >= 7) {
        unsigned char choice;
        if (!readPart(service, peer, sock, &choice, 1, deadline))
            return 1;
        if (choice != RFB_SECURITY_VNC) {
            logBinaryBogus(service, peer, &choice, 1);
            buildAuthFailure(&reply, minor);
            return sendReply(sock, reply.data(), (int)reply.size());
        }
    }
    unsigned char challenge[RFB_CHALLENGE_SIZE], response[RFB_CHALLENGE_SIZE];
    if (!challengeFrom(provider, challenge))
        return 1; // no randomness: better no dialogue than a guessable one
    if (!sendReply(sock, challenge, sizeof challenge))
        return 0;
    if (!readPart(service, peer, sock, response, sizeof response, deadline))
        return 1;
    logResponse(service, peer, provider, minor, challenge, response);
    buildAuthFailure(&reply, minor);
    return sendReply(sock, reply.data(), (int)reply.size());
}

int vncEmulator(Connection *conn)
{
    const char *serviceName = conn->row->name;
    SOCKET sock = conn->sock;
    const PeerInfo *peer = &conn->peer;
    DWORD deadline = openBinaryDialogue(conn);
    int sent = 1;
    if (conn->quiet == 0) {
        HCRYPTPROV provider = acquireProvider();
        // Without the platform's cryptography there is no challenge to give.
        if (provider)
            sent = rfbDialogue(serviceName, sock, peer, provider, deadline);
    } else {
        // A VNC server speaks first, so a client has nothing to say here;
        // what comes anyway is taken until it goes or goes silent.
        unsigned char scratch[256];
        int got;
        while (readExact(sock, scratch, sizeof scratch, deadline, &got) == STEP_DONE)
            ;
    }
    if (sent)
        closeConnection(sock);
    else
        closeWithReset(sock);
    return 0;
}
