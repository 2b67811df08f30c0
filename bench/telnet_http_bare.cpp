// The baseline for the Telnet and HTTP decoy benchmarks: the same socket
// work as the decoys (a wait and a one-byte receive per byte, the same
// prompts and reply) without any event log.
// Usage: telnet_http_bare telnet|http PORT
#include <winsock2.h>

#include <stdlib.h>
#include <string.h>

// A line a byte at a time: -1 on silence or a closed connection, else its length.
static int readBareLine(SOCKET s, char *line, int size, int timeoutMs)
{
    int length = 0;
    while (length < size - 1) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(s, &readable);
        struct timeval wait = {timeoutMs / 1000, timeoutMs % 1000 * 1000};
        char byte;
        if (select(0, &readable, NULL, NULL, &wait) != 1 || recv(s, &byte, 1, 0) != 1)
            return -1;
        if (byte == '\n' || byte == 0)
            break;
        if (byte != '\r')
            line[length++] = byte;
    }
    line[length] = 0;
    return length;
}

static void telnetDialogue(SOCKET c)
{
    static const char prompt[] = "\r\nlogin: ";
    static const char passwordPrompt[] = "\r\nPassword: ";
    static const char rejection[] = "\r\nLogin incorrect\r\n\r\n";
    char scratch[64], user[32], password[32];
    readBareLine(c, scratch, sizeof scratch, 2000);
    for (;;) {
        if (send(c, prompt, sizeof prompt, 0) == SOCKET_ERROR)
            return;
        int n = readBareLine(c, user, sizeof user, 60000);
        if (n < 0)
            return;
        if (n == 0)
            continue;
        send(c, passwordPrompt, sizeof passwordPrompt, 0);
        if (readBareLine(c, password, sizeof password, 60000) < 0)
            return;
        if (send(c, rejection, sizeof rejection, 0) == SOCKET_ERROR)
            return;
    }
}

static void httpExchange(SOCKET c)
{
    static const char reply[] = "HTTP/1.0 401 Unauthorized\r\n\r\n<BODY><HTML><H1>401 - "
                                "Authorization Failed</H1></HTML></BODY>";
    char line[256];
    if (readBareLine(c, line, sizeof line, 30000) <= 0)
        return;
    while (readBareLine(c, line, sizeof line, 60000) > 0)
        ;
    send(c, reply, sizeof reply, 0);
}

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    int telnet = strcmp(argv[1], "telnet") == 0;
    WSADATA wsa;
    WSAStartup(MAKEWORD(1, 1), &wsa);
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons((u_short)atoi(argv[2]));
    if (bind(s, (struct sockaddr *)&a, sizeof a) != 0 || listen(s, 0x7FFFFFFF) != 0)
        return 1;
    for (;;) {
        struct sockaddr_in peer;
        int length = sizeof peer;
        SOCKET c = accept(s, (struct sockaddr *)&peer, &length);
        if (c == INVALID_SOCKET)
            continue;
        if (telnet)
            telnetDialogue(c);
        else
            httpExchange(c);
        closesocket(c);
    }
}
