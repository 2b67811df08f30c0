// What the unit tests share: the message-box recorder and small helpers.
#ifndef LW_UNIT_SUPPORT_H
#define LW_UNIT_SUPPORT_H

#include "app/monitor.h"
#include "base/channel.h"
#include "base/errors.h"
#include "base/listener.h"
#include "base/settings.h"
#include "desktop/tray.h"
#include "desktop/warnings.h"
#include <string>
#include <vector>

struct RecordedBox {
    HWND owner;
    std::string text;
    std::string caption;
    UINT style;
};
extern std::vector<RecordedBox> recordedBoxes;
// The message-box hook every test program starts with: records, answers OK.
int recordBox(HWND owner, const char *text, const char *caption, UINT style);

// Deletes a key with everything below it; a missing key is fine.
inline void deleteKeyTree(HKEY root, const char *path)
{
    HKEY key;
    if (RegOpenKeyExA(root, path, 0, KEY_READ | KEY_WRITE, &key) != ERROR_SUCCESS)
        return;
    char name[256];
    for (;;) {
        DWORD size = sizeof name;
        if (RegEnumKeyExA(key, 0, name, &size, NULL, NULL, NULL, NULL) != ERROR_SUCCESS)
            break;
        std::string child = std::string(path) + "\\" + name;
        deleteKeyTree(root, child.c_str());
    }
    RegCloseKey(key);
    RegDeleteKeyA(root, path);
}

#endif
