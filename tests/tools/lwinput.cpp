// lwinput: real mouse clicks and key presses on the program's dialogs, for
// the end-to-end tests (lwctl posts commands; this goes through the input
// queue the way a person's hand does). Run under the same Wine prefix.
//
//   lwinput click CAPTION ID [double]  click (or double-click) control ID
//   lwinput key CAPTION VK...          press keys with that dialog in front;
//                                      alt+VK holds Alt down around it;
//                                      CAPTION "-" leaves the focus as it is
//   lwinput closebox CAPTION           click the dialog's close box
//   lwinput rightclick X Y             right click at a point of the screen;
//                                      negative X, Y count from the right, bottom
//   lwinput move X Y                   only move the mouse there
//
// Exit code 0 on success, 2 when the dialog or control is not there.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void toFront(HWND dialog)
{
    for (int tries = 0; tries < 40 && GetForegroundWindow() != dialog; tries++) {
        SetForegroundWindow(dialog);
        Sleep(50);
    }
}

static void send(DWORD flags, WORD key)
{
    INPUT input;
    memset(&input, 0, sizeof input);
    if (key) {
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = key;
        input.ki.dwFlags = flags;
    } else {
        input.type = INPUT_MOUSE;
        input.mi.dwFlags = flags;
    }
    SendInput(1, &input, sizeof input);
}

static void clickAt(int x, int y, int times)
{
    SetCursorPos(x, y);
    Sleep(100);
    for (int i = 0; i < times; i++) {
        send(MOUSEEVENTF_LEFTDOWN, 0);
        Sleep(50); // a button tracks the press until it sees the release
        send(MOUSEEVENTF_LEFTUP, 0);
    }
}

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: lwinput click|key|closebox CAPTION ...\n");
        return 1;
    }
    const char *verb = argv[1];
    if ((!strcmp(verb, "rightclick") || !strcmp(verb, "move")) && argc == 4) {
        int x = atoi(argv[2]), y = atoi(argv[3]);
        if (x < 0)
            x += GetSystemMetrics(SM_CXSCREEN);
        if (y < 0)
            y += GetSystemMetrics(SM_CYSCREEN);
        SetCursorPos(x, y);
        if (!strcmp(verb, "move"))
            return 0;
        Sleep(100);
        send(MOUSEEVENTF_RIGHTDOWN, 0);
        Sleep(50);
        send(MOUSEEVENTF_RIGHTUP, 0);
        return 0;
    }
    // "-" for keys: to whatever has the keyboard now (a pop-up menu, say).
    bool asItIs = !strcmp(argv[2], "-");
    HWND dialog = asItIs ? NULL : FindWindowA("#32770", argv[2]);
    if (asItIs ? strcmp(verb, "key") != 0 : !dialog || !IsWindowVisible(dialog))
        return 2;
    if (!asItIs)
        toFront(dialog);
    if (!strcmp(verb, "click") && argc >= 4) {
        HWND item = GetDlgItem(dialog, (int)strtol(argv[3], NULL, 0));
        RECT r;
        if (!item || !GetWindowRect(item, &r))
            return 2;
        int times = argc >= 5 && !strcmp(argv[4], "double") ? 2 : 1;
        clickAt((r.left + r.right) / 2, (r.top + r.bottom) / 2, times);
        return 0;
    }
    if (!strcmp(verb, "key") && argc >= 4) {
        // Keys one after another; "alt+N" holds Alt down around key N.
        for (int i = 3; i < argc; i++) {
            const char *arg = argv[i];
            bool alt = !strncmp(arg, "alt+", 4);
            WORD key = (WORD)strtol(alt ? arg + 4 : arg, NULL, 0);
            if (alt)
                send(0, VK_MENU);
            send(0, key);
            send(KEYEVENTF_KEYUP, key);
            if (alt)
                send(KEYEVENTF_KEYUP, VK_MENU);
            Sleep(100);
        }
        return 0;
    }
    if (!strcmp(verb, "closebox")) {
        // Find the close box by asking the window what lies under the points
        // of its caption bar, and click the middle of what answers HTCLOSE.
        RECT r;
        GetWindowRect(dialog, &r);
        for (int y = r.top; y < r.top + 2 * GetSystemMetrics(SM_CYCAPTION); y++) {
            int right = -1, left = -1;
            for (int x = r.right - 1; x > r.left; x--) {
                LRESULT hit = SendMessageA(dialog, WM_NCHITTEST, 0, MAKELPARAM(x, y));
                if (hit == HTCLOSE) {
                    if (right < 0)
                        right = x;
                    left = x;
                } else if (right >= 0) {
                    break;
                }
            }
            if (right >= 0 && right - left >= 4) {
                // The middle row of the button, not its edge.
                int top = y, bottom = y;
                while (bottom < r.bottom &&
                       SendMessageA(dialog, WM_NCHITTEST, 0,
                                    MAKELPARAM((left + right) / 2, bottom + 1)) == HTCLOSE)
                    bottom++;
                clickAt((left + right) / 2, (top + bottom) / 2, 1);
                return 0;
            }
        }
        return 2;
    }
    fprintf(stderr, "usage: lwinput click|key|closebox CAPTION ...\n");
    return 1;
}
