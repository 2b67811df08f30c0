// The event log and everything the user sees of the running monitor: the
// tray icon with its menu, the warnings window and its list of event lines.
#ifndef LW_EVENTLOG_H
#define LW_EVENTLOG_H

#include <windows.h>
#include <atomic>

#define WM_TRAY_NOTIFY (WM_USER + 1)
#define LOG_LINE_SIZE 512
#define LOG_LINE_LIMIT 20000

// "Mon Jan 04 09:05:03": local time, no year.
struct LogTimestamp {
    char text[20];
};
void takeLogTimestamp(LogTimestamp *stamp);

extern HWND warningsWindow;
extern HWND eventList;
extern std::atomic<int> maxLineExtent;
extern std::atomic<int> listingDisabled;

void logEvent(const char *format, ...);
void raiseWarningsWindow();
void setTrayDown();
void setTrayUp();
int createWarningsWindow(HINSTANCE instance, HWND owner);
void toggleFakeReplies();
// The Options pop-up of the warnings window's menu bar, where every check
// mark lives; null when the window or its menu is not there.
HMENU optionsMenu();
void confirmExit();
LRESULT CALLBACK messageWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void onTrayNotify(HWND window, LPARAM lParam);
int onTrayCommand(int command);
void showTrayMenu(HWND window);
INT_PTR CALLBACK warningsDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

#endif
