// What the unit tests share: the message-box recorder and small helpers.
#ifndef LW_UNIT_SUPPORT_H
#define LW_UNIT_SUPPORT_H

#include "core/monitor.h"
#include <string>
#include <vector>

struct RecordedBox {
    HWND owner;
    std::string text;
    std::string caption;
    UINT style;
};
extern std::vector<RecordedBox> recordedBoxes;

#endif
