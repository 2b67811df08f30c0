// Entry point of every unit test program: Windows Sockets and a recorder for
// message boxes are set up once, as the program itself would have them, and
// for the tests of the desktop and the application the program's own
// service rows.
#include "base/modal.h"
#include "base/settings.h"
#include "tests/unit/unit_base.h"
#ifdef LW_TEST_APP_ROWS
#include "app/servicetable.h"
#endif

#include <gtest/gtest.h>
#include <winsock2.h>

std::vector<RecordedBox> recordedBoxes;

int recordBox(HWND owner, const char *text, const char *caption, UINT style)
{
    recordedBoxes.push_back({owner, text, caption, style});
    return IDOK;
}

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    WSADATA wsa;
    WSAStartup(MAKEWORD(1, 1), &wsa);
    setMessageBoxHook(recordBox);
    appInstance = GetModuleHandleA(NULL);
#ifdef LW_TEST_APP_ROWS
    setServiceRows(serviceTable, SERVICE_COUNT);
#endif
    return RUN_ALL_TESTS();
}
