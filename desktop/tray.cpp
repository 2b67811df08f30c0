// Adds, changes and removes the notification-area icon and shows its menu.

#include "desktop/tray.h"
#include "base/events.h"
#include "base/settings.h"
#include "resources/resource.h"

#include <shellapi.h>
#include <string.h>

static NOTIFYICONDATAA trayIconData; // the 88-byte first-version layout
HWND messageWindow;

// Each state's icon is loaded once and kept: an icon loaded per change would
// be one more icon, with its two bitmaps, at every service switch.
static HICON upIcon, downIcon;

// The small icon of that id, loaded once for the run.
static HICON trayIcon(int iconId)
{
    HICON *icon = iconId == IDI_LUREWATCH_DOWN ? &downIcon : &upIcon;
    if (!*icon)
        *icon = (HICON)LoadImageA(appInstance, MAKEINTRESOURCEA(iconId), IMAGE_ICON, 16, 16, 0);
    return *icon;
}

// The icon as the record has it now, added anew: the callback message has to
// come along, as on the first add.
static int readdTrayIcon()
{
    trayIconData.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    int added = Shell_NotifyIconA(NIM_ADD, &trayIconData) ? 1 : 0;
    trayIconData.uFlags = NIF_ICON | NIF_TIP;
    return added;
}

void forgetTrayIcon()
{
    memset(&trayIconData, 0, sizeof trayIconData);
}

void removeTrayIcon()
{
    trayIconData.uFlags = 0;
    Shell_NotifyIconA(NIM_DELETE, &trayIconData);
}

const char *trayTip()
{
    return trayIconData.szTip;
}

int addTrayIcon(HWND window)
{
    trayIconData.cbSize = NOTIFYICONDATAA_V1_SIZE;
    trayIconData.hWnd = window;
    trayIconData.uID = 0;
    trayIconData.uCallbackMessage = WM_TRAY_NOTIFY;
    trayIconData.hIcon = trayIcon(IDI_LUREWATCH);
    LoadStringA(appInstance, IDS_TIP_UP, trayIconData.szTip, sizeof trayIconData.szTip);
    return readdTrayIcon();
}

// Set while the shell has no notification area to show the icon in: the
// record keeps the icon's state until the shell is back and says so.
static int trayMissing;

void onTaskbarCreated()
{
    // The message also comes when the shell merely says it again; an icon it
    // still has is changed in place instead.
    if (readdTrayIcon() || Shell_NotifyIconA(NIM_MODIFY, &trayIconData))
        trayMissing = 0;
}

static TrayStateFunction trayStateFunction;

void setTrayStateFunction(TrayStateFunction function)
{
    trayStateFunction = function;
}

// Shows the icon and tip of that state, offering the icon again to a shell
// that has forgotten it.
static void setTrayState(int iconId, int tipId)
{
    if (trayStateFunction) {
        trayStateFunction(iconId == IDI_LUREWATCH_DOWN);
        return;
    }
    trayIconData.hIcon = trayIcon(iconId);
    trayIconData.uFlags = NIF_ICON | NIF_TIP;
    LoadStringA(appInstance, tipId, trayIconData.szTip, sizeof trayIconData.szTip);
    if (Shell_NotifyIconA(NIM_MODIFY, &trayIconData))
        return;
    // A shell that restarted without our hearing of it has forgotten the
    // icon: it is offered once more.
    if (readdTrayIcon()) {
        trayMissing = 0;
        return;
    }
    // No notification area at all (the shell is gone or not back yet): the
    // monitor goes on watching, and the icon returns with the shell.
    if (trayMissing)
        return;
    trayMissing = 1;
    LogTimestamp stamp;
    takeLogTimestamp(&stamp);
    logEvent("%s    no notification area: the icon returns with the taskbar", stamp.text);
}

void setTrayDown()
{
    setTrayState(IDI_LUREWATCH_DOWN, IDS_TIP_DOWN);
}
void setTrayUp()
{
    setTrayState(IDI_LUREWATCH, IDS_TIP_UP);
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
    if (settingFixed("quiet", 1))
        EnableMenuItem(popup, IDM_TRAY_FAKE_REPLIES, MF_BYCOMMAND | MF_GRAYED);
    MENUITEMINFOA item;
    memset(&item, 0, sizeof item);
    item.cbSize = 44;
    item.fMask = MIIM_STATE;
    item.fState = MFS_DEFAULT;
    SetMenuItemInfoA(popup, IDM_TRAY_DETAILS, FALSE, &item);
    SetForegroundWindow(window);
    TrackPopupMenu(popup, TPM_RIGHTBUTTON | TPM_LEFTALIGN, cursor.x, cursor.y, 0, window, NULL);
    // A menu of a window in the background closes on a click elsewhere only
    // once the window's queue has had a message after it: without this one
    // the menu can stay open, or the next right click shows nothing.
    PostMessageA(window, WM_NULL, 0, 0);
    DestroyMenu(menu);
}
