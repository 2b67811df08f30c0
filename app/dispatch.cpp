// Reads the command line and the state of the machine and picks the one thing
// this start does: remove, refuse a second copy, replace the running one,
// install, or run the monitor.

#include "app/dispatch.h"
#include "app/installer.h"
#include "app/monitor.h"
#include "app/silentsetup.h"
#include "app/uninstaller.h"
#include "app/winservice.h"
#include "base/modal.h"
#include "base/settings.h"

#include <commctrl.h>
#include <string.h>

// How long a copy started with -r waits for the monitor it closed to end. The
// old monitor releases its ports only in its own shutdown; starting the
// listeners before that would fail to bind them.
#define REPLACE_WAIT_MS 10000
// Asks the running copy to end, waits a while for it, and then lets this one
// start in its place.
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

    // A deployment tool's command line: its own words, no box, and none of
    // the checks below, which look for -u and -r anywhere (a folder may hold
    // them).
    if (isSilentSetup(arguments))
        endProgram(silentSetup(arguments));

    // The service manager's start: no desktop, no questions.
    if (strstr(arguments, SERVICE_SWITCH))
        endProgram(runService());

    if (strstr(arguments, "-u")) {
        int result = uninstaller();
        if (result < 0) {
            fatalError(1, "Uninstall", "UnInstall failed");
        }
        if (result == 0)
            lwMessageBox(NULL, "UnInstall complete", "Uninstall", MB_OK);
        endProgram(0);
    }

    HWND monitor = FindWindowA(MESSAGE_WINDOW_CLASS, NULL);
    if (monitor) {
        if (!strstr(arguments, "-r")) {
            fatalError(1, "Error",
                       "There is already an instance of Lurewatch running\non this machine.  Only "
                       "one instance may be run at a time");
        }
        replaceRunningMonitor(monitor);
    }

    // With the service there, this copy shows what the service sees.
    if (serviceRegistered()) {
        monitorMode = MONITOR_VIEWER;
        return;
    }
    HKEY key = openKeyPath(HKEY_LOCAL_MACHINE, KEY_ACCESS_READ, UNINSTALL_KEY, NULL);
    if (key) {
        RegCloseKey(key);
        return;
    }
    // The installing process never monitors itself; with the user's consent
    // the installer has started the installed copy for that.
    if (installer() < 0) {
        fatalError(1, "Install", "Install failed");
    }
    lwMessageBox(NULL, "Install complete", "Install", MB_OK);
    endProgram(0);
}
