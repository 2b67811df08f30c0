// What the command and help tests share: the program's warnings window in
// this process with a tray icon of its own, a message pump, and a helping
// hand that works a modal dialog from another thread while the test thread
// sits inside the dialog, as the user would.
#ifndef LW_TEST_COMMANDS_SUPPORT_H
#define LW_TEST_COMMANDS_SUPPORT_H

#include "app/monitor.h"
#include "desktop/tray.h"
#include "desktop/warnings.h"
#include "resources/resource.h"
#include "tests/unit/unit_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

// The window as start-up makes it, created once per test program; and a
// tray icon, which the tray state changes need to exist.
inline void ensureWarningsWindow()
{
    if (warningsWindow)
        return;
    ASSERT_EQ(0, createWarningsWindow(appInstance, NULL));
    forgetTrayIcon();
    ASSERT_EQ(1, addTrayIcon(warningsWindow));
}

inline int isChecked(int command)
{
    HMENU options = GetSubMenu(GetMenu(warningsWindow), 1);
    return (GetMenuState(options, command, MF_BYCOMMAND) & MF_CHECKED) ? 1 : 0;
}

struct DialogSearch {
    const char *caption;
    HWND except;
    HWND found;
};

inline BOOL CALLBACK matchDialog(HWND w, LPARAM data)
{
    DialogSearch *s = (DialogSearch *)data;
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    char cls[64], text[256];
    GetClassNameA(w, cls, sizeof cls);
    if (pid != GetCurrentProcessId() || strcmp(cls, "#32770") || !IsWindowVisible(w) ||
        w == warningsWindow || w == s->except)
        return TRUE;
    // Only now ask for the caption: asking a window of a thread that does
    // not answer messages (the dialog's helpers have some) would hang here.
    GetWindowTextA(w, text, sizeof text);
    if (s->caption && strcmp(text, s->caption))
        return TRUE;
    s->found = w;
    return FALSE;
}

// A shown dialog of this process (other than the warnings window) by its
// caption; with a null caption, any.
inline HWND ownDialog(const char *caption, HWND except = NULL)
{
    DialogSearch search = {caption, except, NULL};
    EnumWindows(matchDialog, (LPARAM)&search);
    return search.found;
}

// Waits on a thread of its own for a dialog with the caption and works it
// with act; gives up once the test is done with it (or after 20 s).
class DialogHand
{
  public:
    DialogHand(const char *caption, std::function<void(HWND)> act)
        : caption_(caption), act_(act), thread_([this] { run(); })
    {
    }
    ~DialogHand()
    {
        stop_ = true;
        thread_.join();
    }
    bool acted() const { return acted_; }

  private:
    void run()
    {
        DWORD start = GetTickCount();
        while (!stop_ && GetTickCount() - start < 20000) {
            HWND dialog = ownDialog(caption_.c_str());
            if (dialog) {
                Sleep(200); // let it finish its layout
                act_(dialog);
                acted_ = true;
                return;
            }
            Sleep(30);
        }
    }
    std::string caption_;
    std::function<void(HWND)> act_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> acted_{false};
    std::thread thread_;
};

// A warning box as the program shows its failures: caption "Error".
inline void expectWarning(const RecordedBox &box, const std::string &text, HWND owner)
{
    EXPECT_EQ(text, box.text);
    EXPECT_EQ("Error", box.caption);
    EXPECT_EQ((UINT)MB_ICONWARNING, box.style);
    EXPECT_TRUE(box.owner == owner) << text;
}

inline void pressButton(HWND dialog, int id)
{
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)GetDlgItem(dialog, id));
}

#endif
