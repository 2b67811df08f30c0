// Installing and removing without a person: the -install and -deinstall
// command lines, which show no box, tell their failures on the standard
// error stream and in the Event Log, and end with an exit code that says
// how it went.
#ifndef LW_SILENTSETUP_H
#define LW_SILENTSETUP_H

// The exit codes of a silent run.
#define SILENT_DONE 0
#define SILENT_FAILED 1 // a step failed; each reason was told
#define SILENT_USAGE 2  // the command line was not understood; nothing was changed

// 1 when one of the arguments is -install or -deinstall (a whole word, in
// any case); the other switches of those lines mean something only there.
int isSilentSetup(const char *arguments);
// Runs the silent installation or removal and returns the exit code.
int silentSetup(const char *arguments);

#endif
