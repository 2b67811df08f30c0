// The warnings window: its list box filled from the event channel, and its
// raise to the front with a beep.

#include "desktop/warnings.h"
#include "base/channel.h"
#include "base/errors.h"
#include "base/listener.h"
#include "base/modal.h"
#include "base/settings.h"
#include "desktop/commands.h"
#include "desktop/tray.h"
#include "resources/resource.h"

#include <stdio.h>
#include <string.h>

HWND warningsWindow;
// The widest line's extent so far, and whether the list has reached its
// limit: GUI thread only, like every list box call.
static int maxLineExtent;
static int listingDisabled;

#define WM_EVENTS_WAITING (WM_APP + 1)

static const char LIMIT_NOTICE[] =
    "Too many warnings, disabling listing. Select \"Clear\" to resume";

HWND warningsList()
{
    return warningsWindow ? GetDlgItem(warningsWindow, IDC_EVENT_LIST) : NULL;
}

void clearWarnings()
{
    HWND eventList = warningsList();
    SendMessageA(eventList, LB_RESETCONTENT, 0, 0);
    maxLineExtent = 0;
    listingDisabled = 0;
    SendMessageA(eventList, LB_SETHORIZONTALEXTENT, 0, 0);
}

int listingStopped()
{
    return listingDisabled;
}

int widestLineExtent()
{
    return maxLineExtent;
}

void raiseWarningsWindow()
{
    SetWindowPos(warningsWindow, HWND_TOPMOST, 0, 0, 0, 0,
                 SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW);
    SetForegroundWindow(warningsWindow);
    SetWindowPos(warningsWindow, HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW);
}

// What one drain has done to the list so far. Under Wine each list box call
// is dear and a device context dearer still, so a drain scrolls once, takes
// one context and sets the horizontal extent once.
struct DrainState {
    HWND eventList;
    LRESULT lastIndex; // the line to scroll to; -1 when nothing was added
    HDC context;
    HGDIOBJ oldFont;
    int widestChar;
    int widest;
};

// Widens the list box's horizontal extent to the line when it is the widest
// yet, so that the scroll bar reaches its end.
static void measureLine(DrainState *drain, const char *line)
{
    if (!drain->context) {
        drain->context = GetDC(drain->eventList);
        if (!drain->context)
            return;
        HGDIOBJ font = (HGDIOBJ)SendMessageA(drain->eventList, WM_GETFONT, 0, 0);
        drain->oldFont = font ? SelectObject(drain->context, font) : NULL;
        TEXTMETRICA metrics;
        drain->widestChar = GetTextMetricsA(drain->context, &metrics) ? metrics.tmMaxCharWidth : 0;
    }
    int length = (int)strlen(line);
    int known = drain->widest > maxLineExtent ? drain->widest : maxLineExtent;
    // No character is wider than the font's widest, so a line that short
    // cannot widen the list: most lines need no measuring at all.
    if (drain->widestChar > 0 && length * drain->widestChar <= known)
        return;
    SIZE extent;
    if (GetTextExtentPoint32A(drain->context, line, length, &extent) && extent.cx > drain->widest)
        drain->widest = extent.cx;
}

// Whether a line is still listed is decided here, on the GUI thread alone.
static void addEventLine(DrainState *drain, const char *line)
{
    HWND eventList = drain->eventList;
    if (listingDisabled || !eventList)
        return;
    LRESULT index = SendMessageA(eventList, LB_ADDSTRING, 0, (LPARAM)line);
    if (index < 0)
        return; // the list could not take it
    drain->lastIndex = index;
    measureLine(drain, line);
    if (index > LOG_LINE_LIMIT) {
        LRESULT notice = SendMessageA(eventList, LB_ADDSTRING, 0, (LPARAM)LIMIT_NOTICE);
        if (notice >= 0)
            drain->lastIndex = notice;
        listingDisabled = 1;
    }
}

#define DRAIN_BATCH 256
#define DRAIN_TIMER 1
#define DRAIN_INTERVAL 50 // ms between drains while events stream in
static DWORD lastDrain;
static int drainTimerSet;

void drainEvents()
{
    static char lines[DRAIN_BATCH][LOG_LINE_SIZE];
    DrainState drain;
    memset(&drain, 0, sizeof drain);
    HWND eventList = warningsList();
    drain.eventList = eventList;
    drain.lastIndex = -1;
    int events = 0;
    int redrawOff = 0;
    for (;;) {
        unsigned long dropped = 0;
        int n = takeEventLines(lines, DRAIN_BATCH, &dropped);
        if ((n > 0 || dropped) && !redrawOff && eventList) {
            SendMessageA(eventList, WM_SETREDRAW, FALSE, 0);
            redrawOff = 1;
        }
        for (int i = 0; i < n; i++)
            addEventLine(&drain, lines[i]);
        events += n;
        if (dropped) {
            LogTimestamp stamp;
            takeLogTimestamp(&stamp);
            char note[LOG_LINE_SIZE];
            snprintf(note, sizeof note, NOT_LISTED_FORMAT, stamp.text, dropped);
            addEventLine(&drain, note);
            events++;
        }
        if (n < DRAIN_BATCH)
            break;
    }
    if (drain.context) {
        if (drain.oldFont)
            SelectObject(drain.context, drain.oldFont);
        ReleaseDC(eventList, drain.context);
    }
    if (drain.widest > maxLineExtent) {
        maxLineExtent = drain.widest;
        SendMessageA(eventList, LB_SETHORIZONTALEXTENT, drain.widest, 0);
    }
    if (drain.lastIndex >= 0)
        SendMessageA(eventList, LB_SETTOPINDEX, drain.lastIndex, 0);
    if (redrawOff) {
        SendMessageA(eventList, WM_SETREDRAW, TRUE, 0);
        InvalidateRect(eventList, NULL, TRUE);
    }
    if (takeListenerDownReport())
        setTrayDown();
    if (events > 0) {
        // Already shown and in front: raising it again would change nothing.
        if (warningsWindow &&
            (!IsWindowVisible(warningsWindow) || GetForegroundWindow() != warningsWindow))
            raiseWarningsWindow();
        lwBeep(MB_ICONEXCLAMATION);
    }
    lastDrain = GetTickCount();
    // A failed listener's box comes only now, with the icon already down and
    // its line listed; the listener thread itself never waits on a person.
    char box[LOG_LINE_SIZE];
    while (takeListenerFailureBox(box, sizeof box))
        showError(MB_ICONWARNING, "Error", "%s", box);
}

// A wake from the channel: drain at once, unless the last drain was a moment
// ago; then wait for the rest of the interval, so that a stream of events
// is taken in bunches rather than one line at a time.
static void onEventsWaiting()
{
    if (drainTimerSet)
        return;
    DWORD since = GetTickCount() - lastDrain;
    if (since < DRAIN_INTERVAL &&
        SetTimer(warningsWindow, DRAIN_TIMER, DRAIN_INTERVAL - since, NULL)) {
        drainTimerSet = 1;
        return;
    }
    drainEvents();
}

// The drain's timer: drains what came since the last pass.
static void onDrainTimer()
{
    KillTimer(warningsWindow, DRAIN_TIMER);
    drainTimerSet = 0;
    drainEvents();
}

HMENU optionsMenu()
{
    if (!IsWindow(warningsWindow))
        return NULL;
    HMENU bar = GetMenu(warningsWindow);
    return bar ? GetSubMenu(bar, 1) : NULL;
}

// Puts the icon of that size into the dialog's static control; 0, or -1
// when the icon or the control is missing.
static int setIconControl(HINSTANCE instance, HWND dialog, int control, int icon, int cx, int cy)
{
    HANDLE image = LoadImageA(instance, MAKEINTRESOURCEA(icon), IMAGE_ICON, cx, cy, 0);
    HWND item = GetDlgItem(dialog, control);
    if (!image || !item)
        return -1;
    SendMessageA(item, STM_SETIMAGE, IMAGE_ICON, (LPARAM)image);
    return 0;
}

int createWarningsWindow(HINSTANCE instance, HWND owner)
{
    warningsWindow =
        CreateDialogParamA(instance, MAKEINTRESOURCEA(IDD_WARNINGS), owner, warningsDialogProc, 0);
    if (!warningsWindow)
        return -1;
    setEventWake(warningsWindow, WM_EVENTS_WAITING);
    if (setIconControl(instance, warningsWindow, IDC_LOGO, IDI_QMR_LOGO, 71, 28) < 0)
        return -1;
    if (setIconControl(instance, warningsWindow, IDC_APP_ICON, IDI_LUREWATCH, 100, 100) < 0)
        return -1;
    if (!optionsMenu())
        return -1;
    showOptionsState();
    return 0;
}

// An item of a setting the policy fixes is greyed; its command, should it
// come all the same, is refused.
static void greyIfFixed(HMENU options, int command, int fixed)
{
    EnableMenuItem(options, command, MF_BYCOMMAND | (fixed ? MF_GRAYED : MF_ENABLED));
}

void showOptionsState()
{
    HMENU options = optionsMenu();
    if (!options)
        return;
    // One opening of the policy key for every item's answer.
    HKEY policy = openKeyPath(HKEY_LOCAL_MACHINE, KEY_ACCESS_READ, POLICY_KEY, NULL);
    CheckMenuItem(options, IDM_FAKE_REPLIES, quiet == 0 ? MF_CHECKED : MF_UNCHECKED);
    greyIfFixed(options, IDM_FAKE_REPLIES, policyFixes(policy, "quiet", 1));
    for (int row = 0; row < serviceRowCount(); row++) {
        ServiceEntry *entry = serviceRow(row);
        CheckMenuItem(options, entry->menuCommand,
                      entry->listenEnabled ? MF_CHECKED : MF_UNCHECKED);
        greyIfFixed(options, entry->menuCommand, policyFixes(policy, entry->name, 1));
    }
    CheckMenuItem(options, IDM_RUN_AT_STARTUP, runAtStartup ? MF_CHECKED : MF_UNCHECKED);
    checkPersonaItem(options);
    int personaFixed = policyFixes(policy, PERSONA_VALUE, 0);
    greyIfFixed(options, IDM_PERSONA_CLASSIC, personaFixed);
    greyIfFixed(options, IDM_PERSONA_WINDOWS, personaFixed);
    if (policy)
        RegCloseKey(policy);
}

INT_PTR CALLBACK warningsDialogProc(HWND, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        maxLineExtent = 0;
        listingDisabled = 0;
        return TRUE;
    case WM_CLOSE:
        ShowWindow(warningsWindow, SW_HIDE);
        return TRUE;
    case WM_COMMAND:
        return handleWarningsCommand(wParam, lParam) == COMMAND_HANDLED ? TRUE : FALSE;
    case WM_EVENTS_WAITING:
        onEventsWaiting();
        return TRUE;
    case WM_TIMER:
        if (wParam == DRAIN_TIMER)
            onDrainTimer();
        return TRUE;
    }
    return FALSE;
}
