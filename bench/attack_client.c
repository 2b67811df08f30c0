// The benchmarks' client: N threads, each making one attempt per connection
// for a while, as fast as the server answers, with TCP_NODELAY so that no
// step of a dialogue waits on Nagle. An attempt is a script of steps read
// from a file, one a line:
//     send HEX      bytes to send
//     bytes N       read exactly N bytes
//     lines N       read until N lines ending in CRLF have come
//     close N       read until the server closes; N bytes must have come
//                   (-1: any number)
// after the last step the client closes its end. Thread i connects from
// the loopback address 127.0.0.10 + 16 * BLOCK + i % 16, so that no address
// holds many of them, and each run can take a block of its own: a peer's
// records a minute are bounded, and a bench that met the bound would
// measure a program that writes less.
// A native Linux program (the bench builds it with gcc), so that the client
// costs no Wine and no wineserver time in the figures.
// Usage: attack_client SCRIPT PORT CLIENTS SECONDS [BLOCK]
// Prints: attempts failures seconds
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

enum { STEP_SEND, STEP_BYTES, STEP_LINES, STEP_CLOSE };

typedef struct {
    int kind;
    int count;
    unsigned char *data;
} Step;

#define MAX_STEPS 32
static Step steps[MAX_STEPS];
static int stepCount;
static int port;
static unsigned block;
static double seconds;
static atomic_long attempts, failures;

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

static int readScript(const char *path)
{
    FILE *f = fopen(path, "r");
    if (!f)
        return 0;
    char line[65536];
    while (fgets(line, sizeof line, f) && stepCount < MAX_STEPS) {
        char word[16];
        char *rest = line;
        int used;
        if (sscanf(line, "%15s %n", word, &used) != 1)
            continue;
        rest += used;
        Step *s = &steps[stepCount++];
        if (strcmp(word, "send") == 0) {
            s->kind = STEP_SEND;
            int length = (int)strcspn(rest, " \r\n") / 2;
            s->data = malloc(length ? length : 1);
            for (int i = 0; i < length; i++)
                sscanf(rest + 2 * i, "%2hhx", &s->data[i]);
            s->count = length;
        } else {
            s->kind = strcmp(word, "bytes") == 0   ? STEP_BYTES
                      : strcmp(word, "lines") == 0 ? STEP_LINES
                                                   : STEP_CLOSE;
            s->count = atoi(rest);
        }
    }
    fclose(f);
    return stepCount > 0;
}

static int sendAll(int s, const unsigned char *data, int length)
{
    while (length > 0) {
        ssize_t sent = send(s, data, length, MSG_NOSIGNAL);
        if (sent <= 0)
            return 0;
        data += sent;
        length -= (int)sent;
    }
    return 1;
}

// One read step: 1 when what it wanted came.
static int readStep(int s, const Step *step)
{
    unsigned char buffer[65536];
    long got = 0;
    int lines = 0;
    unsigned char last = 0;
    for (;;) {
        if (step->kind == STEP_BYTES && got >= step->count)
            return got == step->count;
        if (step->kind == STEP_LINES && lines >= step->count)
            return 1;
        size_t room = sizeof buffer;
        if (step->kind == STEP_BYTES)
            room = (size_t)(step->count - got);
        // A whole buffer for lines too: the server says nothing more until
        // the next step sends, so no reply runs into the next step's.
        ssize_t n = recv(s, buffer, room, 0);
        if (n < 0)
            return 0;
        if (n == 0)
            return step->kind == STEP_CLOSE && (step->count < 0 || got == step->count);
        for (ssize_t i = 0; i < n; i++) {
            if (last == '\r' && buffer[i] == '\n')
                lines++;
            last = buffer[i];
        }
        got += n;
    }
}

static int attempt(const struct sockaddr_in *source)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0)
        return 0;
    int on = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // The source port is chosen at connect, not at bind: with the address
    // only, many connections to the one server port do not use up the
    // ephemeral ports.
    setsockopt(s, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
    struct timeval wait = {30, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    struct sockaddr_in server;
    memset(&server, 0, sizeof server);
    server.sin_family = AF_INET;
    server.sin_port = htons((unsigned short)port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int ok = bind(s, (const struct sockaddr *)source, sizeof *source) == 0 &&
             connect(s, (struct sockaddr *)&server, sizeof server) == 0;
    for (int i = 0; ok && i < stepCount; i++)
        ok = steps[i].kind == STEP_SEND ? sendAll(s, steps[i].data, steps[i].count)
                                        : readStep(s, &steps[i]);
    close(s);
    return ok;
}

static void *client(void *argument)
{
    int index = (int)(long)argument;
    struct sockaddr_in source;
    memset(&source, 0, sizeof source);
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl(0x7F000000u | (10 + 16 * block + (unsigned)(index % 16)));
    double end = now() + seconds;
    while (now() < end) {
        if (attempt(&source))
            atomic_fetch_add(&attempts, 1);
        else
            atomic_fetch_add(&failures, 1);
    }
    return NULL;
}

int main(int argc, char **argv)
{
    if (argc < 5 || argc > 6 || !readScript(argv[1])) {
        fprintf(stderr, "usage: attack_client SCRIPT PORT CLIENTS SECONDS [BLOCK]\n");
        return 2;
    }
    port = atoi(argv[2]);
    int clients = atoi(argv[3]);
    seconds = atof(argv[4]);
    block = argc > 5 ? (unsigned)atoi(argv[5]) % 0x80000 : 0;
    pthread_t threads[256];
    if (clients < 1 || clients > 256)
        return 2;
    double began = now();
    for (int i = 0; i < clients; i++)
        pthread_create(&threads[i], NULL, client, (void *)(long)i);
    for (int i = 0; i < clients; i++)
        pthread_join(threads[i], NULL);
    printf("%ld %ld %.3f\n", atomic_load(&attempts), atomic_load(&failures), now() - began);
    return 0;
}
