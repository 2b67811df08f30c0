#include "commands/commands.h"
#include "core/eventlog.h"
#include "resources/resource.h"

INT_PTR handleWarningsCommand(WPARAM wParam, LPARAM lParam)
{
    (void)lParam;
    switch (LOWORD(wParam)) {
    case IDM_CLEAR:
        SendMessageA(eventList, LB_RESETCONTENT, 0, 0);
        maxLineExtent = 0;
        listingDisabled = 0;
        SendMessageA(eventList, LB_SETHORIZONTALEXTENT, 0, 0);
        return 1;
    case IDM_HIDE:
        ShowWindow(warningsWindow, SW_HIDE);
        return 1;
    case IDM_EXIT:
        confirmExit();
        return 1;
    case IDM_FAKE_REPLIES:
        toggleFakeReplies();
        return 1;
    }
    return 0;
}
