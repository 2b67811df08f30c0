// fakemonitor: stands in for a running Lurewatch monitor in the installation
// tests, with a message window of the monitor's class and title.
//
//   fakemonitor slow MS   holds UDP port 31337; on WM_CLOSE its window goes at
//                         once but the port only MS milliseconds later, as a
//                         monitor that is slow to shut down
//   fakemonitor refuse    answers WM_CLOSE with 1 (not handled) and ends
//   fakemonitor hang SECS makes its window, then takes no message for SECS
//                         seconds and ends: a monitor that is hung
//
// Exit code 0, or 2 when the window or the port cannot be had.
#include <winsock2.h>
#include <windows.h>

#include <stdlib.h>
#include <string.h>

static int refuse;

static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CLOSE && refuse) {
        PostQuitMessage(0);
        return 1;
    }
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

int main(int argc, char **argv)
{
    if (argc < 2)
        return 1;
    refuse = !strcmp(argv[1], "refuse");
    int delay = !strcmp(argv[1], "slow") && argc > 2 ? atoi(argv[2]) : 0;
    int hang = !strcmp(argv[1], "hang") && argc > 2 ? atoi(argv[2]) : 0;

    WSADATA wsa;
    WSAStartup(MAKEWORD(1, 1), &wsa);
    SOCKET s = INVALID_SOCKET;
    if (!refuse && !hang) {
        s = socket(AF_INET, SOCK_DGRAM, 0);
        struct sockaddr_in address;
        memset(&address, 0, sizeof address);
        address.sin_family = AF_INET;
        address.sin_port = htons(31337);
        if (bind(s, (struct sockaddr *)&address, sizeof address) != 0)
            return 2;
    }

    WNDCLASSA windowClass;
    memset(&windowClass, 0, sizeof windowClass);
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = GetModuleHandleA(NULL);
    windowClass.lpszClassName = "QMRLWWndClass";
    if (!RegisterClassA(&windowClass) ||
        !CreateWindowExA(0, "QMRLWWndClass", "QMRLW", 0, 0, 0, 0, 0, NULL, NULL,
                         windowClass.hInstance, NULL))
        return 2;
    if (hang) {
        Sleep(hang * 1000);
        return 0;
    }

    MSG message;
    while (GetMessageA(&message, NULL, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    Sleep(delay);
    if (s != INVALID_SOCKET)
        closesocket(s);
    WSACleanup();
    return 0;
}
