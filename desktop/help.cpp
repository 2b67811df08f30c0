// Opens the maker's pages and shows the About box.

#include "desktop/help.h"
#include "base/modal.h"
#include "base/settings.h"
#include "desktop/tray.h"
#include "resources/resource.h"

#include <shellapi.h>
#include <stdio.h>
#include <string.h>

#define TEMP_FILE_NAME ".html"
// Room in a MAX_PATH buffer for the temporary folder and the file name.
#define MAX_TEMP_FOLDER_LENGTH (MAX_PATH - 1 - (int)(sizeof TEMP_FILE_NAME - 1))
#define STARTUP_INFO_SIZE 68

// A warning box owned by the hidden message window, for when the warnings
// window may not be there.
static void warnUnowned(const char *text)
{
    lwMessageBox(messageWindow, text, "Error", MB_ICONWARNING);
}

// Why the association lookup failed. Where the system leaves the thread's
// last error at 0 and says why only in the lookup's result, that result is
// turned into the matching error code, so the user is not told that all
// went well.
static DWORD lookupError(INT_PTR found)
{
    DWORD error = GetLastError();
    if (error)
        return error;
    if (found == 0)
        return ERROR_NOT_ENOUGH_MEMORY;
    if (found == SE_ERR_NOASSOC)
        return ERROR_NO_ASSOCIATION;
    return (DWORD)found; // file or path not found, bad format: the same codes
}

int launchBrowser(const char *address)
{
    if (strlen(address) > MAX_ADDRESS_LENGTH) {
        warnUnowned("URL too long");
        return -1;
    }
    char tempFile[MAX_PATH];
    DWORD length = GetTempPathA(MAX_PATH, tempFile);
    if (length == 0 || length > (DWORD)MAX_TEMP_FOLDER_LENGTH) {
        warnUnowned("bad TEMP path");
        return -1;
    }
    strcpy(tempFile + length, TEMP_FILE_NAME);

    // The association is looked up by the name of an existing file, so a
    // file of that extension has to exist for the lookup; the system
    // removes it when the handle is closed. If another program already
    // has one there, that one serves and stays.
    HANDLE file =
        CreateFileA(tempFile, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, NULL);

    char browser[MAX_PATH + 1];
    browser[0] = 0;
    SetLastError(0); // what is read below is the lookup's own reason
    HINSTANCE found = FindExecutableA(tempFile, NULL, browser);
    if ((INT_PTR)found <= 32)
        showError(MB_ICONWARNING, "Error", "%s", systemErrorText(lookupError((INT_PTR)found)));

    // Quoted, so that a browser under a folder with blanks in its name is
    // started and not some prefix of its path.
    char commandLine[2 + MAX_PATH + 1 + MAX_ADDRESS_LENGTH + 1];
    snprintf(commandLine, sizeof commandLine, "\"%s\" %s", browser, address);

    int result = 0;
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = STARTUP_INFO_SIZE;
    PROCESS_INFORMATION process;
    if (CreateProcessA(NULL, commandLine, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) {
        // Nobody waits for the browser; its handles are not kept.
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    } else {
        showError(MB_ICONWARNING, "Error", "Can't start browser: %s",
                  systemErrorText(GetLastError()));
        result = -1;
    }
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    return result;
}

void showAboutBox(HWND owner)
{
    DialogBoxParamA(appInstance, MAKEINTRESOURCEA(IDD_ABOUT), owner, aboutDialogProc, 0);
}

// The large logo that replaces the template's icon; freed with the box.
static HANDLE aboutLogo;

INT_PTR CALLBACK aboutDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    (void)lParam;
    switch (message) {
    case WM_INITDIALOG:
        aboutLogo = LoadImageA(appInstance, MAKEINTRESOURCEA(IDI_QMR_LOGO), IMAGE_ICON, 71, 28,
                               LR_DEFAULTCOLOR);
        SendMessageA(GetDlgItem(window, IDC_LOGO), STM_SETIMAGE, IMAGE_ICON, (LPARAM)aboutLogo);
        SendMessageA(GetDlgItem(window, IDC_ABOUT_ADDRESS), WM_SETTEXT, 0, (LPARAM)HOME_PAGE);
        return 1;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK:
        case IDCANCEL:
            EndDialog(window, 0);
            return 1;
        case IDC_LOGO:
        case IDC_ABOUT_ADDRESS:
            launchBrowser(HOME_PAGE);
            return 1;
        case IDC_APP_ICON:
            return 1;
        }
        return 0;
    case WM_DESTROY:
        if (aboutLogo) {
            DestroyIcon((HICON)aboutLogo);
            aboutLogo = NULL;
        }
        return 0;
    }
    return 0;
}
