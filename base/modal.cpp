// The one seam for message boxes and beeps, which tests redirect.

#include "base/modal.h"

static MessageBoxHook messageBoxHook;

int lwMessageBox(HWND owner, const char *text, const char *caption, UINT style)
{
    if (messageBoxHook)
        return messageBoxHook(owner, text, caption, style);
    return MessageBoxA(owner, text, caption, style);
}

void setMessageBoxHook(MessageBoxHook hook) { messageBoxHook = hook; }

static BeepHook beepHook;

void lwBeep(UINT type)
{
    if (beepHook)
        beepHook(type);
    else
        MessageBeep(type);
}

void setBeepHook(BeepHook hook) { beepHook = hook; }
