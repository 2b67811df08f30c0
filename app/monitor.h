// The monitor's life: start-up, the message loop and shutdown.
#ifndef LW_MONITOR_H
#define LW_MONITOR_H

#include "core/eventlog.h"
#include <shellapi.h>

#define MESSAGE_WINDOW_CLASS "QMRLWWndClass"
#define MESSAGE_WINDOW_TITLE "QMRLW"

extern HINSTANCE appInstance;
extern LogTimestamp startStamp;
extern HWND messageWindow;
extern NOTIFYICONDATAA trayIconData; // the 88-byte first-version layout

void clearMonitorState(); // start-up step 2
int runMonitor();
void shutdownMonitor();

#endif
