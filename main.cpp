// Lurewatch: a connection monitor and decoy service emulator.
#include "core/monitor.h"
#include "install/install.h"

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
