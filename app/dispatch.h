// What a start of the program is: removal (-u), refusal of a second copy,
// replacement of the running copy (-r), first-run installation, or the
// monitor.
#ifndef LW_DISPATCH_H
#define LW_DISPATCH_H

// Runs the dispatch for the argument text (the command line after the
// program's name); returns only when the monitor is to run in this process.
void dispatchCommandLine(const char *arguments);

#endif
