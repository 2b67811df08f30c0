// The program's own records for the outputs, never in the list: the start
// with what is watched and where events go, the stop, and the heartbeat
// that tells a collector a quiet sensor from a dead one.
#ifndef LW_RECORDS_H
#define LW_RECORDS_H

#include "base/settings.h"

#define PROGRAM_VERSION "1.0.1"

// REG_DWORD under PRODUCT_KEY: minutes between heartbeats; missing: the
// default; 0: none.
#define HEARTBEAT_MINUTES_VALUE "HeartbeatMinutes"
#define HEARTBEAT_DEFAULT_MINUTES 60
// The longest interval a window timer can wait (0x7FFFFFFF ms).
#define HEARTBEAT_MAX_MINUTES 35791

// The interval the settings ask for, in minutes; 0 when off.
int heartbeatMinutesSetting(const SettingsView *view);

// GUI thread, before the listeners start: the services it names are those
// wanted; one that cannot listen is reported on its own.
void logStartRecord(int heartbeatMinutes);
// GUI thread: the events since the last heartbeat (or the start), by kind.
void logHeartbeat();
// At shutdown, before the outputs close.
void logStopRecord();

// Where a setting that changed in force was changed.
#define SOURCE_MENU "Options menu"
#define SOURCE_PRODUCT_KEY "product key"
#define SOURCE_POLICY_KEY "Policies key"
// A registry change came from the policy when the policy fixed the value
// before it or fixes it now (its removal gives the value back to the
// product key), else from the product key.
const char *registrySource(int fixedBefore, int fixedNow);
// One event (listed, and in every output) for a value whose setting in
// force went from one text to another; the name is the registry value's.
// Any thread.
void logSettingChange(const char *name, const char *from, const char *to, const char *source);
// The same for a number.
void logNumberChange(const char *name, long long from, long long to, const char *source);

#endif
