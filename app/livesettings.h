// The settings the running monitor follows, read at start and read again
// whenever the registry changes (by a script, Group Policy or another
// copy's commands), then applied as the Options commands would apply them.
#ifndef LW_LIVESETTINGS_H
#define LW_LIVESETTINGS_H

#include <windows.h>

#include "app/servicetable.h"
#include "base/events.h"

// The message the settings watch posts to the message window.
#define WM_SETTINGS_CHANGED (WM_USER + 2)

struct WantedSettings {
    int quiet;
    int persona;
    int services[SERVICE_COUNT];
    int heartbeatMinutes;
    char sensor[SENSOR_NAME_SIZE]; // the name the records carry
    // Whether the policy fixes each of them.
    int quietFixed, personaFixed, servicesFixed[SERVICE_COUNT], heartbeatFixed, sensorFixed;
};

// GUI thread: the settings in force, policy first; 0 when PRODUCT_KEY
// cannot be read.
int readWantedSettings(WantedSettings *wanted);
// Start-up: takes what was read as what is running, and starts the watch.
void followSettings(const WantedSettings *running, HWND window);
// GUI thread, on WM_SETTINGS_CHANGED: applies whatever changed since, each
// value that changes in force a setting-change event.
void applySettingsChange();
// Called after each change applied (the service tells its viewers); null
// for none.
typedef void (*SettingsAppliedFunction)();
void setSettingsApplied(SettingsAppliedFunction applied);

// The message window's timer that writes the heartbeat record.
#define HEARTBEAT_TIMER 1
// A heartbeat every so many minutes from now on; 0 stops it.
void setHeartbeat(int minutes);

#endif
