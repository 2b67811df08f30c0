// The Install dialog and its questions: the folder, the copy of the program,
// the start at log-on and the settings a fresh installation begins with.

#include "app/installer.h"
#include "app/installkeys.h"
#include "app/monitor.h"
#include "base/modal.h"
#include "base/settings.h"
#include "resources/resource.h"

#include <shlobj.h>
#include <stdio.h>
#include <string.h>

#define OWN_PATH_SIZE 260
// A quoted target path with " -u" behind it.
#define COMMAND_SIZE (INSTALL_PATH_SIZE + 8)

// What a fresh installation stores, in the order it is written. POP3 and
// IMAP2 are left out: missing values read as 0, so they start switched off.
static const struct {
    const char *name;
    DWORD value;
} DEFAULT_SETTINGS[] = {
    {"quiet", 1}, {"Back Orifice", 1}, {"FTP", 0}, {"Telnet", 0}, {"SMTP", 0}, {"HTTP", 0},
};

static char ownPath[OWN_PATH_SIZE];
static HWND folderEdit;

// Opens the folder browser at the folder typed so far.
static int CALLBACK browseFolderCallback(HWND window, UINT message, LPARAM parameter, LPARAM data)
{
    (void)parameter;
    (void)data;
    if (message == BFFM_INITIALIZED)
        SendMessageA(window, BFFM_SETSELECTIONA, 1, (LPARAM)installPath);
    return 0;
}

// The chosen folder lands in installPath; a cancelled browser leaves it as
// it was.
static int browseForFolder()
{
    IMalloc *allocator;
    if (SHGetMalloc(&allocator) != S_OK)
        return 0;
    HRESULT com = CoInitialize(NULL); // the shell's browser wants COM on this thread
    BROWSEINFOA info;
    memset(&info, 0, sizeof info);
    info.ulFlags = BIF_RETURNONLYFSDIRS;
    info.lpfn = browseFolderCallback;
    LPITEMIDLIST item = SHBrowseForFolderA(&info);
    int result = 0;
    if (item) {
        if (!SHGetPathFromIDListA(item, installPath))
            result = -1;
        allocator->Free(item);
    }
    allocator->Release();
    if (SUCCEEDED(com))
        CoUninitialize();
    return result;
}

// The folder dialog: OK takes the typed folder into installPath, Cancel ends
// the program before anything is written, Browse fills the field.
static INT_PTR CALLBACK installDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    (void)lParam;
    if (message == WM_INITDIALOG) {
        folderEdit = GetDlgItem(window, IDC_INSTALL_FOLDER);
        SendMessageA(folderEdit, WM_SETTEXT, 0, (LPARAM)installPath);
        HANDLE logo = LoadImageA(appInstance, MAKEINTRESOURCEA(IDI_QMR_LOGO), IMAGE_ICON, 71, 28,
                                 LR_DEFAULTCOLOR);
        SendMessageA(GetDlgItem(window, IDC_LOGO), STM_SETIMAGE, IMAGE_ICON, (LPARAM)logo);
        return 1;
    }
    if (message != WM_COMMAND)
        return 0;
    switch (LOWORD(wParam)) {
    case IDOK:
        SendMessageA(folderEdit, WM_GETTEXT, INSTALL_PATH_SIZE, (LPARAM)installPath);
        EndDialog(window, 0);
        return 1;
    case IDCANCEL:
        // Nothing has been written yet; nothing is shown.
        endProgram(1);
    case IDC_INSTALL_BROWSE:
        browseForFolder();
        SendMessageA(folderEdit, WM_SETTEXT, 0, (LPARAM)installPath);
        return 1;
    }
    return 0;
}

// Whether the path begins with a drive letter and its root ("C:\").
static int hasDriveRoot(const char *path)
{
    return ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
           path[1] == ':' && path[2] == '\\';
}

// The log-on entry and the uninstall command name the installed file, and
// the system runs them from a folder of its own: a folder typed without a
// drive root is taken as the full path it means now.
static void makeFolderAbsolute()
{
    if (hasDriveRoot(installPath) || !installPath[0])
        return;
    char full[INSTALL_PATH_SIZE];
    DWORD length = GetFullPathNameA(installPath, sizeof full, full, NULL);
    if (length > 0 && length < sizeof full)
        strcpy(installPath, full);
}

// Creates the folder in installPath one component at a time, below the
// drive root (which is never created). Folders that exist already are fine.
static int createFolder()
{
    size_t length = strlen(installPath);
    char *p = installPath + (length < 3 ? length : 3);
    while (*p == '\\')
        p++;
    if (length >= 3 && !*p)
        return 0; // the drive root itself
    for (;;) {
        char *separator = strchr(p, '\\');
        if (separator)
            *separator = 0;
        if (!CreateDirectoryA(installPath, NULL)) {
            DWORD error = GetLastError();
            if (error != ERROR_ALREADY_EXISTS) {
                showError(MB_ICONWARNING, "Error", "Can't create directory %s: %s", installPath,
                          systemErrorText(error));
                if (separator)
                    *separator = '\\';
                return -1;
            }
        }
        if (!separator)
            return 0;
        *separator = '\\';
        p = separator + 1;
        while (*p == '\\')
            p++;
    }
}

// A registry key the installation could not make or write: the format names
// the path, then the system's words.
static void reportKeyFailure(const char *format, const char *path)
{
    showError(MB_ICONWARNING, "Error", format, path, systemErrorText(GetLastError()));
}

// A key that did not open still gets its writes tried, which fail and are
// reported one by one.
int writeDefaultSettings(int keepExisting)
{
    int status = 0;
    HKEY key = openKeyPath(HKEY_LOCAL_MACHINE,
                           KEY_ACCESS_WRITE | KEY_ACCESS_CREATE | (keepExisting ? KEY_ACCESS_READ : 0),
                           PRODUCT_KEY, NULL);
    if (!key) {
        reportKeyFailure(CANT_CREATE_KEY, PRODUCT_KEY);
        status = -1;
    }
    for (size_t i = 0; i < sizeof DEFAULT_SETTINGS / sizeof DEFAULT_SETTINGS[0]; i++) {
        if (keepExisting && key &&
            RegQueryValueExA(key, DEFAULT_SETTINGS[i].name, NULL, NULL, NULL, NULL) ==
                ERROR_SUCCESS)
            continue;
        if (!writeDwordValue(key, DEFAULT_SETTINGS[i].name, DEFAULT_SETTINGS[i].value)) {
            reportKeyFailure(CANT_WRITE_KEY, PRODUCT_KEY);
            status = -1;
        }
    }
    if (key)
        RegCloseKey(key);
    return status;
}

// "Start now": runs the copy just installed as a process of its own; 0, or
// -1 after its box.
static int startInstalledCopy(const char *target)
{
    char commandLine[COMMAND_SIZE];
    snprintf(commandLine, sizeof commandLine, "\"%s\"", target);
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (!CreateProcessA(NULL, commandLine, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) {
        showError(MB_ICONWARNING, "Error", "Can't create process: %s",
                  systemErrorText(GetLastError()));
        return -1;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 0;
}

// Steps 4 to 7 of an installation: the program's own file copied into the
// folder that installPath holds, which then holds the target file's path.
int installProgramFile()
{
    // A path that fills the buffer has been cut and would name another file.
    DWORD ownLength = GetModuleFileNameA(NULL, ownPath, OWN_PATH_SIZE);
    if (ownLength == 0 || ownLength >= OWN_PATH_SIZE) {
        showError(MB_ICONWARNING, "Error", "Don't even know my own name: %s",
                  systemErrorText(ownLength ? ERROR_INSUFFICIENT_BUFFER : GetLastError()));
        return -1;
    }

    makeFolderAbsolute();
    if (createFolder() < 0)
        return -1;

    if (strlen(installPath) + strlen(TARGET_NAME) >= INSTALL_PATH_SIZE) {
        showError(MB_ICONWARNING, "Error", "Can't copy %s to %s%s: %s", ownPath, installPath,
                  TARGET_NAME, systemErrorText(ERROR_FILENAME_EXCED_RANGE));
        return -1;
    }
    strcat(installPath, TARGET_NAME);
    if (_stricmp(installPath, ownPath) != 0 && !CopyFileA(ownPath, installPath, FALSE)) {
        showError(MB_ICONWARNING, "Error", "Can't copy %s to %s: %s", ownPath, installPath,
                  systemErrorText(GetLastError()));
        return -1;
    }
    return 0;
}

int writeRunEntry(const char *quoted)
{
    int status = 0;
    HKEY key = openKeyPath(HKEY_LOCAL_MACHINE, KEY_ACCESS_WRITE, RUN_KEY, NULL);
    if (!key) {
        reportKeyFailure(CANT_OPEN_KEY, RUN_KEY);
        status = -1;
    }
    // The log-on entry was asked for: without it the installation is not
    // what was asked for.
    if (!writeStringValue(key, RUN_VALUE_NAME, quoted)) {
        reportKeyFailure(CANT_WRITE_KEY, RUN_KEY);
        status = -1;
    }
    if (key)
        RegCloseKey(key);
    return status;
}

int writeUninstallEntry(const char *quoted, const char *removal, const UninstallExtra *extra)
{
    HKEY key =
        openKeyPath(HKEY_LOCAL_MACHINE, KEY_ACCESS_WRITE | KEY_ACCESS_CREATE, UNINSTALL_KEY, NULL);
    if (!key) {
        reportKeyFailure(CANT_CREATE_KEY, UNINSTALL_KEY);
        return -2;
    }
    int status = 0;
    if (!writeStringValue(key, "DisplayName", "Lurewatch 1.0")) {
        reportKeyFailure(CANT_WRITE_KEY, UNINSTALL_KEY);
        status = -1;
    }
    char uninstallCommand[COMMAND_SIZE];
    snprintf(uninstallCommand, sizeof uninstallCommand, "%s %s", quoted, removal);
    if (!writeStringValue(key, "UninstallString", uninstallCommand)) {
        reportKeyFailure(CANT_WRITE_KEY, UNINSTALL_KEY);
        status = -1;
    }
    for (int i = 0; extra && i < extra->count; i++) {
        if (!writeStringValue(key, extra->names[i], extra->texts[i])) {
            reportKeyFailure(CANT_WRITE_KEY, UNINSTALL_KEY);
            status = -1;
        }
    }
    RegCloseKey(key);
    return status;
}

int writeSettingsAndShares(int keepExisting)
{
    int status = 0;
    if (writeDefaultSettings(keepExisting) < 0)
        status = -1;
    if (shareSettingsKey() < 0)
        status = -1;
    if (shareJournalFolder() < 0)
        status = -1;
    if (registerEventSource(installPath) < 0)
        status = -1;
    return status;
}

int installer()
{
    int status = 0;
    char quoted[COMMAND_SIZE];

    if (!GetWindowsDirectoryA(installPath, INSTALL_PATH_SIZE)) {
        showError(MB_ICONWARNING, "Error", "Can't find windows directory: %s",
                  systemErrorText(GetLastError()));
        return -1;
    }
    installPath[3] = 0;
    strcat(installPath, DEFAULT_FOLDER_TAIL);

    // Without the dialog the user has confirmed no folder: install nowhere.
    if (DialogBoxParamA(appInstance, MAKEINTRESOURCEA(IDD_INSTALL), NULL, installDialogProc, 0) ==
        -1) {
        showError(MB_ICONWARNING, "Error", "Can't create dialog box: %s",
                  systemErrorText(GetLastError()));
        return -1;
    }

    if (installProgramFile() < 0)
        return -1;
    snprintf(quoted, sizeof quoted, "\"%s\"", installPath);

    if (lwMessageBox(NULL,
                     "Do you want Lurewatch to start listening\r\nto the network every time you "
                     "start Windows?",
                     "Install", MB_ICONQUESTION | MB_YESNO) == IDYES &&
        writeRunEntry(quoted) < 0)
        status = -1;

    if (writeSettingsAndShares(0) < 0)
        status = -1;

    // The installed copy is asked for here but started only once the
    // uninstall entry exists: it takes that entry as the sign of an
    // installation, and without it would run this installer again.
    int startNow =
        lwMessageBox(NULL, "Do you want Lurewatch to start listening to the network now?",
                     "Install", MB_ICONQUESTION | MB_YESNO) == IDYES;

    int entry = writeUninstallEntry(quoted, "-u", NULL);
    if (entry < -1)
        return -1;
    if (entry < 0)
        status = -1;

    if (startNow && startInstalledCopy(installPath) < 0)
        status = -1;
    return status;
}
