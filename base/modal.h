// The one seam for calls that block on the user: every message box of the
// program goes through lwMessageBox, which a unit test may redirect to a
// recorder so that nothing waits for a click.
#ifndef LW_MODAL_H
#define LW_MODAL_H

#include <windows.h>

typedef int (*MessageBoxHook)(HWND owner, const char *text, const char *caption, UINT style);

int lwMessageBox(HWND owner, const char *text, const char *caption, UINT style);
void setMessageBoxHook(MessageBoxHook hook); // null restores MessageBoxA

#endif
