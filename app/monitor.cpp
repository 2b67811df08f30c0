// The monitor's start (the window, the tray, the outputs, the listeners),
// its message loop, and its orderly end.

#include "app/monitor.h"
#include "app/livesettings.h"
#include "app/servicetable.h"
#include "app/viewerpipe.h"
#include "app/winservice.h"
#include "base/channel.h"
#include "base/errors.h"
#include "base/listener.h"
#include "base/settings.h"
#include "desktop/commands.h"
#include "desktop/tray.h"
#include "desktop/warnings.h"
#include "outputs/outputs.h"
#include "outputs/records.h"
#include "resources/resource.h"

#include <stdlib.h>
#include <string.h>

LogTimestamp startStamp;
int monitorMode = MONITOR_DESKTOP;

// Ten seconds for the notification area to appear at start-up.
#define TRAY_ADD_ATTEMPTS 20
#define TRAY_ADD_INTERVAL_MS 500
// For stopped listeners to write their last lines at shutdown.
#define LISTENERS_WAIT 500 // ms

void clearMonitorState()
{
    forgetTrayIcon();
    quiet = 0;
    persona = PERSONA_CLASSIC;
    setServiceRows(serviceTable, SERVICE_COUNT);
    for (int row = 0; row < SERVICE_COUNT; row++)
        serviceTable[row].listenEnabled = 0;
    runAtStartup = 0;
}

// The records, the heartbeat, the watch on the settings and the listeners:
// what the desktop program and the service do alike.
static void startWatching(WantedSettings *wanted, int service)
{
    // The start comes first in the outputs, before whatever the listeners'
    // start may report.
    logStartRecord(wanted->heartbeatMinutes);
    setHeartbeat(wanted->heartbeatMinutes);
    // From here on a change in the registry is applied as it comes.
    followSettings(wanted, messageWindow);
    if (service)
        setSettingsApplied(serveCurrentState);

    for (int row = 0; row < SERVICE_COUNT; row++) {
        if (!serviceTable[row].listenEnabled)
            continue;
        ServiceEntry *entry = &serviceTable[row];
        StartResult started = entry->start(entry);
        if (started != LISTENER_STARTED) {
            tellStartFailure(entry, started, GetLastError());
            EventInfo info;
            peerEventInfo(&info, EVENT_LISTENER_FAILURE, entry->name, NULL, entry->port);
            logEventInfo(&info, "%s    unable to listen for %s", startStamp.text, entry->name);
            setTrayDown();
        }
    }

    if (service) {
        serveCurrentState();
        reportServiceRunning();
    }
}

// Until WM_QUIT; the warnings window's keys go to it as a dialog's would.
static void runMessageLoop(MSG *message)
{
    while (GetMessageA(message, NULL, 0, 0) > 0) {
        if (IsWindow(warningsWindow) && IsDialogMessageA(warningsWindow, message))
            continue;
        TranslateMessage(message);
        DispatchMessageA(message);
    }
}

// Winsock 1.1, the version every listener is written for; from here on a
// fatal end undoes what has been started.
static void startWinsock()
{
    WSADATA wsa;
    int rc = WSAStartup(257, &wsa);
    if (rc != 0)
        fatalError(1, "Error", "Can't initialize winsock dll: %d", rc);
    setShutdown(shutdownMonitor);
    int major = LOBYTE(wsa.wVersion), minor = HIBYTE(wsa.wVersion);
    if (major != 1 || minor != major)
        fatalError(1, "Error", "bad winsock version: %d.%d", major, minor);
}

// The class of the window every thread posts to, by which a second copy
// finds this one.
static void registerMessageClass()
{
    WNDCLASSA windowClass;
    memset(&windowClass, 0, sizeof windowClass);
    windowClass.lpfnWndProc = messageWindowProc;
    windowClass.hInstance = appInstance;
    windowClass.lpszClassName = MESSAGE_WINDOW_CLASS;
    if (!RegisterClassA(&windowClass))
        endProgram(1);
}

// The window itself; a failure ends the program.
static void createMessageWindow(int service)
{
    // The service's window only carries messages: no copy at a desktop
    // finds it as a running monitor, and it has no desktop to be on.
    messageWindow = CreateWindowExA(0, MESSAGE_WINDOW_CLASS, MESSAGE_WINDOW_TITLE, 0, 0, 0, 0, 0,
                                    service ? HWND_MESSAGE : NULL, NULL, appInstance, NULL);
    if (!messageWindow)
        fatalError(1, "Error", "Can't create message window: %s", systemErrorText(GetLastError()));
}

// The tray icon at a desktop; the service has none and hands its tray state
// to the viewers instead.
static void setUpTray(int service)
{
    if (service) {
        setTrayStateFunction(serveViewerState);
        return;
    }
    acceptTaskbarCreated(messageWindow);
    // Started at log-on, the program may be up before the shell's
    // notification area is: it is given a little while to appear.
    int added = addTrayIcon(messageWindow);
    for (int attempt = 1; !added && attempt < TRAY_ADD_ATTEMPTS; attempt++) {
        Sleep(TRAY_ADD_INTERVAL_MS);
        added = addTrayIcon(messageWindow);
    }
    if (!added)
        fatalError(1, "QMR Lurewatch", "Can't add myself to tray");
}

// The settings the monitor starts with, and whether it starts at log-on;
// a key that cannot be read ends the program.
static void readStartSettings(WantedSettings *wanted)
{
    if (!readWantedSettings(wanted))
        fatalError(1, "QMR Lurewatch", CANT_OPEN_KEY, PRODUCT_KEY, ACCESS_DENIED_TEXT);
    quiet = wanted->quiet;
    persona = wanted->persona;
    setSensorName(wanted->sensor);
    for (int row = 0; row < SERVICE_COUNT; row++)
        serviceTable[row].listenEnabled = wanted->services[row];

    HKEY key = openKeyPath(HKEY_LOCAL_MACHINE, KEY_ACCESS_READ, RUN_KEY, NULL);
    if (!key)
        fatalError(1, "QMR Lurewatch", CANT_OPEN_KEY, RUN_KEY, ACCESS_DENIED_TEXT);
    char *runValue = readStringValue(key, RUN_VALUE_NAME);
    runAtStartup = runValue ? 1 : 0;
    free(runValue);
    RegCloseKey(key);
}

// Where events are shown: the service's pipe for its viewers, or the
// warnings window at a desktop.
static void startEventDisplay(int service)
{
    if (service) {
        setEventWake(messageWindow, WM_SERVICE_EVENTS);
        if (startViewerPipe() < 0) {
            // The service watches on without its viewers, and says why.
            char reason[256];
            describeError(GetLastError(), reason, sizeof reason);
            logEvent("%s    no viewer can connect: can't make the pipe %s: %s", startStamp.text,
                     VIEWER_PIPE_NAME, reason);
        }
    } else if (createWarningsWindow(appInstance, messageWindow) == -1) {
        fatalError(1, "QMR Lurewatch", "Can't initialize popup window for warnings");
    }
}

int runMonitor()
{
    startWinsock();
    registerMessageClass();
    int service = monitorMode == MONITOR_SERVICE;
    int viewer = monitorMode == MONITOR_VIEWER;
    viewerMode = viewer;
    createMessageWindow(service);
    setUpTray(service);

    WantedSettings wanted;
    readStartSettings(&wanted);

    // The viewer writes nothing: the service's outputs have every event.
    if (!viewer)
        startOutputs();
    startEventDisplay(service);

    if (viewer) {
        // The service's state comes with the connection; until then nothing
        // listens for this desktop.
        setTrayDown();
        if (startViewer(messageWindow, WM_VIEWER_STATE) < 0)
            fatalError(1, "QMR Lurewatch", "Can't start the viewer: %s",
                       systemErrorText(GetLastError()));
    } else {
        startWatching(&wanted, service);
    }

    MSG message;
    memset(&message, 0, sizeof message);
    runMessageLoop(&message);
    setShutdown(NULL);
    shutdownMonitor();
    return (int)message.wParam;
}

void applyViewerState()
{
    ViewerState state;
    takeViewerState(&state);
    if (state.connected) {
        quiet = state.quiet;
        persona = state.persona;
        for (int row = 0; row < SERVICE_COUNT; row++)
            serviceTable[row].listenEnabled = state.services[row];
        showOptionsState();
    }
    if (state.down)
        setTrayDown();
    else
        setTrayUp();
    // A box comes once the icon says what it is about, as at the desktop.
    char caption[128], box[VIEWER_BOX_SIZE];
    while (takeViewerBox(caption, sizeof caption, box, sizeof box))
        showError(MB_ICONWARNING, caption, "%s", box);
}

// The listeners just told to stop log that they stopped; they are given a
// moment, so that those lines reach the outputs too. One that is busy with a
// connection is not waited for beyond that.
static void waitForListeners()
{
    DWORD start = GetTickCount();
    for (;;) {
        int running = 0;
        for (int row = 0; row < SERVICE_COUNT; row++)
            running += serviceTable[row].running != 0;
        if (!running || GetTickCount() - start >= LISTENERS_WAIT)
            break;
        Sleep(10);
    }
}

void shutdownMonitor()
{
    // The viewer's check marks are the service's listeners, not its own.
    if (monitorMode != MONITOR_VIEWER) {
        for (int row = 0; row < SERVICE_COUNT; row++)
            if (serviceTable[row].listenEnabled)
                stopListener(&serviceTable[row]);
        waitForListeners();
    }
    if (monitorMode != MONITOR_SERVICE)
        removeTrayIcon();
    // Before Windows Sockets ends: syslog still sends what waits.
    if (monitorMode != MONITOR_VIEWER)
        stopOutputs();
    WSACleanup();
}
