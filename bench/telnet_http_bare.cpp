// The baselines for the Telnet and HTTP decoy benchmarks: the same socket
// work as the decoys (the same prompts and reply, the rejection and next
// prompt in one send, over-long lines drained in large pieces) without any
// event log, time limits or bounded sends. Lines are read either per line
// with a wait, a look at what has arrived and one receive up to the line's
// end (peek, the default), or through a buffer of the connection's own that
// one receive fills with whatever has arrived (buffered). Connections are
// served one after another on one thread (serial, the default) or side by
// side by 64 threads that each accept and serve (concurrent). The modes ftp, smtp, pop3 and
// imap are the baseline of the Windows Server persona's login dialogues: the
// greeting, then for each line read the next reply of a fixed cycle, without
// looking at the line.
// Usage: telnet_http_bare telnet|http|ftp|smtp|pop3|imap PORT [peek|buffered] [serial|concurrent]
#include <winsock2.h>

#include <stdlib.h>
#include <string.h>

// A line of at most size - 1 characters: -1 on silence or a closed
// connection, else its length; *full when the buffer filled first.
static int readPeekedLine(SOCKET s, char *line, int size, int timeoutMs, int *full)
{
    char chunk[4096];
    int length = 0;
    *full = 0;
    while (length < size - 1) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(s, &readable);
        struct timeval wait = {timeoutMs / 1000, timeoutMs % 1000 * 1000};
        if (select(0, &readable, NULL, NULL, &wait) != 1)
            return -1;
        int room = size - 1 - length;
        int peeked = recv(s, chunk, room < (int)sizeof chunk ? room : (int)sizeof chunk, MSG_PEEK);
        if (peeked <= 0)
            return -1;
        int take = 0, fits = length, ended = 0;
        while (take < peeked && fits < size - 1) {
            char byte = chunk[take++];
            if (byte == '\n' || byte == 0) {
                ended = 1;
                break;
            }
            if (byte != '\r')
                fits++;
        }
        if (recv(s, chunk, take, 0) != take)
            return -1;
        for (int i = 0; i < take - ended; i++)
            if (chunk[i] != '\r')
                line[length++] = chunk[i];
        if (ended) {
            line[length] = 0;
            return length;
        }
    }
    line[length] = 0;
    *full = 1;
    return length;
}

// One connection's bytes received and not yet handed out.
struct BareBuffer {
    SOCKET sock;
    int start, end;
    char data[4096];
};

static int buffered; // lines are read through a BareBuffer

static int readBufferedLine(BareBuffer *b, char *line, int size, int timeoutMs, int *full)
{
    int length = 0;
    *full = 0;
    while (length < size - 1) {
        if (b->start == b->end) {
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(b->sock, &readable);
            struct timeval wait = {timeoutMs / 1000, timeoutMs % 1000 * 1000};
            if (select(0, &readable, NULL, NULL, &wait) != 1)
                return -1;
            int got = recv(b->sock, b->data, sizeof b->data, 0);
            if (got <= 0)
                return -1;
            b->start = 0;
            b->end = got;
        }
        while (b->start < b->end && length < size - 1) {
            char byte = b->data[b->start++];
            if (byte == '\n' || byte == 0) {
                line[length] = 0;
                return length;
            }
            if (byte != '\r')
                line[length++] = byte;
        }
    }
    line[length] = 0;
    *full = 1;
    return length;
}

static int readBareLine(BareBuffer *b, char *line, int size, int timeoutMs, int *full)
{
    if (buffered)
        return readBufferedLine(b, line, size, timeoutMs, full);
    return readPeekedLine(b->sock, line, size, timeoutMs, full);
}

// Reads the rest of an over-long line; 0 once it has ended, -1 if not.
static int drainBareLine(BareBuffer *s)
{
    char piece[4097];
    int full = 1;
    while (full)
        if (readBareLine(s, piece, sizeof piece, 10000, &full) < 0)
            return -1;
    return 0;
}

// A login name or password; -1 when the connection is to end.
static int readBareField(BareBuffer *c, char *field)
{
    int full;
    int n = readBareLine(c, field, 32, 60000, &full);
    if (n >= 0 && full && drainBareLine(c) < 0)
        return -1;
    return n;
}

static void telnetDialogue(SOCKET sock)
{
    BareBuffer buffer = {sock, 0, 0, {0}};
    BareBuffer *c = &buffer;
    static const char prompt[] = "\r\nlogin: ";
    static const char passwordPrompt[] = "\r\nPassword: ";
    static const char rejectionAndPrompt[] = "\r\nLogin incorrect\r\n\r\n\0\r\nlogin: ";
    char scratch[64], user[32], password[32];
    int full;
    readBareLine(c, scratch, sizeof scratch, 2000, &full);
    const char *next = prompt;
    int nextSize = sizeof prompt;
    for (;;) {
        if (send(sock, next, nextSize, 0) == SOCKET_ERROR)
            return;
        next = prompt;
        nextSize = sizeof prompt;
        int n = readBareField(c, user);
        if (n < 0)
            return;
        if (n == 0)
            continue;
        send(sock, passwordPrompt, sizeof passwordPrompt, 0);
        if (readBareField(c, password) < 0)
            return;
        next = rejectionAndPrompt;
        nextSize = sizeof rejectionAndPrompt;
    }
}

static void httpExchange(SOCKET sock)
{
    BareBuffer buffer = {sock, 0, 0, {0}};
    BareBuffer *c = &buffer;
    static const char reply[] = "HTTP/1.0 401 Unauthorized\r\n\r\n<BODY><HTML><H1>401 - "
                                "Authorization Failed</H1></HTML></BODY>";
    char line[256];
    int full;
    if (readBareLine(c, line, sizeof line, 30000, &full) <= 0)
        return;
    if (full && drainBareLine(c) < 0)
        return;
    while (readBareLine(c, line, sizeof line, 60000, &full) > 0 && !full)
        ;
    send(sock, reply, sizeof reply, 0);
}

// A login dialogue's replies: the greeting, the replies to the opening
// lines, then a cycle for each attempt; the connection ends after
// closeAfter cycles (0: never).
struct LoginScript {
    const char *mode;
    const char *greeting;
    const char *opening[1];
    const char *cycle[3];
    int closeAfter;
};

static const LoginScript LOGIN_SCRIPTS[] = {
    {"ftp",
     "220 Microsoft FTP Service\r\n",
     {NULL},
     {"331 Password required\r\n", "530 User cannot log in.\r\n", NULL},
     3},
    {"smtp",
     "220 BENCH Microsoft ESMTP MAIL Service ready at Tue, 5 Jan 2027 09:05:03 +0000\r\n",
     {"250-BENCH Hello [127.0.0.1]\r\n250-SIZE 37748736\r\n250-PIPELINING\r\n250-DSN\r\n"
      "250-ENHANCEDSTATUSCODES\r\n250-AUTH NTLM LOGIN PLAIN\r\n250-8BITMIME\r\n250-BINARYMIME\r\n"
      "250-CHUNKING\r\n250 XRDST\r\n"},
     {"334 VXNlcm5hbWU6\r\n", "334 UGFzc3dvcmQ6\r\n", "535 5.7.3 Authentication unsuccessful\r\n"},
     0},
    {"pop3",
     "+OK The Microsoft Exchange POP3 service is ready.\r\n",
     {NULL},
     {"+OK\r\n", "-ERR Logon failure: unknown user name or bad password.\r\n", NULL},
     0},
    {"imap",
     "* OK The Microsoft Exchange IMAP4 service is ready.\r\n",
     {NULL},
     {"a NO LOGIN failed.\r\n", NULL, NULL},
     0},
};

// Reads a line and sends the next reply, for each reply up to a null one;
// 0 once the connection has ended.
static int answerLines(BareBuffer *c, const char *const *replies, int count)
{
    char line[4097];
    int full;
    for (int i = 0; i < count && replies[i]; i++)
        if (readBareLine(c, line, sizeof line, 60000, &full) < 0 ||
            send(c->sock, replies[i], (int)strlen(replies[i]), 0) == SOCKET_ERROR)
            return 0;
    return 1;
}

static void loginDialogue(SOCKET sock, const LoginScript *script)
{
    BareBuffer buffer = {sock, 0, 0, {0}};
    BareBuffer *c = &buffer;
    if (send(sock, script->greeting, (int)strlen(script->greeting), 0) == SOCKET_ERROR ||
        !answerLines(c, script->opening, 1))
        return;
    for (int cycles = 0; script->closeAfter == 0 || cycles < script->closeAfter; cycles++)
        if (!answerLines(c, script->cycle, 3))
            return;
}

static int telnet;
static const LoginScript *login;

#define CONCURRENT_THREADS 64

static void serveConnection(SOCKET c)
{
    if (login)
        loginDialogue(c, login);
    else if (telnet)
        telnetDialogue(c);
    else
        httpExchange(c);
    closesocket(c);
}

static DWORD WINAPI acceptConnections(LPVOID argument)
{
    SOCKET s = (SOCKET)(UINT_PTR)argument;
    for (;;) {
        struct sockaddr_in peer;
        int length = sizeof peer;
        SOCKET c = accept(s, (struct sockaddr *)&peer, &length);
        if (c != INVALID_SOCKET)
            serveConnection(c);
    }
}

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    telnet = strcmp(argv[1], "telnet") == 0;
    for (const LoginScript &script : LOGIN_SCRIPTS)
        if (strcmp(argv[1], script.mode) == 0)
            login = &script;
    buffered = argc > 3 && strcmp(argv[3], "buffered") == 0;
    int concurrent = argc > 4 && strcmp(argv[4], "concurrent") == 0;
    WSADATA wsa;
    WSAStartup(MAKEWORD(1, 1), &wsa);
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons((u_short)atoi(argv[2]));
    if (bind(s, (struct sockaddr *)&a, sizeof a) != 0 || listen(s, 0x7FFFFFFF) != 0)
        return 1;
    if (!concurrent)
        acceptConnections((LPVOID)(UINT_PTR)s);
    // As many threads as the decoy's dialogues per service, each taking the
    // next connection itself: threads made once, like the decoy's, which
    // keeps its dialogue threads for the next connection.
    for (int i = 0; i < CONCURRENT_THREADS; i++)
        CloseHandle(CreateThread(NULL, 128 * 1024, acceptConnections, (LPVOID)(UINT_PTR)s,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, NULL));
    Sleep(INFINITE);
}
