// The Event Outputs dialog of the Options menu: the journal's file, the
// syslog collector and the Event Log switch. OK checks what was typed,
// stores it under PRODUCT_KEY and puts it to work at once.
#ifndef LW_OUTPUTSDIALOG_H
#define LW_OUTPUTSDIALOG_H

#include <windows.h>

// Modal to owner (the warnings window); GUI thread.
void showOutputsDialog(HWND owner);
INT_PTR CALLBACK outputsDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The settings read again into the dialog, if it is open: it shows what is
// in force, whoever changed it.
void refreshOutputsDialog();

// What the dialog accepts, apart from whether a name resolves:
// a port of 1 to 65535 in decimal digits (else 0),
int parsePort(const char *text);
// a host name (letters, digits, '-' and '_' in dot-separated labels), a
// dotted IPv4 address or an IPv6 address that names a host (nonzero when it
// is one),
int isHostName(const char *text);
// a full path: a drive and its root, or a network share.
int isFullPath(const char *text);

#endif
