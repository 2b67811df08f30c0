// The warnings window: a hidden-until-needed dialog whose list box is the
// event log, filled on the GUI thread from the event channel.
#ifndef LW_WARNINGS_H
#define LW_WARNINGS_H

#include <windows.h>

#include "base/events.h"

extern HWND warningsWindow;

// The window's list box, the event log; null before the window exists.
HWND warningsList();
// Empties the list and lets it take lines again after its limit.
void clearWarnings();
// Whether the list has reached its limit and takes no more lines.
int listingStopped();
// The horizontal extent the widest listed line has given the list.
int widestLineExtent();

void raiseWarningsWindow();
int createWarningsWindow(HINSTANCE instance, HWND owner);
// The Options pop-up of the warnings window's menu bar, where every check
// mark lives; null when the window or its menu is not there.
HMENU optionsMenu();
// The Options menu as the settings in force have it: check marks, and the
// items of settings fixed by policy greyed.
void showOptionsState();
INT_PTR CALLBACK warningsDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Adds every line waiting in the event channel to the list, then redraws,
// raises the window and beeps once, and turns the tray icon down for a
// reported listener failure. GUI thread only; the window does it by itself
// whenever the channel wakes it.
void drainEvents();

// The line that stands for events the channel had no room for.
#define NOT_LISTED_FORMAT                                                                          \
    "%s    %lu events were not listed: they came faster than the window could show them"

#endif
