// The hidden message window: the tray icon's callbacks and menu commands
// arrive here, and a second copy of the program closes this one through it.
#include "app/monitor.h"
#include "desktop/tray.h"

LRESULT CALLBACK messageWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    case WM_COMMAND:
        if (onTrayCommand(LOWORD(wParam)) == 0)
            return 0;
        break;
    case WM_TRAY_NOTIFY:
        onTrayNotify(window, lParam);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

