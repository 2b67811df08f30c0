// What a start of the program is: removal, refusal, replacement of a running
// copy, first-run installation, or the monitor.
#ifndef LW_INSTALL_H
#define LW_INSTALL_H

#include <windows.h>

// Runs the dispatch for the argument text; returns only when the monitor is
// to run in this process.
void dispatchCommandLine(const char *arguments);
int installer();
int uninstaller();

#endif
