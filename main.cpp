// Lurewatch: a connection monitor and decoy service emulator.
#include "app/dispatch.h"
#include "app/monitor.h"
#include "base/settings.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR arguments, int show)
{
    (void)previous;
    (void)show;
    LogTimestamp stamp;
    takeLogTimestamp(&stamp);
    clearMonitorState();
    startStamp = stamp;
    appInstance = instance;
    dispatchCommandLine(arguments);
    return runMonitor();
}
