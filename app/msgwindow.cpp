// The hidden message window: the tray icon's callbacks and menu commands
// arrive here, so does the word of a restarted shell, and a second copy of
// the program closes this one through it.
#include "app/livesettings.h"
#include "app/monitor.h"
#include "app/winservice.h"
#include "desktop/commands.h"
#include "desktop/tray.h"
#include "desktop/warnings.h"
#include "outputs/records.h"

// What a (re)started shell broadcasts to every top-level window; 0 until it
// is registered.
static UINT taskbarCreated;

typedef BOOL(WINAPI *WindowMessageFilter)(HWND window, UINT message, DWORD action, void *status);
typedef BOOL(WINAPI *ProcessMessageFilter)(UINT message, DWORD flag);
#define LW_MSGFLT_ALLOW 1 // ChangeWindowMessageFilterEx
#define LW_MSGFLT_ADD 1   // ChangeWindowMessageFilter

void acceptTaskbarCreated(HWND window)
{
    taskbarCreated = RegisterWindowMessageA("TaskbarCreated");
    if (!taskbarCreated)
        return;
    // Run as administrator, the program would not hear from a shell of the
    // user's own rights: this one message is let through to this window
    // (Windows 7 on), or to the process (Vista); older systems filter nothing.
    HMODULE user = GetModuleHandleA("user32.dll");
    WindowMessageFilter allowForWindow =
        (WindowMessageFilter)(void *)GetProcAddress(user, "ChangeWindowMessageFilterEx");
    ProcessMessageFilter allowForProcess =
        (ProcessMessageFilter)(void *)GetProcAddress(user, "ChangeWindowMessageFilter");
    if (allowForWindow)
        allowForWindow(window, taskbarCreated, LW_MSGFLT_ALLOW, NULL);
    else if (allowForProcess)
        allowForProcess(taskbarCreated, LW_MSGFLT_ADD);
}

LRESULT CALLBACK messageWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (taskbarCreated && message == taskbarCreated) {
        onTaskbarCreated();
        return 0;
    }
    switch (message) {
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    case WM_COMMAND:
        if (onTrayCommand(LOWORD(wParam)) == COMMAND_HANDLED)
            return 0;
        break;
    case WM_SETTINGS_CHANGED:
        applySettingsChange();
        return 0;
    case WM_SERVICE_EVENTS:
        drainForViewers();
        return 0;
    case WM_VIEWER_STATE:
        applyViewerState();
        return 0;
    case WM_TIMER:
        if (wParam == HEARTBEAT_TIMER) {
            logHeartbeat();
            return 0;
        }
        break;
    case WM_TRAY_NOTIFY:
        if (lParam == WM_LBUTTONDBLCLK)
            raiseWarningsWindow();
        else if (lParam == WM_RBUTTONDOWN)
            showTrayMenu(window);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// How long WM_CLOSE may take to be answered by a running monitor.
#define CLOSE_TIMEOUT_MS 10000

int closeMonitorWindow(HWND monitor)
{
    // A hung monitor would hold this copy for as long as it hangs; past the
    // time-out it counts as refusing, with the system's word for a time-out.
    DWORD_PTR result = 0;
    SetLastError(0);
    if (!SendMessageTimeoutA(monitor, WM_CLOSE, 0, 0, SMTO_ABORTIFHUNG, CLOSE_TIMEOUT_MS,
                             &result)) {
        DWORD error = GetLastError();
        // A monitor that ended on its own meanwhile is as good as closed.
        if (error == ERROR_INVALID_WINDOW_HANDLE)
            return 1;
        // Windows blocks the message between programs of different rights
        // with ERROR_ACCESS_DENIED; a time-out may leave no code at all.
        if (error == 0)
            SetLastError(ERROR_TIMEOUT);
        return 0;
    }
    return result == 0;
}
