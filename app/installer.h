// The first-run installation: the executable copied into a folder the user
// confirms, and the default settings written.
#ifndef LW_INSTALLER_H
#define LW_INSTALLER_H

// 0 when every step succeeded, -1 when one failed; Cancel in the Install
// dialog ends the process with exit code 1.
int installer();

#endif
