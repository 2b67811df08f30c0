// The first-run installation: the executable copied into a folder the user
// confirms, and the default settings written. Its steps serve the silent
// installation too, which reports their failures as lines instead of boxes.
#ifndef LW_INSTALLER_H
#define LW_INSTALLER_H

// The installed file's name, and the folder proposed below the drive root
// of the Windows folder.
#define TARGET_NAME "\\qmrlw.exe"
#define DEFAULT_FOLDER_TAIL "Program Files\\QMR\\Lurewatch"

// 0 when every step succeeded, -1 when one failed; Cancel in the Install
// dialog ends the process with exit code 1.
int installer();

// installPath holds the folder: it is made, the running program copied into
// it, and installPath then names the installed file; 0, or -1 after its box.
int installProgramFile();
// The log-on entry naming the quoted installed file; 0, or -1 after its box.
int writeRunEntry(const char *quoted);
// The first settings; with keepExisting a value already stored stays as it
// is. 0, or -1 after the boxes of the writes that failed.
int writeDefaultSettings(int keepExisting);
// The first settings, the users' access to them and to the journal's
// folder, and the Event Log source naming the installed file in
// installPath; 0, or -1 after the boxes of the steps that failed.
int writeSettingsAndShares(int keepExisting);
// Values the uninstall entry gets beyond its name and uninstall command.
struct UninstallExtra {
    int count;
    const char *const *names;
    const char *const *texts;
};
// The entry in the list of removable software, whose uninstall command is
// the quoted program and the removal switch; 0, -1 when a value could not
// be written, -2 when the key could not be made (each after its box).
int writeUninstallEntry(const char *quoted, const char *removal, const UninstallExtra *extra);

#endif
