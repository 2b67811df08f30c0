// bo_echo: the yardstick for the Back Orifice decoy's throughput, a bare UDP
// loop that sends every datagram straight back to its sender, under the
// same Wine and the same Windows Sockets 1.1 as the program.
//   bo_echo PORT
#include <winsock2.h>
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv)
{
    int port = argc > 1 ? atoi(argv[1]) : 31338;
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(1, 1), &wsa) != 0)
        return 1;
    SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons((u_short)port);
    if (s == INVALID_SOCKET || bind(s, (struct sockaddr *)&address, sizeof address) != 0) {
        fprintf(stderr, "bo_echo: cannot bind UDP port %d\n", port);
        return 1;
    }
    static char buffer[4096];
    for (;;) {
        struct sockaddr_in sender;
        int length = sizeof sender;
        int n = recvfrom(s, buffer, sizeof buffer, 0, (struct sockaddr *)&sender, &length);
        if (n == SOCKET_ERROR) {
            if (WSAGetLastError() == WSAEMSGSIZE || WSAGetLastError() == WSAECONNRESET)
                continue;
            return 1;
        }
        sendto(s, buffer, n, 0, (struct sockaddr *)&sender, sizeof sender);
    }
}
