// The commands of the warnings window's menu bar and its logo.
#ifndef LW_COMMANDS_H
#define LW_COMMANDS_H

#include <windows.h>

INT_PTR handleWarningsCommand(WPARAM wParam, LPARAM lParam);
int saveLogAs();

#endif
