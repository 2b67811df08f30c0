// What a start of the program is: removal (-u), refusal of a second copy,
// replacement of the running copy (-r), first-run installation, or the
// monitor. The installer copies the executable into a folder the user
// confirms and writes the default settings; the uninstaller removes what the
// installation put into the registry and leaves the files in place.
#ifndef LW_INSTALL_H
#define LW_INSTALL_H

#include <windows.h>

#include "outputs/winevents.h"

// Runs the dispatch for the argument text (the command line after the
// program's name); returns only when the monitor is to run in this process.
void dispatchCommandLine(const char *arguments);

// 0 when every step succeeded, -1 when one failed; Cancel in the Install
// dialog ends the process with exit code 1.
int installer();

// The Event Log source of the program's events (EVENT_SOURCE_KEY); the
// message file is the installed program, whose message table the Event
// Viewer reads.
int registerEventSource(const char *program); // 0, or -1 after its box
int removeEventSource();                      // 0 also when there was none
// Lets the users at the desktop read and set PRODUCT_KEY's values; 0 or -1.
int shareSettingsKey();
// Makes the journal's default folder and lets the users at the desktop
// write, rotate and delete the journal in it; 0, or -1 after its box.
int shareJournalFolder();

// 1 when the user declined, 0 when everything was removed, -1 otherwise.
int uninstaller();

#endif
