// What the installation sets up beside the settings, and the removal takes
// away again: the Event Log source and the users' access to the settings
// key and the journal's folder.
#ifndef LW_INSTALLKEYS_H
#define LW_INSTALLKEYS_H

#include "outputs/winevents.h"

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
// The same for LocalService, which the service runs as.
int shareJournalFolderWithService();

#endif
