// The Help menu's actions: opening the maker's pages in the browser that
// the system associates with HTML files, and the About box.
#ifndef LW_HELP_H
#define LW_HELP_H

#include <windows.h>

// The maker's web site; the home page is its root.
#define MAKER_SITE "http://www.quillmere.example"
#define HOME_PAGE MAKER_SITE "/"
#define DOCS_PAGE MAKER_SITE "/products/lurewatch/docs/"

#define MAX_ADDRESS_LENGTH 259

// Starts the browser on the address; -1 when it could not (the user has
// been told why), 0 otherwise.
int launchBrowser(const char *address);

// Shows the About box, modal to owner (the warnings window).
void showAboutBox(HWND owner);
INT_PTR CALLBACK aboutDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

#endif
