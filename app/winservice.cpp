// The Windows service: its registration with the service manager, the
// control handler that turns a stop into the monitor's own shutdown, and
// what stands in for the desktop while no one is signed in: boxes become
// Event Log reports and event lines, the list and the icon go to the
// viewers over the pipe.
#include "app/winservice.h"
#include "app/installkeys.h"
#include "app/livesettings.h"
#include "app/monitor.h"
#include "app/viewerpipe.h"
#include "base/channel.h"
#include "base/errors.h"
#include "base/keyaccess.h"
#include "base/modal.h"
#include "desktop/tray.h"
#include "desktop/warnings.h"
#include "outputs/winevents.h"

#include <atomic>
#include <stdio.h>
#include <string.h>

// The service control manager of this computer with the access asked for.
static SC_HANDLE openManager(DWORD access)
{
    return OpenSCManagerA(NULL, NULL, access);
}

// Closes both handles and gives the result, keeping the last error.
static int closeHandles(SC_HANDLE service, SC_HANDLE manager, int result)
{
    DWORD error = GetLastError();
    if (service)
        CloseServiceHandle(service);
    if (manager)
        CloseServiceHandle(manager);
    SetLastError(error);
    return result;
}

// Restarts after a crash, the failure count reset after a quiet day, and
// the description shown in the services list; 0 or -1.
static int configureRecovery(SC_HANDLE service)
{
    SC_ACTION actions[3];
    for (int i = 0; i < 3; i++) {
        actions[i].Type = SC_ACTION_RESTART;
        actions[i].Delay = SERVICE_RESTART_DELAY_MS;
    }
    SERVICE_FAILURE_ACTIONSA failure;
    memset(&failure, 0, sizeof failure);
    failure.dwResetPeriod = SERVICE_FAILURE_RESET_S;
    failure.cActions = 3;
    failure.lpsaActions = actions;
    if (!ChangeServiceConfig2A(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure))
        return -1;
    SERVICE_DESCRIPTIONA description;
    description.lpDescription = (LPSTR) "Answers on the decoy ports and records every connection.";
    if (!ChangeServiceConfig2A(service, SERVICE_CONFIG_DESCRIPTION, &description))
        return -1;
    return 0;
}

int registerService(const char *program)
{
    char command[MAX_PATH + 32];
    if (snprintf(command, sizeof command, "\"%s\" %s", program, SERVICE_SWITCH) >=
        (int)sizeof command) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return -1;
    }
    if (shareJournalFolderWithService() < 0)
        return -1;
    SC_HANDLE manager = openManager(SC_MANAGER_CREATE_SERVICE | SC_MANAGER_CONNECT);
    if (!manager)
        return -1;
    SC_HANDLE service =
        CreateServiceA(manager, LW_SERVICE_NAME, LW_SERVICE_DISPLAY_NAME, SERVICE_ALL_ACCESS,
                       SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, command,
                       NULL, NULL, NULL, SERVICE_ACCOUNT, NULL);
    if (!service && GetLastError() == ERROR_SERVICE_EXISTS) {
        // Installed again: the registration names this program and account.
        service = OpenServiceA(manager, LW_SERVICE_NAME, SERVICE_ALL_ACCESS);
        if (service && !ChangeServiceConfigA(service, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                             SERVICE_ERROR_NORMAL, command, NULL, NULL, NULL,
                                             SERVICE_ACCOUNT, "", LW_SERVICE_DISPLAY_NAME))
            return closeHandles(service, manager, -1);
    }
    if (!service)
        return closeHandles(NULL, manager, -1);
    return closeHandles(service, manager, configureRecovery(service));
}

// Waits for the service to leave its pending states, within its own wait
// hint and at least the stop's.
static void waitWhilePending(SC_HANDLE service, SERVICE_STATUS *status)
{
    DWORD start = GetTickCount();
    while (status->dwCurrentState == SERVICE_STOP_PENDING ||
           status->dwCurrentState == SERVICE_START_PENDING) {
        DWORD limit = status->dwWaitHint > SERVICE_STOP_WAIT_HINT_MS ? status->dwWaitHint
                                                                     : SERVICE_STOP_WAIT_HINT_MS;
        if (GetTickCount() - start > limit || !QueryServiceStatus(service, status))
            return;
        Sleep(100);
    }
}

int removeService()
{
    SC_HANDLE manager = openManager(SC_MANAGER_CONNECT);
    if (!manager)
        return -1;
    SC_HANDLE service =
        OpenServiceA(manager, LW_SERVICE_NAME, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE);
    if (!service) {
        if (GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST)
            return closeHandles(NULL, manager, 0);
        return closeHandles(NULL, manager, -1);
    }
    SERVICE_STATUS status;
    memset(&status, 0, sizeof status);
    if (QueryServiceStatus(service, &status)) {
        waitWhilePending(service, &status);
        if (status.dwCurrentState != SERVICE_STOPPED &&
            ControlService(service, SERVICE_CONTROL_STOP, &status))
            waitWhilePending(service, &status);
    }
    if (!DeleteService(service) && GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE)
        return closeHandles(service, manager, -1);
    return closeHandles(service, manager, 0);
}

int serviceRegistered()
{
    SC_HANDLE manager = openManager(SC_MANAGER_CONNECT);
    if (!manager)
        return 0;
    SC_HANDLE service = OpenServiceA(manager, LW_SERVICE_NAME, SERVICE_QUERY_CONFIG);
    int registered = 0;
    if (service) {
        DWORD size = 0;
        QueryServiceConfigA(service, NULL, 0, &size);
        QUERY_SERVICE_CONFIGA *config =
            size ? (QUERY_SERVICE_CONFIGA *)LocalAlloc(LPTR, size) : NULL;
        if (config && QueryServiceConfigA(service, config, size, &size))
            registered = config->dwStartType != SERVICE_DISABLED;
        else
            registered = 1; // there, whatever its settings
        if (config)
            LocalFree(config);
    }
    return closeHandles(service, manager, registered);
}

static SERVICE_STATUS_HANDLE statusHandle;
static SERVICE_STATUS serviceStatus;
static std::atomic<int> stopWanted;

// Tells the service manager the state; only a running service takes stop
// and shutdown requests, and a pending state counts its checkpoints.
static void setServiceState(DWORD state, DWORD waitHint, DWORD exitCode)
{
    serviceStatus.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    serviceStatus.dwCurrentState = state;
    serviceStatus.dwControlsAccepted =
        state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    serviceStatus.dwWin32ExitCode = exitCode ? ERROR_SERVICE_SPECIFIC_ERROR : NO_ERROR;
    serviceStatus.dwServiceSpecificExitCode = exitCode;
    serviceStatus.dwWaitHint = waitHint;
    if (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING)
        serviceStatus.dwCheckPoint++;
    else
        serviceStatus.dwCheckPoint = 0;
    SetServiceStatus(statusHandle, &serviceStatus);
}

// The manager's thread: the monitor ends through its message window, as it
// does when another copy closes it, so the stop record and the shutdown are
// the desktop program's own.
static DWORD WINAPI serviceControl(DWORD control, DWORD type, LPVOID data, LPVOID context)
{
    (void)type;
    (void)data;
    (void)context;
    switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
        stopWanted = 1;
        setServiceState(SERVICE_STOP_PENDING, SERVICE_STOP_WAIT_HINT_MS, 0);
        if (messageWindow)
            PostMessageA(messageWindow, WM_CLOSE, 0, 0);
        return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
        return NO_ERROR;
    }
    return ERROR_CALL_NOT_IMPLEMENTED;
}

// A box of the monitor, with nobody at the service to click it: the text
// goes to the Event Log under the program's source, whether or not the
// Event Log output is on (it may be the start-up's last word), and to the
// viewers, which show it.
static int serviceBox(HWND owner, const char *text, const char *caption, UINT style)
{
    (void)owner;
    reportNoticeLine(EVENTLOG_WARNING_TYPE, text);
    serveViewerBox(caption ? caption : "", text);
    // A question's answer is the one that goes on.
    return (style & MB_TYPEMASK) == MB_YESNO ? IDYES : IDOK;
}

// The service's thread from the dispatcher: runs the monitor with its
// boxes sent to the Event Log and the viewers, and reports its exit code.
static void WINAPI serviceMain(DWORD argc, LPSTR *argv)
{
    (void)argc;
    (void)argv;
    statusHandle = RegisterServiceCtrlHandlerExA(LW_SERVICE_NAME, serviceControl, NULL);
    if (!statusHandle)
        return;
    setServiceState(SERVICE_START_PENDING, 30000, 0);
    monitorMode = MONITOR_SERVICE;
    setRunningAsService(1);
    setMessageBoxHook(serviceBox);
    int code = runMonitor();
    setServiceState(SERVICE_STOPPED, 0, (DWORD)code);
}

int runService()
{
    SERVICE_TABLE_ENTRYA table[] = {{(LPSTR)LW_SERVICE_NAME, serviceMain}, {NULL, NULL}};
    if (!StartServiceCtrlDispatcherA(table)) {
        char reason[256];
        describeError(GetLastError(), reason, sizeof reason);
        fprintf(stderr, "Lurewatch: %s is for the service manager: %s\n", SERVICE_SWITCH, reason);
        return 1;
    }
    return 0;
}

void reportServiceRunning()
{
    setServiceState(SERVICE_RUNNING, 0, 0);
    // A stop asked for while starting is taken now that the window is there.
    if (stopWanted)
        PostMessageA(messageWindow, WM_CLOSE, 0, 0);
}

void drainForViewers()
{
    static char lines[256][LOG_LINE_SIZE];
    for (;;) {
        unsigned long dropped = 0;
        int n = takeEventLines(lines, 256, &dropped);
        for (int i = 0; i < n; i++)
            serveViewerLine(lines[i]);
        if (dropped) {
            LogTimestamp stamp;
            takeLogTimestamp(&stamp);
            char note[LOG_LINE_SIZE];
            snprintf(note, sizeof note, NOT_LISTED_FORMAT, stamp.text, dropped);
            serveViewerLine(note);
        }
        if (n < 256)
            break;
    }
    if (takeListenerDownReport())
        setTrayDown();
    char box[LOG_LINE_SIZE];
    while (takeListenerFailureBox(box, sizeof box))
        serveViewerBox("Error", box);
}
