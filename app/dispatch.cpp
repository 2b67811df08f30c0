#include "app/install.h"
#include "base/modal.h"
#include "app/monitor.h"
#include "base/settings.h"

#include <commctrl.h>
#include <string.h>

// How long a copy started with -r waits for the monitor it closed to end. The
// old monitor releases its ports only in its own shutdown; starting the
// listeners before that would fail to bind them.
#define REPLACE_WAIT_MS 10000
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

static void replaceRunningMonitor(HWND monitor)
{
    DWORD processId = 0;
    GetWindowThreadProcessId(monitor, &processId);
    HANDLE process = processId ? OpenProcess(SYNCHRONIZE, FALSE, processId) : NULL;
    if (!closeMonitorWindow(monitor)) {
        showError(MB_ICONWARNING, "Error", "Can't restart process: %s",
                  systemErrorText(GetLastError()));
    } else if (process) {
        // Should it take longer, go on anyway: a listener whose port is still
        // held reports that itself.
        WaitForSingleObject(process, REPLACE_WAIT_MS);
    }
    if (process)
        CloseHandle(process);
}

void dispatchCommandLine(const char *arguments)
{
    if (!arguments)
        arguments = "";
    // The manifest asks for common controls 6; make sure that library is
    // loaded before the first dialog of any branch.
    InitCommonControls();

    if (strstr(arguments, "-u")) {
        int result = uninstaller();
        if (result < 0) {
            lwMessageBox(NULL, "UnInstall failed", "Uninstall", MB_ICONWARNING);
            ExitProcess(1);
        }
        if (result == 0)
            lwMessageBox(NULL, "UnInstall complete", "Uninstall", MB_OK);
        ExitProcess(0);
    }

    HWND monitor = FindWindowA(MESSAGE_WINDOW_CLASS, NULL);
    if (monitor) {
        if (!strstr(arguments, "-r")) {
            showError(MB_ICONWARNING, "Error",
                      "There is already an instance of Lurewatch running\non this machine.  Only "
                      "one instance may be run at a time");
            ExitProcess(1);
        }
        replaceRunningMonitor(monitor);
    }

    HKEY key = openKeyPath(HKEY_LOCAL_MACHINE, KEY_ACCESS_READ, UNINSTALL_KEY, NULL);
    if (key) {
        RegCloseKey(key);
        return;
    }
    // The installing process never monitors itself; with the user's consent
    // the installer has started the installed copy for that.
    if (installer() < 0) {
        lwMessageBox(NULL, "Install failed", "Install", MB_ICONWARNING);
        ExitProcess(1);
    }
    lwMessageBox(NULL, "Install complete", "Install", MB_OK);
    ExitProcess(0);
}
