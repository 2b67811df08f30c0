// The baseline for the decoy benchmarks: a bare accept-send-close loop on a
// TCP port, the least socket work a service-unavailable answer can cost.
// Usage: bare_accept PORT
#include <winsock2.h>

#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv)
{
    WSADATA wsa;
    WSAStartup(MAKEWORD(1, 1), &wsa);
    int port = argc > 1 ? atoi(argv[1]) : 2121;
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons((u_short)port);
    if (bind(s, (struct sockaddr *)&a, sizeof a) != 0 || listen(s, 0x7FFFFFFF) != 0)
        return 1;
    static const char banner[] = "503 Service Unavailable\r\n\r\n";
    for (;;) {
        struct sockaddr_in peer;
        int length = sizeof peer;
        SOCKET c = accept(s, (struct sockaddr *)&peer, &length);
        if (c == INVALID_SOCKET)
            continue;
        send(c, banner, sizeof banner, 0);
        closesocket(c);
    }
}
