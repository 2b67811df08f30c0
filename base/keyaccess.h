// Who may change a settings key: giving the users signed in at the computer
// the right to set its values, and telling whether someone without
// administrator rights may have set them.
#ifndef LW_KEYACCESS_H
#define LW_KEYACCESS_H

#include <windows.h>

// What the users are given: read and set the values. Not the making of
// subkeys (which would keep the uninstaller from deleting the key), not
// deleting it, not changing its rights.
#define USERS_SETTINGS_ACCESS (KEY_QUERY_VALUE | KEY_SET_VALUE)

// Adds an ACE for INTERACTIVE with USERS_SETTINGS_ACCESS to the key below
// HKEY_LOCAL_MACHINE, unless it has one; the rest of its list stays.
// ERROR_SUCCESS or the reason it could not.
DWORD grantUsersSettingsAccess(const char *path);

// Nonzero when the key's list lets anyone but administrators, the system
// and the system's own services set values or rights on it (also when the
// list cannot be read).
int keySettableByUsers(const char *path);

// Nonzero when this process runs with administrator rights while others may
// set PRODUCT_KEY's values: a file path from the settings may then have
// been chosen to make this process write where its chooser could not.
int settingsPathsUntrusted();

#endif
