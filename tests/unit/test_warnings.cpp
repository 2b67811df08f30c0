// The warnings window's Options menu: its check marks as start-up makes them
// from the settings, and the Fake Replies switch.
#include "app/servicetable.h"
#include "base/settings.h"
#include "desktop/commands.h"
#include "desktop/tray.h"
#include "desktop/warnings.h"
#include "resources/resource.h"
#include "tests/unit/unit_support.h"

#include <gtest/gtest.h>

static void ensureWindow()
{
    if (!warningsWindow) {
        ASSERT_EQ(0, createWarningsWindow(appInstance, NULL));
    }
}

static int menuChecked(int command)
{
    return (GetMenuState(GetMenu(warningsWindow), command, MF_BYCOMMAND) & MF_CHECKED) ? 1 : 0;
}

TEST(WarningsWindow, InitialCheckMarksFollowTheSettings)
{
    // A window of its own, made from the settings as start-up reads them.
    HWND previous = warningsWindow;
    quiet = 0;
    int enabled[SERVICE_COUNT] = {1, 0, 2, 0, 1, 0, 1, 1, 0, 1, 1};
    for (int row = 0; row < SERVICE_COUNT; row++)
        serviceTable[row].listenEnabled = enabled[row];
    runAtStartup = 1;
    ASSERT_EQ(0, createWarningsWindow(appInstance, NULL));
    const int commands[SERVICE_COUNT] = {
        IDM_LISTEN_BO,   IDM_LISTEN_FTP,   IDM_LISTEN_TELNET, IDM_LISTEN_SMTP, IDM_LISTEN_HTTP,
        IDM_LISTEN_POP3, IDM_LISTEN_IMAP2, IDM_LISTEN_MSSQL,  IDM_LISTEN_VNC,  IDM_LISTEN_RDP,
        IDM_LISTEN_SSH};
    for (int row = 0; row < SERVICE_COUNT; row++)
        EXPECT_EQ(enabled[row] ? 1 : 0, menuChecked(commands[row])) << row;
    EXPECT_EQ(1, menuChecked(IDM_FAKE_REPLIES));
    EXPECT_EQ(1, menuChecked(IDM_RUN_AT_STARTUP));
    EXPECT_FALSE(IsWindowVisible(warningsWindow)) << "created hidden";
    DestroyWindow(warningsWindow);
    warningsWindow = previous;
    for (int row = 0; row < SERVICE_COUNT; row++)
        serviceTable[row].listenEnabled = 0;
    runAtStartup = 0;
}

TEST(WarningsWindow, FakeRepliesSwitchStoresAndSurvivesRegistryFailure)
{
    ensureWindow();
    deleteKeyTree(HKEY_LOCAL_MACHINE, PRODUCT_KEY);
    recordedBoxes.clear();
    quiet = 1;
    toggleFakeReplies();
    EXPECT_EQ(0, quiet.load()) << "the switch changes even when it cannot be stored";
    EXPECT_EQ(1, menuChecked(IDM_FAKE_REPLIES));
    ASSERT_EQ(1u, recordedBoxes.size());
    EXPECT_EQ("Can't open registry key: HKEY_LOCAL_MACHINE\\SOFTWARE\\Quillmere, "
              "Inc.\\Lurewatch 1.0: Access Denied",
              recordedBoxes[0].text);
    EXPECT_EQ("Error", recordedBoxes[0].caption);

    HKEY key =
        openKeyPath(HKEY_LOCAL_MACHINE, KEY_ACCESS_READ | KEY_ACCESS_WRITE | KEY_ACCESS_CREATE,
                    PRODUCT_KEY, NULL);
    ASSERT_TRUE(key != NULL);
    recordedBoxes.clear();
    toggleFakeReplies();
    EXPECT_EQ(1, quiet.load());
    EXPECT_EQ(0, menuChecked(IDM_FAKE_REPLIES));
    EXPECT_EQ(1u, readDwordValue(key, "quiet"));
    toggleFakeReplies();
    EXPECT_EQ(0u, readDwordValue(key, "quiet"));
    EXPECT_TRUE(recordedBoxes.empty());
    RegCloseKey(key);
    deleteKeyTree(HKEY_LOCAL_MACHINE, MAKER_KEY);
}
