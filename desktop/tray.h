// The tray icon: its two states, its callback and its pop-up menu (whose
// commands the warnings window's command module carries out).
// GUI thread only; listener threads report failures through the event
// channel instead.
#ifndef LW_TRAY_H
#define LW_TRAY_H

#include <windows.h>
#include <shellapi.h>

// The icon's callback, a message private to the message window.
#define WM_TRAY_NOTIFY (WM_APP + 1)

extern NOTIFYICONDATAA trayIconData; // the 88-byte first-version layout
// The hidden window the icon reports to; the application creates it.
extern HWND messageWindow;

// Fills trayIconData for the window in the normal state and adds the icon
// once; 1 when the shell took it, else 0. Start-up retries it.
int addTrayIcon(HWND window);
// The shell has (re)started and knows no icon of ours: the icon goes back
// in the state and with the tip it has now.
void onTaskbarCreated();
void setTrayDown();
void setTrayUp();
void showTrayMenu(HWND window);

#endif
