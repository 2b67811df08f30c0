// The watch on the settings: a thread of its own waits for changes to
// PRODUCT_KEY or POLICY_KEY and posts the GUI thread one message until it
// has taken it, so that a value a script or Group Policy writes while the
// program runs is applied at once. The thread never waits for the GUI.
#ifndef LW_SETTINGSWATCH_H
#define LW_SETTINGSWATCH_H

#include <windows.h>

// Starts the thread; it posts message to window after a change. 1 when it
// runs, -1 (and the last error) when no thread could be started.
int startSettingsWatch(HWND window, UINT message);
// GUI thread, on the message, before reading the settings: the next change
// posts again.
void settingsChangeTaken();

#endif
