// The commands of the warnings window's menu bar and its logo.
#ifndef LW_COMMANDS_H
#define LW_COMMANDS_H

#include <windows.h>

#include "base/listener.h"

// Nonzero in the viewer of the service: the commands store the choices, and
// the service applies them (and reports them) when it reads them.
extern int viewerMode;

// What a command dispatcher says of a command: handled here, or none of
// its own (the window's default handling takes it).
enum CommandResult {
    COMMAND_HANDLED = 0,
    COMMAND_UNKNOWN,
};

// The box that refuses to change a setting the policy fixes; what names
// the setting.
void refuseFixedSetting(HWND owner, const char *what);

// The warnings window's menu bar and logo.
CommandResult handleWarningsCommand(WPARAM wParam, LPARAM lParam);
int saveLogAs();
// Save As for the lines of the given list box rather than the window's own.
int saveListAs(HWND eventList);
// Puts the radio mark of Options, Replies Like on the persona in force.
void checkPersonaItem(HMENU options);
// Tells the person in a box why a row's start failed, where the failure is
// the listener's own (the port taken, no listen; code is the listen's
// system code); 1 when a box was shown, 0 when the caller is left to tell
// (a start that got no thread) or nothing failed.
int tellStartFailure(const ServiceEntry *entry, StartResult result, DWORD code);
// Switches a service's listener on or off, logs it, sets its check mark and
// stores the choice; returns the row's new wanted state.
int toggleListener(int current, StartFunction startFunction, ServiceEntry *entry, int command);
// The same for the row from a change in the registry: switched, logged and
// checked as the command would, but not stored again.
void switchService(int row, int on);
// The tray menu's commands (Details, Fake Replies, Exit).
CommandResult onTrayCommand(int command);
// Fake Replies: flips the switch, its check mark and the stored value.
void toggleFakeReplies();
// Exit, once the user has confirmed it: the message loop ends.
void confirmExit();

#endif
