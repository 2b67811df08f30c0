// Carries out the warnings window's menu commands and the tray menu's, each
// in a function of its own, and saves the list to a file.

#include "desktop/commands.h"
#include "base/errors.h"
#include "base/listener.h"
#include "base/modal.h"
#include "base/settings.h"
#include "desktop/help.h"
#include "desktop/outputsdialog.h"
#include "desktop/tray.h"
#include "desktop/warnings.h"
#include "outputs/records.h"
#include "resources/resource.h"

#include <commdlg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int viewerMode;

// The first-version layout of the save dialog's settings, without the
// fields added later, so that older and newer systems alike accept it.
#define SAVE_DIALOG_STRUCT_SIZE 76

// A warning box in front of the warnings window.
static void warnOwned(const char *text)
{
    lwMessageBox(warningsWindow, text, "Error", MB_ICONWARNING);
}

#define FIXED_BY_POLICY_FORMAT                                                                     \
    "%s is set by policy (HKEY_LOCAL_MACHINE\\" POLICY_KEY ") and cannot be changed here."

void refuseFixedSetting(HWND owner, const char *what)
{
    char text[512];
    snprintf(text, sizeof text, FIXED_BY_POLICY_FORMAT, what);
    lwMessageBox(owner, text, "QMR Lurewatch", MB_ICONWARNING);
}

// The policy's refusal, in front of the warnings window while it is there.
static void refuse(const char *what)
{
    refuseFixedSetting(IsWindow(warningsWindow) ? warningsWindow : NULL, what);
}

// All of the bytes into the file; a file that takes fewer than it was given
// has run out of room.
static int writeAll(HANDLE file, const char *data, DWORD size)
{
    DWORD written = 0;
    if (!WriteFile(file, data, size, &written, NULL))
        return 0;
    if (written != size) {
        SetLastError(ERROR_HANDLE_DISK_FULL);
        return 0;
    }
    return 1;
}

// One event line into the file, then "\r\n". A line the list cannot give
// is left out; the rest of the list is still written. 0 when the file does
// not take the line, with the last error telling why.
static int saveLine(HWND eventList, HANDLE file, int index)
{
    char line[LOG_LINE_SIZE];
    char *text = line;
    // Every line the event log writes fits the buffer; should something
    // longer ever reach the list it is written whole rather than overrun it.
    LRESULT length = SendMessageA(eventList, LB_GETTEXTLEN, index, 0);
    if (length == LB_ERR)
        return 1;
    if (length >= (LRESULT)sizeof line) {
        text = (char *)malloc((size_t)length + 1);
        if (!text)
            return 1;
    }
    int saved = 1;
    DWORD error = 0;
    LRESULT copied = SendMessageA(eventList, LB_GETTEXT, index, (LPARAM)text);
    if (copied != LB_ERR && copied <= length &&
        !(writeAll(file, text, (DWORD)copied) && writeAll(file, "\r\n", 2))) {
        error = GetLastError();
        saved = 0;
    }
    if (text != line)
        free(text);
    if (!saved)
        SetLastError(error);
    return saved;
}

int saveLogAs()
{
    return saveListAs(warningsList());
}

int saveListAs(HWND eventList)
{
    // Lines that arrive while the dialog is open are not saved: the count
    // taken now bounds what is written.
    LRESULT count = SendMessageA(eventList, LB_GETCOUNT, 0, 0);
    if (count == 0) {
        warnOwned("No data to save");
        return 0;
    }
    if (count == LB_ERR) {
        warnOwned("undefined error");
        return 0;
    }

    char fileName[MAX_PATH];
    fileName[0] = 0;
    OPENFILENAMEA dialog;
    memset(&dialog, 0, sizeof dialog);
    dialog.lStructSize = SAVE_DIALOG_STRUCT_SIZE;
    dialog.hwndOwner = warningsWindow;
    dialog.hInstance = appInstance;
    dialog.lpstrFile = fileName;
    dialog.nMaxFile = MAX_PATH;
    dialog.Flags = OFN_OVERWRITEPROMPT | OFN_CREATEPROMPT;
    dialog.lpstrDefExt = "txt";
    if (!GetSaveFileNameA(&dialog)) {
        warnOwned("No data saved");
        return 0;
    }

    HANDLE file =
        CreateFileA(fileName, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        showError(MB_ICONWARNING, "Error", "Can't open file: %s: %s", fileName,
                  systemErrorText(GetLastError()));
        return 0;
    }
    // A file cut short is no copy of the list: the first write that fails
    // ends the saving, and says so.
    for (int index = 0; index < (int)count; index++) {
        if (!saveLine(eventList, file, index)) {
            DWORD error = GetLastError();
            CloseHandle(file);
            showError(MB_ICONWARNING, "Error", "Can't write file %s: %s", fileName,
                      systemErrorText(error));
            return 0;
        }
    }
    CloseHandle(file);
    return 1;
}

// Run at Startup: adds or removes the program's entry in the Run key.
static void toggleRunAtStartup()
{
    runAtStartup = runAtStartup ? 0 : 1;
    // The flag and its check mark follow the user's choice even when the
    // registry refuses it below.
    HMENU options = optionsMenu();
    if (options)
        CheckMenuItem(options, IDM_RUN_AT_STARTUP, runAtStartup ? MF_CHECKED : MF_UNCHECKED);

    HKEY key = openKeyPath(HKEY_LOCAL_MACHINE, KEY_ACCESS_WRITE, RUN_KEY, NULL);
    if (!key) {
        showError(MB_ICONWARNING, "Error", "Can't write to registry key: %s: %s", RUN_KEY,
                  systemErrorText(GetLastError()));
        return;
    }
    if (runAtStartup) {
        // A path that fills the buffer may have been cut short; a log-on
        // entry naming some other file is worse than none.
        DWORD length = GetModuleFileNameA(NULL, installPath, INSTALL_PATH_SIZE);
        if (length == 0 || length >= INSTALL_PATH_SIZE) {
            RegCloseKey(key);
            return;
        }
        char quoted[INSTALL_PATH_SIZE + 2];
        snprintf(quoted, sizeof quoted, "\"%s\"", installPath);
        if (!writeStringValue(key, RUN_VALUE_NAME, quoted))
            showError(MB_ICONWARNING, "Error", "Can't create registry value: %s\\%s to %s: %s",
                      RUN_KEY, RUN_VALUE_NAME, installPath, systemErrorText(GetLastError()));
    } else {
        LONG rc = RegDeleteValueA(key, RUN_VALUE_NAME);
        if (rc != ERROR_SUCCESS)
            showError(MB_ICONWARNING, "Error", "Can't delete registry value: %s\\%s: %s", RUN_KEY,
                      RUN_VALUE_NAME, systemErrorText((DWORD)rc));
    }
    RegCloseKey(key);
}

void checkPersonaItem(HMENU options)
{
    CheckMenuRadioItem(options, IDM_PERSONA_CLASSIC, IDM_PERSONA_WINDOWS,
                       IDM_PERSONA_CLASSIC + persona, MF_BYCOMMAND);
}

// Stores a choice of the Options menu under PRODUCT_KEY: the text when
// there is one, else the number; what the registry refuses gets its box.
static void storeChoice(const char *name, const char *text, DWORD number)
{
    HKEY key = openSettingsKey();
    if (!key) {
        showError(MB_ICONWARNING, "Error", CANT_OPEN_KEY, PRODUCT_KEY, ACCESS_DENIED_TEXT);
        return;
    }
    if (!(text ? writeStringValue(key, name, text) : writeDwordValue(key, name, number)))
        showError(MB_ICONWARNING, "Error", CANT_WRITE_KEY, PRODUCT_KEY, ACCESS_DENIED_TEXT);
    RegCloseKey(key);
}

// Connections accepted from now on reply like the chosen servers; those
// under way keep the persona they began with.
static void choosePersona(int which)
{
    if (settingFixed(PERSONA_VALUE, 0)) {
        refuse("Replies Like");
        if (HMENU options = optionsMenu())
            checkPersonaItem(options);
        return;
    }
    int was = persona;
    persona = which;
    if (was != which && !viewerMode)
        logSettingChange(PERSONA_VALUE, personaName(was), personaName(which), SOURCE_MENU);
    HMENU options = optionsMenu();
    if (options)
        checkPersonaItem(options);
    storeChoice(PERSONA_VALUE, personaName(which), 0);
}

// The Options command of each service row, in table order.
static int listenRow(int command)
{
    for (int row = 0; row < serviceRowCount(); row++)
        if (serviceRow(row)->menuCommand == command)
            return row;
    return -1;
}

int tellStartFailure(const ServiceEntry *entry, StartResult result, DWORD code)
{
    switch (result) {
    case LISTENER_PORT_TAKEN:
        // A UDP row is Back Orifice's port, which another program holding it
        // most likely means the machine already runs the real thing.
        if (entry->datagramHandler) {
            showError(MB_ICONWARNING, "QMR Lurewatch",
                      "Can't bind socket.  This machine may already beinfected with Back Orifice.");
            reportListenerDown();
        } else {
            showError(MB_ICONWARNING, "Error",
                      "Can't bind socket, if you are running a server that\r\nlistens on port %d, "
                      "you should disable %s listening\r\nin the Lurewatch options menu.",
                      entry->port, entry->name);
        }
        return 1;
    case LISTENER_LISTEN_FAILED:
        showError(MB_ICONWARNING, "Error", "Can't listen to socket: %d", (int)code);
        return 1;
    case LISTENER_STARTED:
    case LISTENER_NO_THREAD:
        break;
    }
    return 0;
}

// The notice of a listener switched on or off, and its check mark; on again.
static int noteListening(const ServiceEntry *entry, const LogTimestamp *stamp, HMENU options,
                         int command, int on)
{
    EventInfo info;
    peerEventInfo(&info, EVENT_NOTICE, entry->name, NULL, entry->port);
    logEventInfo(&info, "%s    %s listening for %s", stamp->text, on ? "enabled" : "disabled",
                 entry->name);
    if (options)
        CheckMenuItem(options, command, on ? MF_CHECKED : MF_UNCHECKED);
    return on;
}

// Starts or stops the listener, logs it and sets its check mark; the row's
// new wanted state.
static int switchListener(int current, StartFunction startFunction, ServiceEntry *entry,
                          int command)
{
    LogTimestamp stamp;
    takeLogTimestamp(&stamp);
    int value = current;
    HMENU options = optionsMenu();
    if (viewerMode) {
        // The service switches the listener once it reads the choice.
        value = current ? 0 : 1;
        if (options)
            CheckMenuItem(options, command, value ? MF_CHECKED : MF_UNCHECKED);
    } else {
        if (current) {
            if (stopListener(entry)) {
                value = noteListening(entry, &stamp, options, command, 0);
            } else {
                DWORD error = GetLastError();
                if (error)
                    showError(MB_ICONWARNING, "Error", "Can't stop thread listening for %s: %s",
                              entry->name, systemErrorText(error));
            }
        } else {
            StartResult started = startFunction(entry);
            if (started != LISTENER_STARTED) {
                DWORD error = GetLastError();
                if (!tellStartFailure(entry, started, error) && error)
                    showError(MB_ICONWARNING, "Error", "Can't start thread to listen for %s: %s",
                              entry->name, systemErrorText(error));
            } else {
                value = noteListening(entry, &stamp, options, command, 1);
            }
        }
    }
    return value;
}

int toggleListener(int current, StartFunction startFunction, ServiceEntry *entry, int command)
{
    int value = switchListener(current, startFunction, entry, command);
    HKEY key = openSettingsKey();
    if (!key) {
        showError(MB_ICONWARNING, "Error",
                  "Can't open registry key: HKEY_LOCAL_MACHINE\\%s: Access Denied\nThis setting "
                  "will not be saved",
                  PRODUCT_KEY);
    } else {
        if (!writeDwordValue(key, entry->name, (DWORD)value))
            showError(MB_ICONWARNING, "Error",
                      "Can't write registry value: HKEY_LOCAL_MACHINE\\%s\\%s: Access "
                      "Denied\nThis setting will not be saved",
                      PRODUCT_KEY, entry->name);
        RegCloseKey(key);
    }
    return value;
}

// A Listen for item: the row's listener started or stopped, unless the
// policy fixes it.
static void toggleService(int row)
{
    ServiceEntry *entry = serviceRow(row);
    if (settingFixed(entry->name, 1)) {
        refuse(entry->name);
        return;
    }
    int was = entry->listenEnabled;
    entry->listenEnabled =
        toggleListener(entry->listenEnabled, entry->start, entry, entry->menuCommand);
    if (entry->listenEnabled != was && !viewerMode)
        logNumberChange(entry->name, was, entry->listenEnabled, SOURCE_MENU);
    // Only a service switch can end the down state: once no wanted service
    // is down the icon returns to normal, whatever brought it down.
    if (countDownListeners() == 0)
        setTrayUp();
}

void switchService(int row, int on)
{
    ServiceEntry *entry = serviceRow(row);
    if ((entry->listenEnabled != 0) == (on != 0))
        return;
    entry->listenEnabled =
        switchListener(entry->listenEnabled, entry->start, entry, entry->menuCommand);
    if (countDownListeners() == 0)
        setTrayUp();
}

CommandResult handleWarningsCommand(WPARAM wParam, LPARAM lParam)
{
    (void)lParam;
    int command = LOWORD(wParam);
    switch (command) {
    case IDM_CLEAR:
        clearWarnings();
        return COMMAND_HANDLED;
    case IDM_SAVE_AS:
        saveLogAs();
        return COMMAND_HANDLED;
    case IDM_HIDE:
        ShowWindow(warningsWindow, SW_HIDE);
        return COMMAND_HANDLED;
    case IDM_EXIT:
        confirmExit();
        return COMMAND_HANDLED;
    case IDM_FAKE_REPLIES:
        toggleFakeReplies();
        return COMMAND_HANDLED;
    case IDM_RUN_AT_STARTUP:
        toggleRunAtStartup();
        return COMMAND_HANDLED;
    case IDC_LOGO:
    case IDM_WEB:
        launchBrowser(HOME_PAGE);
        return COMMAND_HANDLED;
    case IDM_HELP_CONTENTS:
        launchBrowser(DOCS_PAGE);
        return COMMAND_HANDLED;
    case IDM_ABOUT:
        showAboutBox(warningsWindow);
        return COMMAND_HANDLED;
    case IDM_OUTPUTS:
        showOutputsDialog(warningsWindow);
        return COMMAND_HANDLED;
    case IDM_PERSONA_CLASSIC:
        choosePersona(PERSONA_CLASSIC);
        return COMMAND_HANDLED;
    case IDM_PERSONA_WINDOWS:
        choosePersona(PERSONA_WINDOWS);
        return COMMAND_HANDLED;
    }
    int row = listenRow(command);
    if (row < 0)
        return COMMAND_UNKNOWN;
    toggleService(row);
    return COMMAND_HANDLED;
}

void toggleFakeReplies()
{
    if (settingFixed("quiet", 1)) {
        refuse("Fake Replies");
        return;
    }
    quiet = quiet == 0 ? 1 : 0;
    if (!viewerMode)
        logNumberChange("quiet", quiet == 0, quiet, SOURCE_MENU);
    HMENU options = optionsMenu();
    if (options)
        CheckMenuItem(options, IDM_FAKE_REPLIES, quiet == 0 ? MF_CHECKED : MF_UNCHECKED);
    storeChoice("quiet", NULL, (DWORD)quiet);
}

void confirmExit()
{
    // The viewer's end stops no listener: nothing to confirm.
    if (viewerMode) {
        PostQuitMessage(0);
        return;
    }
    int answer = lwMessageBox(NULL,
                              "This will stop Lurewatch from listening to the network until you "
                              "manually restart it.\nAre you sure?",
                              "Warning", MB_YESNO | MB_ICONWARNING);
    if (answer != IDNO)
        PostQuitMessage(0);
}

CommandResult onTrayCommand(int command)
{
    switch (command) {
    case IDM_TRAY_EXIT:
        confirmExit();
        return COMMAND_HANDLED;
    case IDM_TRAY_FAKE_REPLIES:
        toggleFakeReplies();
        return COMMAND_HANDLED;
    case IDM_TRAY_DETAILS:
        raiseWarningsWindow();
        return COMMAND_HANDLED;
    }
    return COMMAND_UNKNOWN;
}
