// The Event Outputs dialog: fills its fields from the settings, checks and
// stores what was typed on OK, and sends the test event.

#include "desktop/outputsdialog.h"
#include "base/errors.h"
#include "base/modal.h"
#include "base/settings.h"
#include "desktop/commands.h" // refuseFixedSetting
#include "outputs/outputs.h"
#include "resources/resource.h"

#include <cderr.h>
#include <commdlg.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#define MAX_HOST_NAME 253
#define MAX_LABEL 63
// Read with room to spare, so that a longer text is seen as too long
// rather than cut to something that passes.
#define SERVER_TEXT_SIZE (MAX_HOST_NAME + 2)
#define PORT_TEXT_SIZE 8

#define JOURNAL_PATH_REFUSED                                                                       \
    "The journal needs the full path of a file of at most %d characters, for example "             \
    "C:\\Lurewatch\\events.jsonl."
#define SERVER_REFUSED                                                                             \
    "The syslog server must be a host name or an IPv4 or IPv6 address, for example "               \
    "logs.example.org, 192.0.2.10 or 2001:db8::10."
#define SERVER_NOT_FOUND                                                                           \
    "The syslog server \"%s\" cannot be found. Check its name, or give its address instead."
#define PORT_REFUSED "The syslog port must be a number from 1 to 65535."
#define JOURNAL_SIZE_REFUSED "The journal's size must be a number of megabytes from 1 to %d."
#define JOURNAL_FILES_REFUSED "The rotated journal files kept must be a number from 1 to %d."

// An ASCII digit, whatever the code page says.
static int isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A character a host name's label may hold; the underscore too, as
// Windows names often carry one.
static int isLabelChar(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
}

// A number of 1 to largest, digits only; 0 for anything else.
static int parseNumber(const char *text, long largest)
{
    if (!*text)
        return 0;
    long value = 0;
    for (const char *p = text; *p; p++) {
        if (!isDigit(*p))
            return 0;
        value = value * 10 + (*p - '0');
        if (value > largest)
            return 0;
    }
    return (int)value;
}

int parsePort(const char *text)
{
    return parseNumber(text, SYSLOG_MAX_PORT);
}

// Four numbers of 0 to 255 between dots; 0.0.0.0 names no host.
static int isIpv4Address(const char *text)
{
    unsigned long address = 0;
    int parts = 0;
    const char *p = text;
    for (;;) {
        int digits = 0, part = 0;
        for (; isDigit(*p); p++) {
            if (++digits > 3)
                return 0;
            part = part * 10 + (*p - '0');
        }
        if (digits == 0 || part > 255 || ++parts > 4)
            return 0;
        address = address << 8 | (unsigned long)part;
        if (!*p)
            break;
        p++; // the dot
    }
    return parts == 4 && address != 0;
}

// The value of one hex digit; -1 for any other character.
static int hexValue(char c)
{
    if (isDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Eight groups of up to four hex digits between colons, one run of them
// shortened to "::", the last two perhaps written as an IPv4 address; "::"
// alone names no host.
static int isIpv6Address(const char *text)
{
    int groups = 0, shortened = 0, nonzero = 0;
    const char *p = text;
    if (p[0] == ':') {
        if (p[1] != ':')
            return 0;
        shortened = 1;
        p += 2;
    }
    while (*p) {
        const char *start = p;
        int value = 0, digits = 0;
        for (; hexValue(*p) >= 0; p++) {
            if (++digits > 4)
                return 0;
            value = value * 16 + hexValue(*p);
        }
        if (*p == '.') {
            // The rest is a dotted IPv4 address, worth two groups.
            if (!isIpv4Address(start) && strcmp(start, "0.0.0.0") != 0)
                return 0;
            groups += 2;
            nonzero = 1;
            break;
        }
        if (digits == 0)
            return 0;
        groups++;
        nonzero |= value != 0;
        if (!*p)
            break;
        if (*p != ':' || !p[1])
            return 0;
        p++;
        if (*p == ':') {
            if (shortened)
                return 0;
            shortened = 1;
            p++;
        }
    }
    if (groups > 8 || (groups == 8 && shortened) || (groups < 8 && !shortened))
        return 0;
    return nonzero;
}

int isHostName(const char *text)
{
    size_t length = strlen(text);
    if (length == 0 || length > MAX_HOST_NAME)
        return 0;
    if (strchr(text, ':'))
        return isIpv6Address(text);
    // Digits and dots alone can only be an address: "10.1" or "300.1.1.1"
    // would otherwise go to the name service as names.
    if (strspn(text, "0123456789.") == length)
        return isIpv4Address(text);
    const char *label = text;
    for (;;) {
        const char *end = label + strcspn(label, ".");
        size_t size = (size_t)(end - label);
        if (size == 0 || size > MAX_LABEL || *label == '-' || end[-1] == '-')
            return 0;
        for (const char *p = label; p < end; p++)
            if (!isLabelChar(*p))
                return 0;
        if (!*end)
            return 1;
        label = end + 1;
    }
}

int isFullPath(const char *text)
{
    int letter = (text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z');
    if (letter && text[1] == ':' && (text[2] == '\\' || text[2] == '/'))
        return 1;
    // A share: \\server\...
    return text[0] == '\\' && text[1] == '\\' && text[2] && text[2] != '\\';
}

// A warning box owned by the dialog, which stays open behind it.
static void warn(HWND window, const char *format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    lwMessageBox(window, text, "Error", MB_ICONWARNING);
}

// The control's text into buffer; its length, or -1 when it does not fit.
static int controlText(HWND window, int id, char *buffer, int size)
{
    HWND control = GetDlgItem(window, id);
    int length = GetWindowTextLengthA(control);
    buffer[0] = 0;
    if (length >= size)
        return -1;
    GetWindowTextA(control, buffer, size);
    return length;
}

// Refuses what the control holds: the box, then the control is selected
// for the correction.
static void refuse(HWND window, int id, const char *text)
{
    warn(window, "%s", text);
    SendMessageA(window, WM_NEXTDLGCTL, (WPARAM)GetDlgItem(window, id), TRUE);
}

// The settings as the dialog read them, with which the policy fixes: what
// it showed, and what a change is measured against.
static OutputSettings shown;
static HWND openDialog; // while the dialog is open

// Greys the controls a policy fixes, and those of an output switched off.
static void enableControls(HWND window)
{
    int journal = IsDlgButtonChecked(window, IDC_JOURNAL_ON) == BST_CHECKED;
    EnableWindow(GetDlgItem(window, IDC_JOURNAL_ON), !shown.journalFixed);
    EnableWindow(GetDlgItem(window, IDC_JOURNAL_PATH), journal && !shown.journalFixed);
    EnableWindow(GetDlgItem(window, IDC_JOURNAL_BROWSE), journal && !shown.journalFixed);
    EnableWindow(GetDlgItem(window, IDC_JOURNAL_MAX_MB), journal && !shown.journalMaxFixed);
    EnableWindow(GetDlgItem(window, IDC_JOURNAL_FILES), journal && !shown.journalFilesFixed);
    int syslog = IsDlgButtonChecked(window, IDC_SYSLOG_ON) == BST_CHECKED;
    EnableWindow(GetDlgItem(window, IDC_SYSLOG_ON), !shown.serverFixed);
    EnableWindow(GetDlgItem(window, IDC_SYSLOG_SERVER), syslog && !shown.serverFixed);
    EnableWindow(GetDlgItem(window, IDC_SYSLOG_PORT), syslog && !shown.portFixed);
    EnableWindow(GetDlgItem(window, IDC_SYSLOG_UDP), syslog && !shown.transportFixed);
    EnableWindow(GetDlgItem(window, IDC_SYSLOG_TCP), syslog && !shown.transportFixed);
    EnableWindow(GetDlgItem(window, IDC_EVENT_LOG_ON), !shown.eventLogFixed);
    int anyFixed = shown.journalFixed || shown.serverFixed || shown.portFixed ||
                   shown.transportFixed || shown.eventLogFixed || shown.journalMaxFixed ||
                   shown.journalFilesFixed;
    ShowWindow(GetDlgItem(window, IDC_POLICY_NOTE), anyFixed ? SW_SHOW : SW_HIDE);
}

// The settings as the outputs read them; a journal switched off still
// offers the default place to switch on.
static void loadSettings(HWND window)
{
    char defaultPath[MAX_PATH];
    defaultJournalPath(defaultPath, sizeof defaultPath);
    readOutputSettings(&shown);
    // The boxes show what they always took of a longer value.
    shown.journalPath[MAX_PATH - 1] = 0;
    shown.syslogServer[SERVER_TEXT_SIZE - 1] = 0;

    SetDlgItemTextA(window, IDC_JOURNAL_PATH,
                    shown.journalPath[0] ? shown.journalPath : defaultPath);
    CheckDlgButton(window, IDC_JOURNAL_ON, shown.journalPath[0] ? BST_CHECKED : BST_UNCHECKED);
    SetDlgItemInt(window, IDC_JOURNAL_MAX_MB, (UINT)shown.journalMaxMB, FALSE);
    SetDlgItemInt(window, IDC_JOURNAL_FILES, (UINT)shown.journalFiles, FALSE);
    CheckDlgButton(window, IDC_SYSLOG_ON, shown.syslogServer[0] ? BST_CHECKED : BST_UNCHECKED);
    SetDlgItemTextA(window, IDC_SYSLOG_SERVER, shown.syslogServer);
    SetDlgItemInt(window, IDC_SYSLOG_PORT, (UINT)shown.syslogPort, FALSE);
    CheckRadioButton(window, IDC_SYSLOG_UDP, IDC_SYSLOG_TCP,
                     shown.syslogTcp ? IDC_SYSLOG_TCP : IDC_SYSLOG_UDP);
    CheckDlgButton(window, IDC_EVENT_LOG_ON, shown.eventLog ? BST_CHECKED : BST_UNCHECKED);
    SendDlgItemMessageA(window, IDC_JOURNAL_PATH, EM_LIMITTEXT, MAX_PATH - 1, 0);
    SendDlgItemMessageA(window, IDC_SYSLOG_SERVER, EM_LIMITTEXT, MAX_HOST_NAME, 0);
    SendDlgItemMessageA(window, IDC_SYSLOG_PORT, EM_LIMITTEXT, 5, 0);
    SendDlgItemMessageA(window, IDC_JOURNAL_MAX_MB, EM_LIMITTEXT, 4, 0);
    SendDlgItemMessageA(window, IDC_JOURNAL_FILES, EM_LIMITTEXT, 2, 0);
    enableControls(window);
}

void refreshOutputsDialog()
{
    // The dialog shows what is in force, also when that changes while it is
    // open.
    if (openDialog && IsWindow(openDialog))
        loadSettings(openDialog);
}

// Whether a switch and the text it enables differ from what was shown.
static int switchedTextChanged(HWND window, int switchId, int wasOn, int textId, const char *was)
{
    char text[MAX_PATH];
    int on = IsDlgButtonChecked(window, switchId) == BST_CHECKED;
    return on != wasOn ||
           (on && (controlText(window, textId, text, sizeof text) < 0 || strcmp(text, was) != 0));
}

// A setting the policy fixes that was changed in the dialog all the same
// (its controls are greyed, but a program can still set them): the name
// of the first, or null.
static const char *changedFixedSetting(HWND window)
{
    char text[PORT_TEXT_SIZE];
    if (shown.journalFixed && switchedTextChanged(window, IDC_JOURNAL_ON, shown.journalPath[0] != 0,
                                                  IDC_JOURNAL_PATH, shown.journalPath))
        return "The journal";
    int journalOn = IsDlgButtonChecked(window, IDC_JOURNAL_ON) == BST_CHECKED;
    if (journalOn && shown.journalMaxFixed &&
        (controlText(window, IDC_JOURNAL_MAX_MB, text, sizeof text) < 0 ||
         parseNumber(text, JOURNAL_LARGEST_MB) != shown.journalMaxMB))
        return "The journal's size";
    if (journalOn && shown.journalFilesFixed &&
        (controlText(window, IDC_JOURNAL_FILES, text, sizeof text) < 0 ||
         parseNumber(text, JOURNAL_LARGEST_FILES) != shown.journalFiles))
        return "The journal's rotated files";
    if (shown.serverFixed && switchedTextChanged(window, IDC_SYSLOG_ON, shown.syslogServer[0] != 0,
                                                 IDC_SYSLOG_SERVER, shown.syslogServer))
        return "The syslog server";
    int syslogOn = IsDlgButtonChecked(window, IDC_SYSLOG_ON) == BST_CHECKED;
    if (syslogOn && shown.portFixed &&
        (controlText(window, IDC_SYSLOG_PORT, text, sizeof text) < 0 ||
         parsePort(text) != shown.syslogPort))
        return "The syslog port";
    int tcp = IsDlgButtonChecked(window, IDC_SYSLOG_TCP) == BST_CHECKED;
    if (syslogOn && shown.transportFixed && tcp != shown.syslogTcp)
        return "The syslog transport";
    int eventLog = IsDlgButtonChecked(window, IDC_EVENT_LOG_ON) == BST_CHECKED;
    if (shown.eventLogFixed && eventLog != shown.eventLog)
        return "The Event Log";
    return NULL;
}

// The first failure's reason is the one reported.
static void noteWrite(int ok, DWORD *error)
{
    if (!ok && !*error)
        *error = GetLastError() ? GetLastError() : ERROR_ACCESS_DENIED;
}

// What was typed in the dialog, once checked: a text or number is set only
// where its switch is on and the policy does not fix it.
struct TypedOutputs {
    int journalOn;
    char journal[MAX_PATH];
    int megabytes, files; // 0 where left as they were
    int syslogOn, tcp;
    char server[SERVER_TEXT_SIZE];
    int port;
};

// A journal number of 1 to largest from a field; 0, and the field refused
// with the format, when it is anything else.
static int typedJournalNumber(HWND window, int id, int largest, const char *format)
{
    char number[PORT_TEXT_SIZE];
    int value = 0;
    if (controlText(window, id, number, sizeof number) >= 0)
        value = parseNumber(number, largest);
    if (!value) {
        char text[128];
        snprintf(text, sizeof text, format, largest);
        refuse(window, id, text);
    }
    return value;
}

// The journal's path, size and files; 0 when one was refused.
static int readTypedJournal(HWND window, TypedOutputs *typed)
{
    // What the policy fixes is neither checked nor stored: it is not ours.
    typed->journalOn = IsDlgButtonChecked(window, IDC_JOURNAL_ON) == BST_CHECKED;
    if (typed->journalOn && !shown.journalFixed &&
        (controlText(window, IDC_JOURNAL_PATH, typed->journal, sizeof typed->journal) < 0 ||
         !isFullPath(typed->journal))) {
        char text[256];
        snprintf(text, sizeof text, JOURNAL_PATH_REFUSED, MAX_PATH - 1);
        refuse(window, IDC_JOURNAL_PATH, text);
        return 0;
    }
    // Switched off, the journal's size and files stay as they were.
    if (typed->journalOn && !shown.journalMaxFixed) {
        typed->megabytes = typedJournalNumber(window, IDC_JOURNAL_MAX_MB, JOURNAL_LARGEST_MB,
                                              JOURNAL_SIZE_REFUSED);
        if (!typed->megabytes)
            return 0;
    }
    if (typed->journalOn && !shown.journalFilesFixed) {
        typed->files = typedJournalNumber(window, IDC_JOURNAL_FILES, JOURNAL_LARGEST_FILES,
                                          JOURNAL_FILES_REFUSED);
        if (!typed->files)
            return 0;
    }
    return 1;
}

// Whether the name service knows the server. The dialog waits for it here,
// as a person pressing OK expects; the decoys go on meanwhile, and their
// events wait in the channel for the window.
static int serverFound(const char *server)
{
    HCURSOR cursor = SetCursor(LoadCursor(NULL, IDC_WAIT));
    struct addrinfo *addresses = NULL;
    int found = getaddrinfo(server, NULL, NULL, &addresses) == 0;
    if (addresses)
        freeaddrinfo(addresses);
    SetCursor(cursor);
    return found;
}

// The syslog collector's name, port and transport; 0 when one was refused.
static int readTypedSyslog(HWND window, TypedOutputs *typed)
{
    typed->syslogOn = IsDlgButtonChecked(window, IDC_SYSLOG_ON) == BST_CHECKED;
    typed->tcp = IsDlgButtonChecked(window, IDC_SYSLOG_TCP) == BST_CHECKED;
    if (typed->syslogOn && !shown.serverFixed) {
        if (controlText(window, IDC_SYSLOG_SERVER, typed->server, sizeof typed->server) < 0 ||
            !isHostName(typed->server)) {
            refuse(window, IDC_SYSLOG_SERVER, SERVER_REFUSED);
            return 0;
        }
    }
    if (typed->syslogOn && !shown.portFixed) {
        char portText[PORT_TEXT_SIZE];
        if (controlText(window, IDC_SYSLOG_PORT, portText, sizeof portText) >= 0)
            typed->port = parsePort(portText);
        if (!typed->port) {
            refuse(window, IDC_SYSLOG_PORT, PORT_REFUSED);
            return 0;
        }
    }
    if (typed->syslogOn && !shown.serverFixed && !serverFound(typed->server)) {
        char text[512];
        snprintf(text, sizeof text, SERVER_NOT_FOUND, typed->server);
        refuse(window, IDC_SYSLOG_SERVER, text);
        return 0;
    }
    return 1;
}

// The journal's path as stored: empty when switched off, no value at all
// for the default place.
static void storeJournalPath(HKEY key, const TypedOutputs *typed, DWORD *error)
{
    char defaultPath[MAX_PATH + 1];
    defaultJournalPath(defaultPath, sizeof defaultPath);
    if (shown.journalFixed) {
        // The policy's, left alone.
    } else if (!typed->journalOn) {
        noteWrite(writeStringValue(key, JOURNAL_PATH_VALUE, ""), error);
    } else if (_stricmp(typed->journal, defaultPath) == 0) {
        // The default place is stored as no path at all, so that it follows
        // the system's folder should that ever move.
        LONG rc = RegDeleteValueA(key, JOURNAL_PATH_VALUE);
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
            SetLastError((DWORD)rc);
            noteWrite(0, error);
        }
    } else {
        noteWrite(writeStringValue(key, JOURNAL_PATH_VALUE, typed->journal), error);
    }
}

// Every value the policy leaves to us; the first failure is kept in error.
static void storeTyped(HWND window, HKEY key, const TypedOutputs *typed, DWORD *error)
{
    storeJournalPath(key, typed, error);
    // A value only where it differs from what was shown, so that the
    // default stays no value at all.
    if (typed->megabytes && typed->megabytes != shown.journalMaxMB)
        noteWrite(writeDwordValue(key, JOURNAL_MAX_MB_VALUE, (DWORD)typed->megabytes), error);
    if (typed->files && typed->files != shown.journalFiles)
        noteWrite(writeDwordValue(key, JOURNAL_FILES_VALUE, (DWORD)typed->files), error);
    // Switched off, the collector's port and transport stay as they were.
    if (!shown.serverFixed)
        noteWrite(writeStringValue(key, SYSLOG_SERVER_VALUE, typed->syslogOn ? typed->server : ""),
                  error);
    if (typed->syslogOn && !shown.portFixed)
        noteWrite(writeDwordValue(key, SYSLOG_PORT_VALUE, (DWORD)typed->port), error);
    if (typed->syslogOn && !shown.transportFixed)
        noteWrite(writeStringValue(key, SYSLOG_TRANSPORT_VALUE, typed->tcp ? "tcp" : "udp"), error);
    int eventLog = IsDlgButtonChecked(window, IDC_EVENT_LOG_ON) == BST_CHECKED;
    if (!shown.eventLogFixed)
        noteWrite(writeDwordValue(key, EVENT_LOG_VALUE, (DWORD)eventLog), error);
}

// Checks what was typed and stores it; 1 when the dialog may close. What
// is refused is said in a box, and nothing is stored.
static int saveSettings(HWND window)
{
    const char *fixed = changedFixedSetting(window);
    if (fixed) {
        refuseFixedSetting(window, fixed);
        return 0;
    }
    TypedOutputs typed;
    memset(&typed, 0, sizeof typed);
    if (!readTypedJournal(window, &typed) || !readTypedSyslog(window, &typed))
        return 0;

    HKEY key = openSettingsKey();
    if (!key) {
        warn(window, CANT_OPEN_KEY, PRODUCT_KEY, systemErrorText(GetLastError()));
        return 0;
    }
    DWORD error = 0;
    storeTyped(window, key, &typed, &error);
    RegCloseKey(key);

    // Whatever was stored runs now, also when a later value was refused.
    applyOutputSettings(1);
    if (error) {
        warn(window, CANT_WRITE_KEY, PRODUCT_KEY, systemErrorText(error));
        return 0;
    }
    return 1;
}

// The save-file dialog, started at the journal's folder; the chosen file
// replaces the path. An existing file is fine: the journal appends to it.
static void browseJournal(HWND window)
{
    char file[MAX_PATH], folder[MAX_PATH];
    file[0] = 0;
    if (controlText(window, IDC_JOURNAL_PATH, folder, sizeof folder) > 0) {
        char *slash = strrchr(folder, '\\');
        snprintf(file, sizeof file, "%s", slash ? slash + 1 : folder);
        if (slash)
            slash[slash - folder == 2 ? 1 : 0] = 0; // "C:\" keeps its root
        else
            folder[0] = 0;
    }
    OPENFILENAMEA dialog;
    memset(&dialog, 0, sizeof dialog);
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = window;
    dialog.hInstance = appInstance;
    dialog.lpstrFilter = "Journal files (*.jsonl)\0*.jsonl\0All files (*.*)\0*.*\0";
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = file;
    dialog.nMaxFile = MAX_PATH;
    // A folder not made yet leaves the dialog at the system's own choice.
    dialog.lpstrInitialDir = folder[0] ? folder : NULL;
    dialog.lpstrTitle = "Journal File";
    dialog.Flags = OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_NOREADONLYRETURN | OFN_NOCHANGEDIR;
    dialog.lpstrDefExt = "jsonl";
    BOOL chosen = GetSaveFileNameA(&dialog);
    if (!chosen && CommDlgExtendedError() == FNERR_INVALIDFILENAME) {
        file[0] = 0; // a name the dialog will not start with: start without one
        chosen = GetSaveFileNameA(&dialog);
    }
    if (chosen)
        SetDlgItemTextA(window, IDC_JOURNAL_PATH, file);
}

// The test record's report is looked at this often, for at most this long
// (ms); what still waits then is shown as waiting.
#define TEST_TIMER 1
#define TEST_POLL 100
#define TEST_WATCH 15000
static DWORD testStarted;

// "Journal: written to ...", one line for each output.
static int showTestReport(HWND window)
{
    static const char *const NAMES[TEST_OUTPUTS] = {"Journal", "Syslog", "Event Log"};
    OutputTest report[TEST_OUTPUTS];
    int waiting = takeTestReport(report);
    char text[4 * sizeof report[0].text];
    size_t used = 0;
    text[0] = 0;
    for (int i = 0; i < TEST_OUTPUTS && used < sizeof text; i++)
        used += (size_t)snprintf(text + used, sizeof text - used, "%s%s: %s", i ? "\r\n" : "",
                                 NAMES[i], report[i].text);
    SetDlgItemTextA(window, IDC_TEST_REPORT, text);
    return waiting;
}

// What is in force is tried, not what the dialog holds before OK.
static void sendTestEvent(HWND window)
{
    sendTestRecord();
    testStarted = GetTickCount();
    showTestReport(window);
    SetTimer(window, TEST_TIMER, TEST_POLL, NULL);
}

INT_PTR CALLBACK outputsDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    (void)lParam;
    if (message == WM_INITDIALOG) {
        openDialog = window;
        loadSettings(window);
        return 1;
    }
    if (message == WM_DESTROY) {
        KillTimer(window, TEST_TIMER);
        if (openDialog == window)
            openDialog = NULL;
        return 0;
    }
    if (message == WM_TIMER && wParam == TEST_TIMER) {
        if (!showTestReport(window) || GetTickCount() - testStarted >= TEST_WATCH)
            KillTimer(window, TEST_TIMER);
        return 1;
    }
    if (message != WM_COMMAND)
        return 0;
    switch (LOWORD(wParam)) {
    case IDOK:
        if (saveSettings(window))
            EndDialog(window, IDOK);
        return 1;
    case IDCANCEL:
        EndDialog(window, IDCANCEL);
        return 1;
    case IDC_JOURNAL_ON:
    case IDC_SYSLOG_ON:
        enableControls(window);
        return 1;
    case IDC_JOURNAL_BROWSE:
        browseJournal(window);
        return 1;
    case IDC_SEND_TEST:
        sendTestEvent(window);
        return 1;
    }
    return 0;
}

void showOutputsDialog(HWND owner)
{
    DialogBoxParamA(appInstance, MAKEINTRESOURCEA(IDD_OUTPUTS), owner, outputsDialogProc, 0);
}
