// The one seam for calls that block on the user or reach the speaker: every
// message box of the program goes through lwMessageBox and every warning
// beep through lwBeep, which a unit test may redirect to a recorder so that
// nothing waits for a click and beeps can be counted.
#ifndef LW_MODAL_H
#define LW_MODAL_H

#include <windows.h>

typedef int (*MessageBoxHook)(HWND owner, const char *text, const char *caption, UINT style);

int lwMessageBox(HWND owner, const char *text, const char *caption, UINT style);
void setMessageBoxHook(MessageBoxHook hook); // null restores MessageBoxA

typedef void (*BeepHook)(UINT type);
void lwBeep(UINT type);
void setBeepHook(BeepHook hook); // null restores MessageBeep

#endif
