// What the tests of the desktop and the application share beside
// unit_base.h: the warnings list's lines, which other threads' events reach
// only through this thread's message pump.
#ifndef LW_UNIT_SUPPORT_H
#define LW_UNIT_SUPPORT_H

#include "app/monitor.h"
#include "base/channel.h"
#include "base/errors.h"
#include "base/listener.h"
#include "base/settings.h"
#include "desktop/tray.h"
#include "desktop/warnings.h"
#include "tests/unit/unit_base.h"
#include <functional>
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

#endif
