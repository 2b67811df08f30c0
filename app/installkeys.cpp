// The registry entries an installation makes beyond its own settings: the
// Event Log source that names the installed program as its message file,
// and the right of the users at the desktop to change the settings' values.
#include "app/install.h"
#include "base/errors.h"
#include "base/keyaccess.h"
#include "base/settings.h"

// Every kind of entry the Application log takes: error, warning, information.
#define EVENT_TYPES_SUPPORTED                                                                      \
    (EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE)

#define CANT_CREATE_KEY "Can't create registry key: HKEY_LOCAL_MACHINE\\%s: %s"
#define CANT_WRITE_KEY "Can't write to registry key: HKEY_LOCAL_MACHINE\\%s: %s"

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
    showError(MB_ICONWARNING, "Error", "Can't delete registry key: HKEY_LOCAL_MACHINE\\%s: %s",
              EVENT_SOURCE_KEY, "Access Denied");
    return -1;
}

int shareSettingsKey()
{
    DWORD error = grantUsersSettingsAccess(PRODUCT_KEY);
    if (error == ERROR_SUCCESS)
        return 0;
    showError(MB_ICONWARNING, "Error",
              "Can't let the users change registry key: HKEY_LOCAL_MACHINE\\%s: %s", PRODUCT_KEY,
              systemErrorText(error));
    return -1;
}
