// The silent installation and removal: what a deployment tool runs on many
// machines at once, with nobody to answer a box. The installer's own steps
// do the work; their boxes become lines on the standard error stream, and a
// failure is also told to the Event Log, where a deployment is watched from.
#include "app/silentsetup.h"
#include "app/installer.h"
#include "app/installkeys.h"
#include "app/monitor.h"
#include "app/servicetable.h"
#include "app/winservice.h"
#include "base/modal.h"
#include "base/settings.h"
#include "outputs/records.h"
#include "outputs/winevents.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define TOKEN_SIZE 1024
// How long a monitor or a service being replaced gets to end, so that its
// file can be overwritten or deleted.
#define END_WAIT_MS 30000


struct SilentChoices {
    int install, remove;
    int service;
    // Run by the Windows Installer package, which owns the file and the
    // entry in the list of removable software.
    int package;
    int fake;    // -1: as stored (a new installation: off)
    int persona; // -1: as stored (a new installation: classic)
    int servicesGiven;
    int wanted[SERVICE_COUNT];
    int folderGiven;
    char folder[INSTALL_PATH_SIZE];
};

static HANDLE errorStream = INVALID_HANDLE_VALUE;
static int errorStreamLooked;
// What was told, for the one Event Log entry of a failed run.
static char told[2048];

// The standard error stream this program was given; a program of the GUI
// subsystem started from a console without a redirection has none, and
// writes to the console of the process that started it instead.
static HANDLE standardError()
{
    if (errorStreamLooked)
        return errorStream;
    errorStreamLooked = 1;
    HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    if (handle && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN) {
        errorStream = handle;
    } else if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        errorStream = CreateFileA("CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  NULL, OPEN_EXISTING, 0, NULL);
    }
    return errorStream;
}

// One line on the standard error stream, line breaks inside the text made
// blanks; kept for the Event Log too.
static void tell(const char *text)
{
    char line[1024];
    size_t n = 0;
    int blank = 0;
    for (const char *p = text; *p && n < sizeof line - 3; p++) {
        if (*p == '\r' || *p == '\n') {
            blank = 1;
            continue;
        }
        if (blank && n > 0)
            line[n++] = ' ';
        blank = 0;
        line[n++] = *p;
    }
    line[n] = 0;
    size_t toldLength = strlen(told);
    snprintf(told + toldLength, sizeof told - toldLength, "%s%s", toldLength ? "; " : "", line);
    line[n++] = '\r';
    line[n++] = '\n';
    HANDLE stream = standardError();
    DWORD written;
    if (stream != INVALID_HANDLE_VALUE)
        WriteFile(stream, line, (DWORD)n, &written, NULL);
}

// tell with a format of up to two texts.
static void tellf(const char *format, const char *a, const char *b)
{
    char text[1024];
    snprintf(text, sizeof text, format, a, b);
    tell(text);
}

// Every box of the installer's steps comes here instead of to the screen.
static int tellInsteadOfBox(HWND owner, const char *text, const char *caption, UINT style)
{
    (void)owner;
    (void)caption;
    (void)style;
    tell(text);
    return IDOK;
}

// The failed run's one entry in the Application log: an error under the
// program's own source, with what was told as its line.
static void reportFailure(const char *what)
{
    char line[sizeof told + 64];
    snprintf(line, sizeof line, "Lurewatch %s failed: %s", what, told);
    reportNoticeLine(EVENTLOG_ERROR_TYPE, line);
}

// The next word of the command line, double quotes grouping blanks into it;
// 0 at the end, -1 when the word does not fit.
static int nextToken(const char **cursor, char *out, size_t size)
{
    const char *p = *cursor;
    while (*p == ' ' || *p == '\t')
        p++;
    if (!*p)
        return 0;
    size_t n = 0;
    int quoted = 0;
    for (; *p && (quoted || (*p != ' ' && *p != '\t')); p++) {
        if (*p == '"') {
            quoted = !quoted;
            continue;
        }
        if (n + 1 >= size)
            return -1;
        out[n++] = *p;
    }
    out[n] = 0;
    *cursor = p;
    return 1;
}

// Whether the word is -name or /name, in any case.
static int isSwitch(const char *token, const char *name)
{
    // Windows programs take /name as well as -name.
    return (token[0] == '-' || token[0] == '/') && _stricmp(token + 1, name) == 0;
}

int isSilentSetup(const char *arguments)
{
    char token[TOKEN_SIZE];
    const char *cursor = arguments ? arguments : "";
    int found;
    while ((found = nextToken(&cursor, token, sizeof token)) != 0) {
        if (found > 0 && (isSwitch(token, "install") || isSwitch(token, "deinstall")))
            return 1;
        if (found < 0)
            break;
    }
    return 0;
}

// Each listed name switches its service on, every other one off.
static int parseServices(const char *list, SilentChoices *choices)
{
    choices->servicesGiven = 1;
    memset(choices->wanted, 0, sizeof choices->wanted);
    const char *p = list;
    while (*p) {
        while (*p == ' ' || *p == ',')
            p++;
        const char *end = p;
        while (*end && *end != ',')
            end++;
        size_t length = (size_t)(end - p);
        while (length > 0 && p[length - 1] == ' ')
            length--;
        if (length == 0)
            break;
        int row = -1;
        for (int i = 0; i < SERVICE_COUNT; i++) {
            if (strlen(serviceTable[i].name) == length &&
                _strnicmp(serviceTable[i].name, p, length) == 0)
                row = i;
        }
        if (row < 0) {
            char name[TOKEN_SIZE], known[512];
            snprintf(name, sizeof name, "%.*s", (int)length, p);
            known[0] = 0;
            for (int i = 0; i < SERVICE_COUNT; i++) {
                size_t used = strlen(known);
                snprintf(known + used, sizeof known - used, "%s%s", i ? ", " : "",
                         serviceTable[i].name);
            }
            tellf("Unknown service: %s (the services are %s)", name, known);
            return -1;
        }
        choices->wanted[row] = 1;
        p = end;
    }
    return 0;
}

// The words after -install or -deinstall; 0, or -1 after telling what was
// not understood.
static int parseChoices(const char *arguments, SilentChoices *choices)
{
    memset(choices, 0, sizeof *choices);
    choices->fake = choices->persona = -1;
    char token[TOKEN_SIZE], value[TOKEN_SIZE];
    const char *cursor = arguments;
    int found;
    while ((found = nextToken(&cursor, token, sizeof token)) != 0) {
        if (found < 0) {
            tell("A word of the command line is too long");
            return -1;
        }
        // The switches that stand alone, each setting its flag.
        int *const FLAGS[] = {&choices->install, &choices->remove, &choices->service,
                              &choices->package};
        static const char *const FLAG_NAMES[] = {"install", "deinstall", "service", "msi"};
        int flag = -1;
        for (int i = 0; i < 4; i++) {
            if (isSwitch(token, FLAG_NAMES[i]))
                flag = i;
        }
        if (flag >= 0) {
            *FLAGS[flag] = 1;
            continue;
        }
        int takesValue = isSwitch(token, "dir") || isSwitch(token, "fake") ||
                         isSwitch(token, "persona") || isSwitch(token, "services");
        if (!takesValue) {
            tellf("Unknown switch: %s%s", token, "");
            return -1;
        }
        if (nextToken(&cursor, value, sizeof value) <= 0) {
            tellf("%s needs a value%s", token, "");
            return -1;
        }
        if (isSwitch(token, "dir")) {
            if (!value[0] || strlen(value) + strlen(TARGET_NAME) >= INSTALL_PATH_SIZE) {
                tellf("-dir needs a folder, and a shorter one than %s%s", value, "");
                return -1;
            }
            // The Windows Installer names folders with a backslash at the end.
            size_t length = strlen(value);
            while (length > 3 && value[length - 1] == '\\')
                value[--length] = 0;
            strcpy(choices->folder, value);
            choices->folderGiven = 1;
        } else if (isSwitch(token, "fake")) {
            if (_stricmp(value, "on") && _stricmp(value, "off")) {
                tellf("-fake takes on or off, not %s%s", value, "");
                return -1;
            }
            choices->fake = _stricmp(value, "on") == 0;
        } else if (isSwitch(token, "persona")) {
            if (_stricmp(value, "windows") && _stricmp(value, "classic")) {
                tellf("-persona takes windows or classic, not %s%s", value, "");
                return -1;
            }
            choices->persona = parsePersona(value);
        } else if (parseServices(value, choices) < 0) {
            return -1;
        }
    }
    if (choices->install && choices->remove) {
        tell("-install and -deinstall exclude each other");
        return -1;
    }
    if (choices->remove && (choices->service || choices->folderGiven || choices->fake >= 0 ||
                            choices->persona >= 0 || choices->servicesGiven)) {
        tell("-deinstall takes no other switch");
        return -1;
    }
    return 0;
}

// Waits for a process to end (one that does not in time is left to tell
// its own story: the copy over its file fails and says so).
static void waitForProcess(DWORD processId)
{
    HANDLE process = processId ? OpenProcess(SYNCHRONIZE, FALSE, processId) : NULL;
    if (!process)
        return;
    WaitForSingleObject(process, END_WAIT_MS);
    CloseHandle(process);
}

// A monitor at the desktop holds the installed file open; it is closed
// before its file is replaced or removed, as -r and -u close it.
static void closeRunningMonitor()
{
    HWND monitor = FindWindowA(MESSAGE_WINDOW_CLASS, NULL);
    if (!monitor)
        return;
    DWORD processId = 0;
    GetWindowThreadProcessId(monitor, &processId);
    if (!closeMonitorWindow(monitor)) {
        tellf("Can't close the running Lurewatch: %s%s", systemErrorText(GetLastError()), "");
        return;
    }
    waitForProcess(processId);
}

// tellf with the item and the system's words for the last error.
static void tellSystem(const char *format, const char *item)
{
    tellf(format, item, systemErrorText(GetLastError()));
}

// Stops the service before its file is replaced; 0 once it is stopped or
// when there is none, -1 after telling.
static int stopServiceIfAny()
{
    SC_HANDLE manager = OpenSCManagerA(NULL, NULL, SC_MANAGER_CONNECT);
    if (!manager) {
        tellSystem("Can't open the service manager%s: %s", "");
        return -1;
    }
    int result = 0;
    SC_HANDLE service =
        OpenServiceA(manager, LW_SERVICE_NAME, SERVICE_STOP | SERVICE_QUERY_STATUS);
    SERVICE_STATUS status;
    if (!service) {
        if (GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST) {
            tellSystem("Can't open service %s: %s", LW_SERVICE_NAME);
            result = -1;
        }
    } else if (!QueryServiceStatus(service, &status)) {
        tellSystem("Can't ask service %s how it is: %s", LW_SERVICE_NAME);
        result = -1;
    } else if (status.dwCurrentState != SERVICE_STOPPED) {
        if (status.dwCurrentState != SERVICE_STOP_PENDING &&
            !ControlService(service, SERVICE_CONTROL_STOP, &status) &&
            GetLastError() != ERROR_SERVICE_NOT_ACTIVE) {
            tellSystem("Can't stop service %s: %s", LW_SERVICE_NAME);
            result = -1;
        }
        DWORD start = GetTickCount();
        while (result == 0 && QueryServiceStatus(service, &status) &&
               status.dwCurrentState != SERVICE_STOPPED) {
            if (GetTickCount() - start > END_WAIT_MS) {
                tellf("Can't stop service %s: %s", LW_SERVICE_NAME,
                      "it did not stop within 30 seconds");
                result = -1;
            }
            Sleep(100);
        }
    }
    if (service)
        CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return result;
}

// The service goes if there is one; 0 also when there was none, -1 after
// telling.
static int removeServiceIfAny()
{
    if (removeService() == 0)
        return 0;
    tellSystem("Can't remove service %s: %s", LW_SERVICE_NAME);
    return -1;
}

// Registers the service for the installed file in installPath (or points
// the one there is at it) and starts it; 0, or -1 after telling.
static int installService()
{
    if (registerService(installPath) < 0) {
        tellSystem("Can't register service %s: %s", LW_SERVICE_NAME);
        return -1;
    }
    SC_HANDLE manager = OpenSCManagerA(NULL, NULL, SC_MANAGER_CONNECT);
    SC_HANDLE service = manager ? OpenServiceA(manager, LW_SERVICE_NAME, SERVICE_START) : NULL;
    int result = 0;
    if (!service ||
        (!StartServiceA(service, 0, NULL) && GetLastError() != ERROR_SERVICE_ALREADY_RUNNING)) {
        tellSystem("Can't start service %s: %s", LW_SERVICE_NAME);
        result = -1;
    }
    if (service)
        CloseServiceHandle(service);
    if (manager)
        CloseServiceHandle(manager);
    return result;
}

// Deletes the log-on entry; 0 also when there was none.
static int removeRunEntry()
{
    HKEY key = openKeyPath(HKEY_LOCAL_MACHINE, KEY_ACCESS_WRITE, RUN_KEY, NULL);
    if (!key) {
        tellSystem(CANT_OPEN_KEY, RUN_KEY);
        return -1;
    }
    LONG rc = RegDeleteValueA(key, RUN_VALUE_NAME);
    RegCloseKey(key);
    if (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND)
        return 0;
    SetLastError((DWORD)rc);
    tellSystem("Can't delete value: HKEY_LOCAL_MACHINE\\%s\\" RUN_VALUE_NAME ": %s", RUN_KEY);
    return -1;
}

// The settings the command line names, over the first ones.
static int writeChoices(const SilentChoices *choices)
{
    HKEY key = openKeyPath(HKEY_LOCAL_MACHINE, KEY_ACCESS_WRITE | KEY_ACCESS_CREATE, PRODUCT_KEY,
                           NULL);
    if (!key) {
        tellSystem(CANT_CREATE_KEY, PRODUCT_KEY);
        return -1;
    }
    int ok = 1;
    if (choices->fake >= 0)
        ok &= writeDwordValue(key, "quiet", choices->fake ? 0 : 1);
    if (choices->persona >= 0)
        ok &= writeStringValue(key, PERSONA_VALUE, personaName(choices->persona));
    for (int i = 0; choices->servicesGiven && i < SERVICE_COUNT; i++)
        ok &= writeDwordValue(key, serviceTable[i].name, (DWORD)choices->wanted[i]);
    if (!ok)
        tellSystem(CANT_WRITE_KEY, PRODUCT_KEY);
    RegCloseKey(key);
    return ok ? 0 : -1;
}

// Under the package the entry only marks the installation for the
// program's own start: the list of removable software shows the package's
// entry instead, which removes the package's files too.
static int hideUninstallEntry()
{
    HKEY key = openKeyPath(HKEY_LOCAL_MACHINE, KEY_ACCESS_WRITE, UNINSTALL_KEY, NULL);
    int ok = key && writeDwordValue(key, "SystemComponent", 1);
    if (!ok)
        tellSystem(CANT_WRITE_KEY, UNINSTALL_KEY);
    if (key)
        RegCloseKey(key);
    return ok ? 0 : -1;
}

// The installation without a person: the program file, the mode's entry
// (the run at sign-in, or the service, registered and started last), the
// settings and the uninstall entry. One failed step does not stop the
// others unless they need it; 0 or -1.
static int silentInstall(const SilentChoices *choices)
{
    int status = 0;
    if (choices->folderGiven) {
        strcpy(installPath, choices->folder);
    } else {
        if (!GetWindowsDirectoryA(installPath, INSTALL_PATH_SIZE)) {
            tellSystem("Can't find windows directory%s: %s", "");
            return -1;
        }
        installPath[3] = 0;
        strcat(installPath, DEFAULT_FOLDER_TAIL);
    }

    // Whatever runs the file now lets go of it first.
    closeRunningMonitor();
    if (stopServiceIfAny() < 0)
        return -1;
    if (installProgramFile() < 0)
        return -1;
    char quoted[INSTALL_PATH_SIZE + 2];
    snprintf(quoted, sizeof quoted, "\"%s\"", installPath);

    // One mode at a time: the other mode's entry from an earlier
    // installation goes.
    if (choices->service) {
        if (removeRunEntry() < 0)
            status = -1;
    } else {
        if (removeServiceIfAny() < 0)
            status = -1;
        if (writeRunEntry(quoted) < 0)
            status = -1;
    }

    if (writeSettingsAndShares(1) < 0)
        status = -1;
    if (writeChoices(choices) < 0)
        status = -1;

    // What deployment tools read of an entry: the command that removes the
    // program without a person, its version, maker and folder.
    char quiet[INSTALL_PATH_SIZE + 16], folder[INSTALL_PATH_SIZE];
    snprintf(quiet, sizeof quiet, "%s -deinstall", quoted);
    snprintf(folder, sizeof folder, "%s", installPath);
    char *lastSeparator = strrchr(folder, '\\');
    if (lastSeparator)
        *lastSeparator = 0;
    static const char *const NAMES[] = {"QuietUninstallString", "DisplayVersion", "Publisher",
                                        "InstallLocation"};
    const char *const texts[] = {quiet, PROGRAM_VERSION, "Quillmere, Inc.", folder};
    UninstallExtra extra = {4, NAMES, texts};
    // -u knows nothing of a service: the list's Uninstall of a service-mode
    // installation takes the silent removal, which does.
    int entry = writeUninstallEntry(quoted, choices->service ? "-deinstall" : "-u", &extra);
    if (entry < -1)
        return -1;
    if (entry < 0 || (choices->package && hideUninstallEntry() < 0))
        status = -1;

    // Started last: it reads the settings and finds the installation whole.
    if (choices->service && installService() < 0)
        status = -1;
    return status;
}

// The installed file the uninstall entry names, quoted, before " -u"; empty
// when there is no entry.
static void installedFile(char *out, size_t size)
{
    out[0] = 0;
    HKEY key = openKeyPath(HKEY_LOCAL_MACHINE, KEY_ACCESS_READ, UNINSTALL_KEY, NULL);
    if (!key)
        return;
    char *command = readStringValue(key, "UninstallString");
    RegCloseKey(key);
    if (!command)
        return;
    if (command[0] == '"') {
        const char *end = strchr(command + 1, '"');
        if (end && (size_t)(end - command - 1) < size)
            snprintf(out, size, "%.*s", (int)(end - command - 1), command + 1);
    }
    free(command);
}

// A key below HKEY_LOCAL_MACHINE goes; one that is not there is no failure.
static int deleteKeyIfAny(const char *path)
{
    LONG rc = RegDeleteKeyA(HKEY_LOCAL_MACHINE, path);
    if (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND)
        return 0;
    SetLastError((DWORD)rc);
    tellSystem(CANT_DELETE_KEY, path);
    return -1;
}

// The maker's key goes when nothing else is left in it.
static int removeMakerKeyIfEmpty()
{
    HKEY key = openKeyPath(HKEY_LOCAL_MACHINE, KEY_ACCESS_READ, MAKER_KEY, NULL);
    if (!key)
        return 0;
    DWORD subkeys = 1, values = 1;
    LONG rc = RegQueryInfoKeyA(key, NULL, NULL, NULL, &subkeys, NULL, NULL, &values, NULL, NULL,
                               NULL, NULL);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || subkeys || values)
        return 0;
    return deleteKeyIfAny(MAKER_KEY);
}

// The installed file and its folder, when that is empty then; a file that
// is this very program goes at the next restart, since it cannot delete
// itself while it runs.
static int removeInstalledFile(const char *file)
{
    char own[MAX_PATH + 1];
    DWORD ownLength = GetModuleFileNameA(NULL, own, sizeof own);
    if (ownLength > 0 && ownLength < sizeof own && _stricmp(own, file) == 0) {
        if (!MoveFileExA(file, NULL, MOVEFILE_DELAY_UNTIL_REBOOT)) {
            tellSystem("Can't remove %s: %s", file);
            return -1;
        }
        return 0;
    }
    if (!DeleteFileA(file) && GetLastError() != ERROR_FILE_NOT_FOUND &&
        GetLastError() != ERROR_PATH_NOT_FOUND) {
        tellSystem("Can't remove %s: %s", file);
        return -1;
    }
    char folder[MAX_PATH + 1];
    snprintf(folder, sizeof folder, "%s", file);
    char *separator = strrchr(folder, '\\');
    // Only an empty folder goes: another file there stays, and so does the
    // folder. Of the default folder, the maker's folder above it goes too
    // when it is empty then.
    static const char MAKER_FOLDER[] = "\\QMR";
    if (separator && separator - folder > 3) {
        *separator = 0;
        if (RemoveDirectoryA(folder) && (separator = strrchr(folder, '\\')) != NULL) {
            *separator = 0;
            size_t length = strlen(folder);
            if (length > sizeof MAKER_FOLDER &&
                _stricmp(folder + length - (sizeof MAKER_FOLDER - 1), MAKER_FOLDER) == 0)
                RemoveDirectoryA(folder);
        }
    }
    return 0;
}

// The removal without a person: everything the installation made, the
// program file too unless a package owns it; each step tried, 0 or -1.
static int silentRemove(const SilentChoices *choices)
{
    int status = 0;
    char file[INSTALL_PATH_SIZE];
    installedFile(file, sizeof file);

    closeRunningMonitor();
    if (removeServiceIfAny() < 0)
        status = -1;
    if (removeRunEntry() < 0)
        status = -1;
    if (deleteKeyIfAny(PRODUCT_KEY) < 0)
        status = -1;
    if (removeEventSource() < 0)
        status = -1;
    if (deleteKeyIfAny(UNINSTALL_KEY) < 0)
        status = -1;
    if (removeMakerKeyIfEmpty() < 0)
        status = -1;
    if (!choices->package && file[0] && removeInstalledFile(file) < 0)
        status = -1;
    return status;
}

int silentSetup(const char *arguments)
{
    setMessageBoxHook(tellInsteadOfBox);
    SilentChoices choices;
    if (parseChoices(arguments ? arguments : "", &choices) < 0) {
        tell("Nothing was changed. The switches: -install [-service] [-dir FOLDER] "
             "[-fake on|off] [-persona windows|classic] [-services NAME,NAME,...]; -deinstall");
        reportFailure(choices.remove && !choices.install ? "silent removal" : "silent installation");
        return SILENT_USAGE;
    }
    const char *what = choices.install ? "silent installation" : "silent removal";
    int status = choices.install ? silentInstall(&choices) : silentRemove(&choices);
    if (status == 0)
        return SILENT_DONE;
    tell(choices.install ? "Install failed" : "Uninstall failed");
    reportFailure(what);
    return SILENT_FAILED;
}
