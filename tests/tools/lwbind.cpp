// lwbind: another program trying to take one of the decoy's ports, for the
// end-to-end tests. Run under the same Wine prefix.
//
//   lwbind tcp|udp PORT [reuse|exclusive]
//
// Binds a socket to the port on every local address (and listens, for TCP),
// after setting SO_REUSEADDR or SO_EXCLUSIVEADDRUSE if asked, and prints the
// Windows Sockets error code of the first step that failed, or 0. Exit code 0
// when the port was taken, 1 when not, 2 on bad arguments.
#include <winsock2.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifndef SO_EXCLUSIVEADDRUSE
#define SO_EXCLUSIVEADDRUSE ((int)(~SO_REUSEADDR))
#endif

int main(int argc, char **argv)
{
    if (argc < 3 || (strcmp(argv[1], "tcp") != 0 && strcmp(argv[1], "udp") != 0))
        return 2;
    int tcp = strcmp(argv[1], "tcp") == 0;
    const char *option = argc > 3 ? argv[3] : "";
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
        return 2;
    SOCKET s = socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
    BOOL on = TRUE;
    int error = 0;
    if (s == INVALID_SOCKET)
        error = WSAGetLastError();
    if (!error && strcmp(option, "reuse") == 0 &&
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, (const char *)&on, sizeof on) != 0)
        error = WSAGetLastError();
    if (!error && strcmp(option, "exclusive") == 0 &&
        setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, (const char *)&on, sizeof on) != 0)
        error = WSAGetLastError();
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons((u_short)atoi(argv[2]));
    if (!error && bind(s, (struct sockaddr *)&a, sizeof a) != 0)
        error = WSAGetLastError();
    if (!error && tcp && listen(s, 5) != 0)
        error = WSAGetLastError();
    printf("%d\n", error);
    fflush(stdout);
    return error ? 1 : 0;
}
