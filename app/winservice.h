// Lurewatch as the Windows service "Lurewatch": registering it with the
// service manager and removing it again, telling whether it is there, and
// its run when the manager starts it.
#ifndef LW_WINSERVICE_H
#define LW_WINSERVICE_H

#include <windows.h>

#define LW_SERVICE_NAME "Lurewatch"
#define LW_SERVICE_DISPLAY_NAME "Lurewatch decoy services"
// The switch the service manager starts the program with.
#define SERVICE_SWITCH "-service"
// The least the decoys need: a port below 1024 takes no privilege on
// Windows, the Event Log takes reports from it, it reads HKEY_LOCAL_MACHINE
// like any user, and the journal's folder is made writable for it.
#define SERVICE_ACCOUNT "NT AUTHORITY\\LocalService"
// A failed run is started again after this long, and the count of failures
// starts over after a day without one.
#define SERVICE_RESTART_DELAY_MS 60000
#define SERVICE_FAILURE_RESET_S 86400
// What a stop may take, as the service tells the manager.
#define SERVICE_STOP_WAIT_HINT_MS 5000

// Registers the service for the program at the full path given (or
// changes an existing registration to it): its own process, started at
// boot, started again on failure, as SERVICE_ACCOUNT, and the journal's
// default folder made writable for that account. 0, or -1 with the
// reason as the last error (a folder that cannot be shared also has its
// box through the modal seam). Needs administrator rights.
int registerService(const char *program);
// Stops the service if it runs (waiting for it within its wait hint) and
// removes its registration; 0 also when there was none, -1 with the reason
// as the last error.
int removeService();
// Whether the service is registered and not disabled: the program started
// at log-on is then its viewer.
int serviceRegistered();

// Started with SERVICE_SWITCH: hands the process to the service manager,
// which runs the monitor without a desktop; the exit code when the service
// has stopped, or 1 (and the reason on the standard error stream) when the
// service manager did not start this process.
int runService();
// The monitor in the service, once it has started its listeners.
void reportServiceRunning();

// The service's message window: events wait in the channel.
#define WM_SERVICE_EVENTS (WM_APP + 3)
// On WM_SERVICE_EVENTS: the waiting lines go to the viewers, as do a
// failed listener's report and its box.
void drainForViewers();

#endif
