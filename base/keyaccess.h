// Who may change a settings key: giving the users signed in at the computer
// the right to set its values, and telling whether someone without
// administrator rights may have set them. Also their right to keep the
// journal in its folder, which an elevated copy may have made.
#ifndef LW_KEYACCESS_H
#define LW_KEYACCESS_H

#include <windows.h>

// What the users are given: read and set the values. Not the making of
// subkeys (which would keep the uninstaller from deleting the key), not
// deleting it, not changing its rights.
#define USERS_SETTINGS_ACCESS (KEY_QUERY_VALUE | KEY_SET_VALUE)

// Adds an ACE for INTERACTIVE with USERS_SETTINGS_ACCESS to the key below
// HKEY_LOCAL_MACHINE, unless it has one; the rest of its list stays.
// 0, or -1 with the reason it could not as the last error.
int grantUsersSettingsAccess(const char *path);

// What the users are given on the journal's folder, inherited by each file
// made in it (one bit is FILE_ADD_FILE on a folder and FILE_WRITE_DATA on
// a file). On the folder: to add files, and to delete and rename the
// files in it, which rotation does. Not to delete or rename the folder
// itself, nor to make folders in it. On a file: to write it (appending
// included); the folder's right lets it be renamed and deleted. Reading is
// left to the inherited entries; no changing of rights or owner.
#define USERS_JOURNAL_ACCESS (FILE_ADD_FILE | FILE_DELETE_CHILD | SYNCHRONIZE)

// Adds an ACE for INTERACTIVE with USERS_JOURNAL_ACCESS, inherited by the
// files, to the folder ROOT\BELOW, unless it has one; the rest of its list
// stays, and files already in it keep theirs. ROOT is trusted; a folder
// below it that is a link, or is reached through one, is refused
// (ERROR_CANT_ACCESS_FILE), as is a file (ERROR_DIRECTORY).
// 0, or -1 with the reason it could not as the last error.
int grantUsersJournalAccess(const char *root, const char *below);
// The same for LocalService, the account the service runs as.
int grantServiceJournalAccess(const char *root, const char *below);
// The step of it that makes the new list: DACL with that ACE added, for
// LocalFree, or NULL when DACL has it already; 0 or -1 as above.
int journalFolderDacl(PACL dacl, PACL *updated);

// Nonzero when the key's list lets anyone but administrators, the system
// and the system's own services set values or rights on it (also when the
// list cannot be read).
int keySettableByUsers(const char *path);

// Nonzero when this process runs with administrator rights, or as the
// service (under an account of its own), while others may set PRODUCT_KEY's
// values: a file path from the settings may then have been chosen to make
// this process write where its chooser could not.
int settingsPathsUntrusted();
// The service says so at its start; whether it has.
void setRunningAsService(int on);
int runningAsService();

#endif
