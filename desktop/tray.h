// The tray icon: its two states, its callback and its pop-up menu (whose
// commands the warnings window's command module carries out).
// GUI thread only; listener threads report failures through the event
// channel instead.
#ifndef LW_TRAY_H
#define LW_TRAY_H

#include <windows.h>

// The icon's callback, a message private to the message window.
#define WM_TRAY_NOTIFY (WM_APP + 1)

// The hidden window the icon reports to; the application creates it.
extern HWND messageWindow;

// The icon's record as a start finds it: no icon yet.
void forgetTrayIcon();
// Fills the icon's record for the window in the normal state and adds the
// icon once; 1 when the shell took it, else 0. Start-up retries it.
int addTrayIcon(HWND window);
// Takes the icon out of the notification area, at shutdown.
void removeTrayIcon();
// The tip the icon shows now.
const char *trayTip();
// The shell has (re)started and knows no icon of ours: the icon goes back
// in the state and with the tip it has now.
void onTaskbarCreated();
void setTrayDown();
void setTrayUp();
// Where the program has no notification area of its own (the service),
// the icon's state goes to this function instead; null: the shell's icon.
typedef void (*TrayStateFunction)(int down);
void setTrayStateFunction(TrayStateFunction function);
void showTrayMenu(HWND window);

#endif
