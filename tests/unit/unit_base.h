// What every unit test program shares, whatever layer it tests: the
// message-box recorder its main installs, the message pump, registry
// clean-up, stamps and loopback connections. Nothing here reaches above
// base/, so a test of a lower layer links that layer and what lies below it.
#ifndef LW_UNIT_BASE_H
#define LW_UNIT_BASE_H

#include <winsock2.h>
#include <windows.h>

#include <functional>
#include <string.h>
#include <string>
#include <vector>

struct RecordedBox {
    HWND owner;
    std::string text;
    std::string caption;
    UINT style;
};
extern std::vector<RecordedBox> recordedBoxes;
// The message-box hook every test program starts with: records, answers OK.
int recordBox(HWND owner, const char *text, const char *caption, UINT style);

// Deletes a key with everything below it; a missing key is fine.
inline void deleteKeyTree(HKEY root, const char *path)
{
    HKEY key;
    if (RegOpenKeyExA(root, path, 0, KEY_READ | KEY_WRITE, &key) != ERROR_SUCCESS)
        return;
    char name[256];
    for (;;) {
        DWORD size = sizeof name;
        if (RegEnumKeyExA(key, 0, name, &size, NULL, NULL, NULL, NULL) != ERROR_SUCCESS)
            break;
        std::string child = std::string(path) + "\\" + name;
        deleteKeyTree(root, child.c_str());
    }
    RegCloseKey(key);
    RegDeleteKeyA(root, path);
}

// Handles this thread's messages (a quit request is left alone) until none
// waits.
inline void pumpMessages()
{
    MSG message;
    while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT)
            continue;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

// Runs the message loop until the condition holds or the time is up: a
// listener thread's event reaches the list only through this thread.
inline bool pumpUntil(const std::function<bool()> &condition, DWORD milliseconds = 10000)
{
    DWORD start = GetTickCount();
    for (;;) {
        pumpMessages();
        if (condition())
            return true;
        if (GetTickCount() - start > milliseconds)
            return false;
        MsgWaitForMultipleObjects(0, NULL, FALSE, 5, QS_ALLINPUT | QS_SENDMESSAGE);
    }
}

// A line without its 19-character stamp and the four spaces after it.
inline std::string withoutStamp(const std::string &line)
{
    return line.size() >= 23 ? line.substr(23) : line;
}

// A connection from 127.0.0.host to the port; INVALID_SOCKET when refused.
inline SOCKET connectFrom(int host, int port)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x7F000000 | (unsigned)host);
    if (bind(s, (struct sockaddr *)&a, sizeof a) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((u_short)port);
    if (connect(s, (struct sockaddr *)&a, sizeof a) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

#endif
