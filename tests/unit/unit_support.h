// What the tests of the desktop and the application share beside
// unit_base.h: the warnings list's lines, which other threads' events reach
// only through this thread's message pump, and the fixture of the tests
// that run the program's own service rows.
#ifndef LW_UNIT_SUPPORT_H
#define LW_UNIT_SUPPORT_H

#include "app/monitor.h"
#include "base/channel.h"
#include "base/errors.h"
#include "base/listener.h"
#include "base/settings.h"
#include "desktop/commands.h"
#include "desktop/tray.h"
#include "desktop/warnings.h"
#include "resources/resource.h"
#include "tests/unit/unit_base.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

// The list's line at index as it is now; "<none>" past its end.
inline std::string listText(int index)
{
    char line[LOG_LINE_SIZE + 16];
    LRESULT n = SendMessageA(warningsList(), LB_GETTEXT, index, (LPARAM)line);
    return n == LB_ERR ? std::string("<none>") : std::string(line, (size_t)n);
}

// The list's line at index once the events waiting in the channel are in
// it; "<none>" past its end.
inline std::string listLine(int index)
{
    drainEvents();
    return listText(index);
}

inline int listCount()
{
    drainEvents();
    return (int)SendMessageA(warningsList(), LB_GETCOUNT, 0, 0);
}

// Every line of the list, the waiting events included.
inline std::vector<std::string> listLines()
{
    std::vector<std::string> lines;
    int count = listCount();
    for (int i = 0; i < count; i++)
        lines.push_back(listText(i));
    return lines;
}

// Every line of the list without its stamp.
inline std::vector<std::string> listEvents()
{
    std::vector<std::string> events;
    for (const std::string &line : listLines())
        events.push_back(withoutStamp(line));
    return events;
}

// The tests that start and stop the service rows: each opens on the
// warnings window (made once) with an empty list, and stops every row when
// it ends, so one test's listeners and lines are never the next one's.
class ServiceRowsTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        if (!warningsWindow) {
            ASSERT_EQ(0, createWarningsWindow(appInstance, NULL));
        }
        // Lines an earlier test's listeners left waiting are not this test's.
        drainEvents();
        handleWarningsCommand(IDM_CLEAR, 0);
        quiet = 0;
    }
    void TearDown() override
    {
        for (int row = 0; row < serviceRowCount(); row++) {
            ServiceEntry *entry = serviceRow(row);
            stopListener(entry);
            pumpUntil([entry] { return entry->running == 0; }, 3000);
        }
    }
};

#endif
