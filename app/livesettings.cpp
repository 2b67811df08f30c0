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
static SettingsAppliedFunction settingsApplied;

int readWantedSettings(WantedSettings *wanted)
{
    memset(wanted, 0, sizeof *wanted);
    SettingsView view;
    int ok = openSettingsView(&view);
    if (ok) {
        wanted->quiet = (int)settingDword(&view, "quiet", NULL, &wanted->quietFixed);
        char *text = settingString(&view, PERSONA_VALUE, &wanted->personaFixed);
        wanted->persona = parsePersona(text);
        free(text);
        for (int row = 0; row < SERVICE_COUNT; row++)
            wanted->services[row] =
                (int)settingDword(&view, serviceTable[row].name, NULL, &wanted->servicesFixed[row]);
        wanted->heartbeatMinutes = heartbeatMinutesSetting(&view);
        wanted->heartbeatFixed = policyFixes(view.policy, HEARTBEAT_MINUTES_VALUE, 1);
        text = settingString(&view, SENSOR_NAME_VALUE, &wanted->sensorFixed);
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
#define SOURCE_OF(fixed) registrySource(lastRead.fixed, now.fixed)
    if (now.quiet != lastRead.quiet && (now.quiet != 0) != (quiet != 0)) {
        logNumberChange("quiet", quiet != 0, now.quiet != 0, SOURCE_OF(quietFixed));
        quiet = now.quiet;
    }
    if (now.persona != lastRead.persona && now.persona != persona) {
        logSettingChange(PERSONA_VALUE, personaName(persona), personaName(now.persona),
                         SOURCE_OF(personaFixed));
        persona = now.persona;
    }
    for (int row = 0; row < SERVICE_COUNT; row++) {
        if (now.services[row] == lastRead.services[row])
            continue;
        int was = serviceTable[row].listenEnabled;
        switchService(row, now.services[row]);
        if (serviceTable[row].listenEnabled != was)
            logNumberChange(serviceTable[row].name, was, serviceTable[row].listenEnabled,
                            SOURCE_OF(servicesFixed[row]));
    }
    if (now.heartbeatMinutes != lastRead.heartbeatMinutes) {
        logNumberChange(HEARTBEAT_MINUTES_VALUE, lastRead.heartbeatMinutes, now.heartbeatMinutes,
                        SOURCE_OF(heartbeatFixed));
        setHeartbeat(now.heartbeatMinutes);
    }
    if (strcmp(now.sensor, lastRead.sensor) != 0) {
        // Under the name it had: a collector that follows the sensor's
        // name sees the change where it looks.
        logSettingChange(SENSOR_NAME_VALUE, lastRead.sensor, now.sensor, SOURCE_OF(sensorFixed));
        setSensorName(now.sensor);
    }
#undef SOURCE_OF
    lastRead = now;
    applyOutputSettings(0);
    showOptionsState();
    refreshOutputsDialog();
    if (settingsApplied)
        settingsApplied();
}

void setSettingsApplied(SettingsAppliedFunction applied)
{
    settingsApplied = applied;
}

void setHeartbeat(int minutes)
{
    if (minutes > 0)
        SetTimer(messageWindow, HEARTBEAT_TIMER, (UINT)minutes * 60000u, NULL);
    else
        KillTimer(messageWindow, HEARTBEAT_TIMER);
}
