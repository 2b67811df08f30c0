// The removal (-u): asks first, ends a running copy, then takes out the
// registry entries the installation made.

#include "app/uninstaller.h"
#include "app/installkeys.h"
#include "app/monitor.h"
#include "base/modal.h"
#include "base/settings.h"

// The entry that starts the monitor at log-on; -1 when it stays.
static int removeRunValue()
{
    HKEY key = openKeyPath(HKEY_LOCAL_MACHINE, KEY_ACCESS_WRITE, RUN_KEY, NULL);
    if (!key) {
        showError(MB_ICONWARNING, "Error", "Can't open registry key: %s: %s", RUN_KEY,
                  systemErrorText(GetLastError()));
        return -1;
    }
    int status = 0;
    if (RegDeleteValueA(key, RUN_VALUE_NAME) != ERROR_SUCCESS) {
        showError(MB_ICONWARNING, "Error",
                  "Can't delete value: HKEY_LOCAL_MACHINE\\%s\\" RUN_VALUE_NAME ": %s", RUN_KEY,
                  ACCESS_DENIED_TEXT);
        status = -1;
    }
    RegCloseKey(key);
    return status;
}

// The product's settings key and its uninstall entry, each tried even when
// the other fails; -1 when either stays.
static int removeOwnKeys()
{
    static const char *const OWN_KEYS[] = {PRODUCT_KEY, UNINSTALL_KEY};
    int status = 0;
    for (const char *path : OWN_KEYS) {
        if (RegDeleteKeyA(HKEY_LOCAL_MACHINE, path) != ERROR_SUCCESS) {
            showError(MB_ICONWARNING, "Error", CANT_DELETE_KEY, path, ACCESS_DENIED_TEXT);
            status = -1;
        }
    }
    return status;
}

// The maker's key may hold other products of the same maker: it goes only
// when nothing at all is left in it. When its contents cannot be read it
// stays too, rather than take another product's values with it. -1 when it
// could not be opened, read or deleted; an emptiness kept is no failure.
static int removeMakerKey()
{
    HKEY key = openKeyPath(HKEY_LOCAL_MACHINE, KEY_ACCESS_READ | KEY_ACCESS_WRITE, MAKER_KEY, NULL);
    if (!key) {
        showError(MB_ICONWARNING, "Error", "Can't open registry key: %s: %s", MAKER_KEY,
                  ACCESS_DENIED_TEXT);
        return -1;
    }
    int status = 0;
    DWORD subkeys = 0, values = 0;
    int known = RegQueryInfoKeyA(key, NULL, NULL, NULL, &subkeys, NULL, NULL, &values, NULL, NULL,
                                 NULL, NULL) == ERROR_SUCCESS;
    if (!known) {
        showError(MB_ICONWARNING, "Error", "Can't read registry key %s: %s", MAKER_KEY,
                  ACCESS_DENIED_TEXT);
        status = -1;
    }
    RegCloseKey(key);
    if (known && subkeys == 0 && values == 0 &&
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, MAKER_KEY) != ERROR_SUCCESS) {
        showError(MB_ICONWARNING, "Error", "Can't delete registry key %s: %s", MAKER_KEY,
                  ACCESS_DENIED_TEXT);
        status = -1;
    }
    return status;
}

// The closing box: where the executable is, and whether the settings went.
static void showSummary(int status)
{
    if (status == 0)
        showError(MB_OK, "Uninstall",
                  "Lurewatch has removed system settings created\r\nduring installation.  You will "
                  "now need to manually remove\r\nthe executable:\r\n\r\n%s",
                  installPath);
    else
        showError(
            MB_OK, "Uninstall",
            "Lurewatch was unable to remove settings created\r\nduring installation. You will "
            "now need to manually remove\r\nthe executable:\r\n\r\n%s",
            installPath);
}

// One failure never stops the removal of the other items; each is reported
// and the summary tells which way it went.
int uninstaller()
{
    if (lwMessageBox(NULL, "This will uninstall Lurewatch. Do you want to continue?", "Uninstall",
                     MB_YESNO) == IDNO)
        return 1;
    int status = 0;

    if (!GetModuleFileNameA(NULL, installPath, INSTALL_PATH_SIZE)) {
        showError(MB_ICONWARNING, "Error", "Don't even know my own name: %s",
                  systemErrorText(GetLastError()));
        status = -1;
    }
    installPath[INSTALL_PATH_SIZE - 1] = 0; // a cut path is not terminated everywhere

    // The running monitor shuts down in its own process; it is not waited for.
    HWND monitor = FindWindowA(MESSAGE_WINDOW_CLASS, NULL);
    if (monitor && !closeMonitorWindow(monitor))
        showError(MB_ICONWARNING, "Error", "Can't kill running process: %s",
                  systemErrorText(GetLastError()));

    if (removeRunValue() < 0)
        status = -1;
    if (removeOwnKeys() < 0)
        status = -1;
    if (removeEventSource() < 0)
        status = -1;
    if (removeMakerKey() < 0)
        status = -1;

    showSummary(status);
    return status;
}
