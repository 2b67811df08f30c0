// The registry entries an installation makes beyond its own settings: the
// Event Log source that names the installed program as its message file,
// and the right of the users at the desktop to change the settings' values
// and to keep the journal in its default folder.
#include "app/installkeys.h"
#include "base/errors.h"
#include "base/keyaccess.h"
#include "base/settings.h"
#include "outputs/outputs.h"

#include <stdio.h>
#include <string.h>

int registerEventSource(const char *program)
{
    HKEY key = openKeyPath(HKEY_LOCAL_MACHINE, KEY_ACCESS_WRITE | KEY_ACCESS_CREATE,
                           EVENT_SOURCE_KEY, NULL);
    if (!key) {
        showError(MB_ICONWARNING, "Error", CANT_CREATE_KEY, EVENT_SOURCE_KEY,
                  systemErrorText(GetLastError()));
        return -1;
    }
    int status = 0;
    if (!writeTextValue(key, "EventMessageFile", program, REG_EXPAND_SZ)) {
        showError(MB_ICONWARNING, "Error", CANT_WRITE_KEY, EVENT_SOURCE_KEY,
                  systemErrorText(GetLastError()));
        status = -1;
    }
    if (!writeDwordValue(key, "TypesSupported", EVENT_TYPES_SUPPORTED)) {
        showError(MB_ICONWARNING, "Error", CANT_WRITE_KEY, EVENT_SOURCE_KEY,
                  systemErrorText(GetLastError()));
        status = -1;
    }
    RegCloseKey(key);
    return status;
}

int removeEventSource()
{
    // An installation from before the source existed, or one whose
    // registration failed, has nothing to remove: that is no failure.
    LONG rc = RegDeleteKeyA(HKEY_LOCAL_MACHINE, EVENT_SOURCE_KEY);
    if (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND)
        return 0;
    showError(MB_ICONWARNING, "Error", CANT_DELETE_KEY, EVENT_SOURCE_KEY, ACCESS_DENIED_TEXT);
    return -1;
}

int shareSettingsKey()
{
    if (grantUsersSettingsAccess(PRODUCT_KEY) == 0)
        return 0;
    showError(MB_ICONWARNING, "Error",
              "Can't let the users change registry key: HKEY_LOCAL_MACHINE\\%s: %s", PRODUCT_KEY,
              systemErrorText(GetLastError()));
    return -1;
}

// What the users of the computer are granted on the journal's folder.
typedef int (*JournalGrant)(const char *root, const char *below);

// The folder below %ProgramData% (or what stands for it) is made here with
// administrator rights, so that the copy started at sign-in finds it with
// its grant rather than as an elevated copy left it: readable only.
static int shareJournalFolderWith(JournalGrant grant)
{
    static const char TAIL[] = "\\" JOURNAL_DEFAULT_FOLDER "\\" JOURNAL_DEFAULT_NAME;
    char root[MAX_PATH + 1], folder[MAX_PATH + 1];
    defaultJournalPath(root, sizeof root);
    size_t length = strlen(root);
    if (length < sizeof TAIL || _stricmp(root + length - (sizeof TAIL - 1), TAIL) != 0) {
        showError(MB_ICONWARNING, "Error", "Can't create directory %s: %s", root,
                  systemErrorText(ERROR_FILENAME_EXCED_RANGE));
        return -1;
    }
    root[length - (sizeof TAIL - 1)] = 0;
    // Each step of JOURNAL_DEFAULT_FOLDER in turn; one that is there is fine.
    const char *step = JOURNAL_DEFAULT_FOLDER;
    for (;;) {
        const char *separator = strchr(step, '\\');
        size_t stepEnd = separator ? (size_t)(separator - JOURNAL_DEFAULT_FOLDER)
                                   : strlen(JOURNAL_DEFAULT_FOLDER);
        snprintf(folder, sizeof folder, "%s\\%.*s", root, (int)stepEnd, JOURNAL_DEFAULT_FOLDER);
        if (!CreateDirectoryA(folder, NULL) && GetLastError() != ERROR_ALREADY_EXISTS) {
            showError(MB_ICONWARNING, "Error", "Can't create directory %s: %s", folder,
                      systemErrorText(GetLastError()));
            return -1;
        }
        if (!separator)
            break;
        step = separator + 1;
    }
    if (grant(root, JOURNAL_DEFAULT_FOLDER) == 0)
        return 0;
    showError(MB_ICONWARNING, "Error", "Can't let the users write to directory %s: %s", folder,
              systemErrorText(GetLastError()));
    return -1;
}

int shareJournalFolder()
{
    return shareJournalFolderWith(grantUsersJournalAccess);
}

int shareJournalFolderWithService()
{
    return shareJournalFolderWith(grantServiceJournalAccess);
}
