// Entry point of every unit test program: Windows Sockets and a recorder for
// message boxes are set up once, as the program itself would have them.
#include "app/servicetable.h"
#include "base/modal.h"
#include "tests/unit/unit_support.h"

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
    setServiceRows(serviceTable, SERVICE_COUNT);
    return RUN_ALL_TESTS();
}
