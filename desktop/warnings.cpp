#include "core/eventlog.h"
#include "commands/commands.h"
#include "core/modal.h"
#include "core/monitor.h"
#include "core/settings.h"
#include "resources/resource.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

HWND warningsWindow;
HWND eventList;
std::atomic<int> maxLineExtent;
std::atomic<int> listingDisabled;

// Lines reach the list on the GUI thread, which owns it; listener threads
// hand theirs over with SendMessage and wait. One thread doing every add
// keeps lines whole and the limit exact without a lock.
#define WM_LOG_ADD (WM_APP + 1)
#define WM_LOG_REFRESH (WM_APP + 2)

static const char LIMIT_NOTICE[] = "Too many warnings, disabling listing. Select \"Clear\" to resume";

void takeLogTimestamp(LogTimestamp *stamp)
{
    static const char days[] = "SunMonTueWedThuFriSat";
    static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    time_t now = time(NULL);
    struct tm local;
    memset(&local, 0, sizeof local);
    localtime_s(&local, &now);
    snprintf(stamp->text, sizeof stamp->text, "%.3s %.3s %02d %02d:%02d:%02d",
             days + 3 * (local.tm_wday % 7), months + 3 * (local.tm_mon % 12), local.tm_mday,
             local.tm_hour, local.tm_min, local.tm_sec);
}

void raiseWarningsWindow()
{
    SetWindowPos(warningsWindow, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW);
    SetForegroundWindow(warningsWindow);
    SetWindowPos(warningsWindow, HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW);
}

void logEvent(const char *format, ...)
{
    char line[LOG_LINE_SIZE];
    line[0] = 0;
    if (!listingDisabled) {
        va_list args;
        va_start(args, format);
        vsnprintf(line, sizeof line, format, args);
        va_end(args);
        line[sizeof line - 1] = 0;
    }
    SendMessageA(warningsWindow, WM_LOG_ADD, 0, (LPARAM)line);
}

// The GUI thread's half of logEvent. Under Wine a visible list box repaints
// and scrolls on every add, and raising the window is a round trip to the X
// server, some 25 ms a line together: a stream of events would crawl and hold
// up every listener behind it. So the first line of a stream switches the
// list's redrawing off, and the list is redrawn and the window raised at most
// every REFRESH_DELAY ms, once the lines waiting by then are in.
#define REFRESH_TIMER 1
#define REFRESH_DELAY 50
static int refreshPending;

static void refreshEventList()
{
    KillTimer(warningsWindow, REFRESH_TIMER);
    refreshPending = 0;
    SendMessageA(eventList, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(eventList, NULL, TRUE);
    // Already shown and in front: raising it again would change nothing.
    if (!IsWindowVisible(warningsWindow) || GetForegroundWindow() != warningsWindow)
        raiseWarningsWindow();
}

static void addEventLine(const char *line)
{
    if (!refreshPending) {
        refreshPending = 1;
        SendMessageA(eventList, WM_SETREDRAW, FALSE, 0);
        if (!SetTimer(warningsWindow, REFRESH_TIMER, REFRESH_DELAY, NULL))
            PostMessageA(warningsWindow, WM_LOG_REFRESH, 0, 0);
    }
    MessageBeep(MB_ICONEXCLAMATION);
    if (listingDisabled || !eventList)
        return;
    LRESULT index = SendMessageA(eventList, LB_ADDSTRING, 0, (LPARAM)line);
    if (index < 0)
        return; // the list could not take it
    SendMessageA(eventList, LB_SETTOPINDEX, index, 0);
    HDC context = GetDC(eventList);
    if (context) {
        HGDIOBJ font = (HGDIOBJ)SendMessageA(eventList, WM_GETFONT, 0, 0);
        HGDIOBJ old = font ? SelectObject(context, font) : NULL;
        SIZE extent;
        BOOL measured = GetTextExtentPoint32A(context, line, (int)strlen(line), &extent);
        if (old)
            SelectObject(context, old);
        ReleaseDC(eventList, context);
        if (measured && extent.cx > maxLineExtent) {
            maxLineExtent = extent.cx;
            SendMessageA(eventList, LB_SETHORIZONTALEXTENT, extent.cx, 0);
        }
    }
    if (index > LOG_LINE_LIMIT) {
        LRESULT notice = SendMessageA(eventList, LB_ADDSTRING, 0, (LPARAM)LIMIT_NOTICE);
        SendMessageA(eventList, LB_SETTOPINDEX, notice, 0);
        listingDisabled = 1;
    }
}

static void setTrayState(int iconId, int tipId)
{
    trayIconData.hIcon =
        (HICON)LoadImageA(appInstance, MAKEINTRESOURCEA(iconId), IMAGE_ICON, 16, 16, 0);
    trayIconData.uFlags = NIF_ICON | NIF_TIP;
    LoadStringA(appInstance, tipId, trayIconData.szTip, sizeof trayIconData.szTip);
    if (!Shell_NotifyIconA(NIM_MODIFY, &trayIconData)) {
        lwMessageBox(NULL, "can't modify tray", "QMR Lurewatch", MB_ICONWARNING);
        ExitProcess(1);
    }
}

void setTrayDown() { setTrayState(IDI_LUREWATCH_DOWN, IDS_TIP_DOWN); }
void setTrayUp() { setTrayState(IDI_LUREWATCH, IDS_TIP_UP); }

HMENU optionsMenu()
{
    if (!IsWindow(warningsWindow))
        return NULL;
    HMENU bar = GetMenu(warningsWindow);
    return bar ? GetSubMenu(bar, 1) : NULL;
}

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
    warningsWindow = CreateDialogParamA(instance, MAKEINTRESOURCEA(IDD_WARNINGS), owner,
                                        warningsDialogProc, 0);
    if (!warningsWindow)
        return -1;
    if (setIconControl(instance, warningsWindow, IDC_LOGO, IDI_QMR_LOGO, 71, 28) < 0)
        return -1;
    if (setIconControl(instance, warningsWindow, IDC_APP_ICON, IDI_LUREWATCH, 100, 100) < 0)
        return -1;
    HMENU options = optionsMenu();
    if (!options)
        return -1;
    static const int listenCommands[SERVICE_COUNT] = {
        IDM_LISTEN_BO,   IDM_LISTEN_FTP,  IDM_LISTEN_TELNET, IDM_LISTEN_SMTP,
        IDM_LISTEN_HTTP, IDM_LISTEN_POP3, IDM_LISTEN_IMAP2};
    CheckMenuItem(options, IDM_FAKE_REPLIES, quiet == 0 ? MF_CHECKED : MF_UNCHECKED);
    for (int row = 0; row < SERVICE_COUNT; row++)
        CheckMenuItem(options, listenCommands[row], listenEnabled[row] ? MF_CHECKED : MF_UNCHECKED);
    CheckMenuItem(options, IDM_RUN_AT_STARTUP, runAtStartup ? MF_CHECKED : MF_UNCHECKED);
    return 0;
}

void toggleFakeReplies()
{
    quiet = quiet == 0 ? 1 : 0;
    HMENU options = optionsMenu();
    if (options)
        CheckMenuItem(options, IDM_FAKE_REPLIES, quiet == 0 ? MF_CHECKED : MF_UNCHECKED);
    HKEY key = openKeyPath(HKEY_LOCAL_MACHINE, KEY_ACCESS_WRITE, PRODUCT_KEY, NULL);
    if (!key) {
        showError(MB_ICONWARNING, "Error", "Can't open registry key: HKEY_LOCAL_MACHINE\\%s: %s",
                  PRODUCT_KEY, "Access Denied");
        return;
    }
    if (!writeDwordValue(key, "quiet", (DWORD)quiet))
        showError(MB_ICONWARNING, "Error", "Can't write to registry key: HKEY_LOCAL_MACHINE\\%s: %s",
                  PRODUCT_KEY, "Access Denied");
    RegCloseKey(key);
}

void confirmExit()
{
    int answer = lwMessageBox(NULL,
                              "This will stop Lurewatch from listening to the network until you "
                              "manually restart it.\nAre you sure?",
                              "Warning", MB_YESNO | MB_ICONWARNING);
    if (answer != IDNO)
        PostQuitMessage(0);
}

void onTrayNotify(HWND window, LPARAM lParam)
{
    if (lParam == WM_LBUTTONDBLCLK)
        raiseWarningsWindow();
    else if (lParam == WM_RBUTTONDOWN)
        showTrayMenu(window);
}

void showTrayMenu(HWND window)
{
    HMENU menu = LoadMenuA(appInstance, MAKEINTRESOURCEA(IDM_TRAY));
    if (!menu)
        return;
    HMENU popup = GetSubMenu(menu, 0);
    if (!popup) {
        DestroyMenu(menu);
        return;
    }
    POINT cursor;
    if (!GetCursorPos(&cursor))
        cursor.x = cursor.y = 0;
    CheckMenuItem(popup, IDM_TRAY_FAKE_REPLIES, quiet == 0 ? MF_CHECKED : MF_UNCHECKED);
    MENUITEMINFOA item;
    memset(&item, 0, sizeof item);
    item.cbSize = 44;
    item.fMask = MIIM_STATE;
    item.fState = MFS_DEFAULT;
    SetMenuItemInfoA(popup, IDM_TRAY_DETAILS, FALSE, &item);
    SetForegroundWindow(window);
    TrackPopupMenu(popup, TPM_RIGHTBUTTON | TPM_LEFTALIGN, cursor.x, cursor.y, 0, window, NULL);
    DestroyMenu(menu);
}

int onTrayCommand(int command)
{
    switch (command) {
    case IDM_TRAY_EXIT:
        confirmExit();
        return 0;
    case IDM_TRAY_FAKE_REPLIES:
        toggleFakeReplies();
        return 0;
    case IDM_TRAY_DETAILS:
        raiseWarningsWindow();
        return 0;
    }
    return 1;
}

LRESULT CALLBACK messageWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    case WM_COMMAND:
        if (onTrayCommand(LOWORD(wParam)) == 0)
            return 0;
        break;
    case WM_TRAY_NOTIFY:
        onTrayNotify(window, lParam);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

INT_PTR CALLBACK warningsDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        eventList = GetDlgItem(window, IDC_EVENT_LIST);
        maxLineExtent = 0;
        listingDisabled = 0;
        return TRUE;
    case WM_CLOSE:
        ShowWindow(warningsWindow, SW_HIDE);
        return TRUE;
    case WM_COMMAND:
        return handleWarningsCommand(wParam, lParam);
    case WM_LOG_ADD:
        addEventLine((const char *)lParam);
        return TRUE;
    case WM_LOG_REFRESH:
        refreshEventList();
        return TRUE;
    case WM_TIMER:
        if (wParam == REFRESH_TIMER)
            refreshEventList();
        return TRUE;
    }
    return FALSE;
}
