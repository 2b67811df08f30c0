// Applies what the registry says to the running monitor: reads the
// services, Fake Replies, the persona and the outputs again on every change
// of either key and starts or stops what differs.

#include "app/livesettings.h"
#include "base/settings.h"
#include "base/settingswatch.h"
#include "desktop/commands.h"
#include "desktop/outputsdialog.h"
#include "desktop/tray.h"
#include "desktop/warnings.h"
#include "outputs/outputs.h"
#include "outputs/records.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// What the registry said when last read: only a value that changes there
// is applied, so that a service whose port is taken is not tried again at
// every other change.
static WantedSettings lastRead;

int readWantedSettings(WantedSettings *wanted)
{
    memset(wanted, 0, sizeof *wanted);
    SettingsView view;
    int ok = openSettingsView(&view);
    if (ok) {
        wanted->quiet = (int)settingDword(&view, "quiet", NULL, NULL);
        char *text = settingString(&view, PERSONA_VALUE, NULL);
        wanted->persona = parsePersona(text);
        free(text);
        for (int row = 0; row < SERVICE_COUNT; row++)
            wanted->services[row] = (int)settingDword(&view, serviceTable[row].name, NULL, NULL);
        wanted->heartbeatMinutes = heartbeatMinutesSetting(&view);
        text = settingString(&view, SENSOR_NAME_VALUE, NULL);
        if (text && text[0])
            snprintf(wanted->sensor, sizeof wanted->sensor, "%s", text);
        free(text);
    }
    closeSettingsView(&view);
    // No name set: the computer's.
    if (!wanted->sensor[0])
        localComputerName(wanted->sensor, sizeof wanted->sensor);
    return ok;
}

void followSettings(const WantedSettings *running, HWND window)
{
    lastRead = *running;
    startSettingsWatch(window, WM_SETTINGS_CHANGED);
}

void applySettingsChange()
{
    settingsChangeTaken();
    WantedSettings now;
    if (!readWantedSettings(&now))
        return;
    if (now.quiet != lastRead.quiet && (now.quiet != 0) != (quiet != 0))
        quiet = now.quiet;
    if (now.persona != lastRead.persona)
        persona = now.persona;
    for (int row = 0; row < SERVICE_COUNT; row++)
        if (now.services[row] != lastRead.services[row])
            switchService(row, now.services[row]);
    if (now.heartbeatMinutes != lastRead.heartbeatMinutes)
        setHeartbeat(now.heartbeatMinutes);
    if (strcmp(now.sensor, lastRead.sensor) != 0)
        setSensorName(now.sensor);
    lastRead = now;
    applyOutputSettings();
    showOptionsState();
    refreshOutputsDialog();
}

void setHeartbeat(int minutes)
{
    if (minutes > 0)
        SetTimer(messageWindow, HEARTBEAT_TIMER, (UINT)minutes * 60000u, NULL);
    else
        KillTimer(messageWindow, HEARTBEAT_TIMER);
}
