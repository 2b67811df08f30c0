#include "core/modal.h"
#include "core/settings.h"
#include "install/install.h"

void dispatchCommandLine(const char *arguments)
{
    (void)arguments;
    HKEY key = openKeyPath(HKEY_LOCAL_MACHINE, KEY_ACCESS_READ, UNINSTALL_KEY, NULL);
    if (key) {
        RegCloseKey(key);
        return;
    }
    lwMessageBox(NULL, "Lurewatch is not installed on this computer.", "QMR Lurewatch",
                 MB_ICONWARNING);
    ExitProcess(1);
}
