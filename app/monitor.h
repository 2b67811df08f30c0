// The monitor's life: start-up, the message loop and shutdown.
#ifndef LW_MONITOR_H
#define LW_MONITOR_H

#include <windows.h>

#include "base/events.h"

#define MESSAGE_WINDOW_CLASS "QMRLWWndClass"
#define MESSAGE_WINDOW_TITLE "QMRLW"

extern LogTimestamp startStamp;

// How this process monitors: as the desktop program (tray, list and
// listeners), as the service (listeners and outputs, no desktop), or as the
// service's viewer (tray and list, filled by the service).
enum { MONITOR_DESKTOP, MONITOR_SERVICE, MONITOR_VIEWER };
extern int monitorMode;
// The viewer's message window: the service's state has changed.
#define WM_VIEWER_STATE (WM_APP + 4)
void applyViewerState();

void clearMonitorState(); // start-up step 2
int runMonitor();
void shutdownMonitor();
LRESULT CALLBACK messageWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Sends WM_CLOSE to a running monitor's message window and waits at most 10
// seconds for the answer; 1 when the monitor took it, 0 when it refused, did
// not answer in time or Windows kept the message from it (a monitor running
// with more rights than this copy), with the last error telling why.
int closeMonitorWindow(HWND monitor);
// Registers the shell's "TaskbarCreated" message and lets it through to the
// window, also from a shell that runs with fewer rights than this program.
void acceptTaskbarCreated(HWND window);

#endif
