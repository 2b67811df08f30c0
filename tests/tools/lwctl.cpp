// lwctl: drives a running Lurewatch from outside, as a person at the desktop
// would, for the end-to-end tests. Run under the same Wine prefix.
//
//   lwctl list                  the warnings window's event lines, one a line
//   lwctl count                 how many lines the list holds
//   lwctl visible               1 when the warnings window is shown, else 0
//   lwctl cmd ID                menu command ID to the warnings window (posted)
//   lwctl tray ID               tray menu command ID to the message window (posted)
//   lwctl traynotify LPARAM     the tray icon's callback message (posted)
//   lwctl close                 WM_CLOSE to the message window (posted)
//   lwctl menustate ID          check state of item ID of the warnings menu: 1, 0
//   lwctl menugrayed ID         1 when item ID of the warnings menu is greyed, else 0
//                               (both read inside the monitor by lwprobe.dll)
//   lwctl boxes                 every shown dialog box: caption<TAB>texts
//   lwctl waitbox CAPTION SECS  wait for a dialog with that caption; print its text
//   lwctl answer CAPTION ID SECS  wait for it, print its text, press button ID
//   lwctl settext CAPTION ID TEXT set the text of control ID of that dialog
//   lwctl gettext CAPTION ID    print the text of control ID of that dialog
//   lwctl checked CAPTION ID    1 when button ID of that dialog is checked, else 0
//   lwctl enabled CAPTION ID    1 when control ID of that dialog is enabled, else 0
//   lwctl check CAPTION ID 0|1  set button ID's check as a click would, and tell the dialog
//   lwctl waitgone CAPTION SECS wait until no dialog with that caption is shown
//   lwctl running               1 when a monitor's message window exists
//   lwctl traypixels            red=N teal=M: the tray icon's colours on screen
//   lwctl windows               every top-level window: handle, pid, shown, class, title
//   lwctl send ID N             menu command ID to the warnings window N times,
//                               each waited for (at most 30 s)
//   lwctl objects               gdi=N user=M: the objects the monitor holds
//                               (counted inside it by lwprobe.dll)
//   lwctl trayremove            takes the monitor's icon out of the notification
//                               area, as a shell that restarted has lost it
//   lwctl taskbarcreated        what a (re)started shell broadcasts
//   lwctl shellgone             ends the process of the shell's notification
//                               area (Shell_TrayWnd), as when Explorer crashes
//   lwctl keyrights PATH        the access list of HKLM\PATH in the system's text form
//   lwctl dirrights PATH        the access list of the folder PATH, the same way
//   lwctl piperights NAME       the access list of the named pipe NAME, the same
//                               way (opening it to read, as a client)
//   lwctl pipeserve NAME LINE   makes the named pipe NAME before its owner can,
//                               prints "serving", then sends every client that
//                               connects LINE as one of the viewers' line
//                               messages and prints "served"; runs until ended
//   lwctl deleteonwrite CAPTION KEY  as the debugger of the process that shows
//                               the dialog CAPTION, delete KEY (below
//                               HKEY_LOCAL_MACHINE) the moment that process
//                               first calls RegSetValueExA, then let it go on;
//                               prints "attached" once it waits for the call
//
// Exit code 0 on success, 2 when the window sought is not there (in time).
#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

// The waits of the tests' own, scaled like theirs by LW_TIME_SCALE on a
// loaded machine.
static DWORD scaledMs(DWORD ms)
{
    const char *scale = getenv("LW_TIME_SCALE");
    double factor = scale && *scale ? atof(scale) : 1.0;
    return factor > 0 ? (DWORD)(ms * factor) : ms;
}

static void out(const std::string &s)
{
    DWORD written;
    HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
    WriteFile(h, s.data(), (DWORD)s.size(), &written, NULL);
}

// Another process's list box text arrives as UTF-16 under Wine; ask for it
// that way and turn it back into the single-byte text the program wrote.
static std::string windowText(HWND w)
{
    int n = (int)SendMessageW(w, WM_GETTEXTLENGTH, 0, 0);
    std::vector<wchar_t> buffer(n + 2);
    SendMessageW(w, WM_GETTEXT, n + 1, (LPARAM)buffer.data());
    char narrow[8192];
    int len = WideCharToMultiByte(1252, 0, buffer.data(), -1, narrow, sizeof narrow, NULL, NULL);
    return len > 0 ? std::string(narrow, len - 1) : std::string();
}

static std::string listText(HWND list, int index)
{
    int n = (int)SendMessageW(list, LB_GETTEXTLEN, index, 0);
    if (n < 0)
        return std::string();
    std::vector<wchar_t> buffer(n + 2);
    SendMessageW(list, LB_GETTEXT, index, (LPARAM)buffer.data());
    std::vector<char> narrow(2 * n + 8);
    int len = WideCharToMultiByte(1252, 0, buffer.data(), -1, narrow.data(), (int)narrow.size(),
                                  NULL, NULL);
    return len > 0 ? std::string(narrow.data(), len - 1) : std::string();
}

static HWND warnings()
{
    return FindWindowA("#32770", "QMR Lurewatch - Warnings");
}
static HWND messageWindow()
{
    return FindWindowA("QMRLWWndClass", NULL);
}

struct Found {
    const char *caption;
    HWND window;
};

static BOOL CALLBACK findDialog(HWND w, LPARAM data)
{
    Found *f = (Found *)data;
    char cls[64], caption[256];
    GetClassNameA(w, cls, sizeof cls);
    if (strcmp(cls, "#32770") || !IsWindowVisible(w))
        return TRUE;
    GetWindowTextA(w, caption, sizeof caption);
    if (!strcmp(caption, f->caption)) {
        f->window = w;
        return FALSE;
    }
    return TRUE;
}

static HWND dialogByCaption(const char *caption)
{
    Found f = {caption, NULL};
    EnumWindows(findDialog, (LPARAM)&f);
    return f.window;
}

static HWND waitDialog(const char *caption, double seconds)
{
    DWORD end = GetTickCount() + (DWORD)(seconds * 1000);
    for (;;) {
        HWND w = dialogByCaption(caption);
        if (w)
            return w;
        if ((int)(GetTickCount() - end) > 0)
            return NULL;
        Sleep(50);
    }
}

// The static texts of a dialog that a person sees, which for a message box
// is its message.
static BOOL CALLBACK collectText(HWND child, LPARAM data)
{
    std::string *texts = (std::string *)data;
    char cls[64];
    GetClassNameA(child, cls, sizeof cls);
    if (!_stricmp(cls, "Static") && IsWindowVisible(child)) {
        std::string t = windowText(child);
        if (!t.empty()) {
            if (!texts->empty())
                *texts += "\t";
            *texts += t;
        }
    }
    return TRUE;
}

static std::string dialogTexts(HWND w)
{
    std::string texts;
    EnumChildWindows(w, collectText, (LPARAM)&texts);
    return texts;
}

static std::string escapeLines(const std::string &s)
{
    // One box a line: line breaks inside a message become \r and \n.
    std::string r;
    for (char c : s) {
        if (c == '\r')
            r += "\\r";
        else if (c == '\n')
            r += "\\n";
        else
            r += c;
    }
    return r;
}

static BOOL CALLBACK listDialogs(HWND w, LPARAM data)
{
    std::string *all = (std::string *)data;
    char cls[64], caption[256];
    GetClassNameA(w, cls, sizeof cls);
    if (strcmp(cls, "#32770") || !IsWindowVisible(w))
        return TRUE;
    GetWindowTextA(w, caption, sizeof caption);
    if (w == warnings())
        return TRUE; // the program's own window, not a box
    *all += std::string(caption) + "\t" + escapeLines(dialogTexts(w)) + "\n";
    return TRUE;
}

static BOOL CALLBACK listWindows(HWND w, LPARAM data)
{
    std::string *all = (std::string *)data;
    char cls[128], title[256];
    DWORD pid = 0;
    GetClassNameA(w, cls, sizeof cls);
    GetWindowTextA(w, title, sizeof title);
    GetWindowThreadProcessId(w, &pid);
    char line[512];
    snprintf(line, sizeof line, "%p\t%lu\t%d\t%s\t%s\n", (void *)w, (unsigned long)pid,
             IsWindowVisible(w) ? 1 : 0, cls, title);
    *all += line;
    return TRUE;
}

// What the notification area shows, read off the screen: how many pixels of
// the tray window are the red of the listener-down mark, and how many the
// teal of the eye that both icons carry.
static int trayPixels()
{
    HWND tray = FindWindowA("__winex11_standalone_tray", NULL);
    if (!tray)
        tray = FindWindowA("Shell_TrayWnd", NULL);
    RECT r;
    if (!tray || !GetWindowRect(tray, &r))
        return 2;
    int w = r.right - r.left, h = r.bottom - r.top;
    if (w <= 0 || h <= 0)
        return 2;
    // Other windows (the warnings window opens at the top left too) may
    // cover it: bring it to the top for the reading.
    SetWindowPos(tray, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    // Erased too: Wine's stand-alone tray paints a changed icon over the
    // old one, so the down icon's red stays where the normal one is
    // transparent until the window is repainted from its background.
    RedrawWindow(tray, NULL, NULL, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    Sleep(300);
    HDC screen = GetDC(NULL);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info;
    memset(&info, 0, sizeof info);
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void *bits = NULL;
    HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, NULL, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
    int red = 0, teal = 0;
    const unsigned char *p = (const unsigned char *)bits;
    for (int i = 0; i < w * h; i++, p += 4) {
        int b = p[0], g = p[1], rr = p[2];
        if (rr > 200 && g < 70 && b < 70)
            red++;
        if (rr < 40 && g > 100 && g < 160 && b > 100 && b < 160)
            teal++;
    }
    SetWindowPos(tray, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(NULL, screen);
    out("red=" + std::to_string(red) + " teal=" + std::to_string(teal) + "\n");
    return 0;
}

// An object's DACL as SDDL, "D:(A;;KA;;;BA)...", read back the way any
// program would see it.
static int printRights(HANDLE object, SE_OBJECT_TYPE type)
{
    PSECURITY_DESCRIPTOR descriptor = NULL;
    PACL dacl = NULL;
    DWORD rc = GetSecurityInfo(object, type, DACL_SECURITY_INFORMATION, NULL, NULL, &dacl, NULL,
                               &descriptor);
    if (rc != ERROR_SUCCESS)
        return 2;
    char *text = NULL;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorA(
            descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, NULL)) {
        LocalFree(descriptor);
        return 2;
    }
    out(std::string(text) + "\n");
    LocalFree(text);
    LocalFree(descriptor);
    return 0;
}

// The DACL of a key below HKEY_LOCAL_MACHINE.
static int keyRights(const char *path)
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, READ_CONTROL, &key) != ERROR_SUCCESS)
        return 2;
    int rc = printRights(key, SE_REGISTRY_KEY);
    RegCloseKey(key);
    return rc;
}

// The DACL of a folder.
static int folderRights(const char *path)
{
    HANDLE folder =
        CreateFileA(path, READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (folder == INVALID_HANDLE_VALUE)
        return 2;
    int rc = printRights(folder, SE_FILE_OBJECT);
    CloseHandle(folder);
    return rc;
}

static int pipeServe(const char *name, const char *line)
{
    std::string message = std::string("L") + line;
    std::string framed;
    framed += (char)(message.size() & 0xFF);
    framed += (char)(message.size() >> 8);
    framed += message;
    HANDLE pipe = CreateNamedPipeA(name, PIPE_ACCESS_OUTBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                   PIPE_TYPE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 65536, 0,
                                   0, NULL);
    if (pipe == INVALID_HANDLE_VALUE)
        return 1;
    out("serving\n");
    for (;;) {
        if (ConnectNamedPipe(pipe, NULL) || GetLastError() == ERROR_PIPE_CONNECTED) {
            DWORD written = 0;
            WriteFile(pipe, framed.data(), (DWORD)framed.size(), &written, NULL);
            FlushFileBuffers(pipe);
            out("served\n");
        }
        DisconnectNamedPipe(pipe);
    }
}

static int pipeRights(const char *name)
{
    HANDLE pipe = CreateFileA(name, GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
    if (pipe == INVALID_HANDLE_VALUE)
        return 2;
    int rc = printRights(pipe, SE_KERNEL_OBJECT);
    CloseHandle(pipe);
    return rc;
}

// A registry key that goes away between the program's opening it and its
// writing to it: the one failure of a write to an open key that can be had
// at will. The debugger stops the process at its next RegSetValueExA, which
// Wine's DLLs place at the same address in every process.
static int deleteOnWrite(const char *caption, const char *key)
{
    HWND dialog = dialogByCaption(caption);
    DWORD pid = 0;
    if (!dialog || !GetWindowThreadProcessId(dialog, &pid) || !DebugActiveProcess(pid))
        return 2;
    DebugSetProcessKillOnExit(FALSE);
    BYTE *call = (BYTE *)GetProcAddress(GetModuleHandleA("advapi32.dll"), "RegSetValueExA");
    HANDLE process = NULL;
    BYTE saved = 0, trap = 0xCC;
    int result = 2;
    DEBUG_EVENT event;
    while (result == 2 && WaitForDebugEvent(&event, 60000)) {
        DWORD status = DBG_CONTINUE;
        if (event.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT) {
            process = event.u.CreateProcessInfo.hProcess;
            if (event.u.CreateProcessInfo.hFile)
                CloseHandle(event.u.CreateProcessInfo.hFile);
            if (!ReadProcessMemory(process, call, &saved, 1, NULL) ||
                !WriteProcessMemory(process, call, &trap, 1, NULL))
                break;
            FlushInstructionCache(process, call, 1);
            out("attached\n");
        } else if (event.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT) {
            if (event.u.LoadDll.hFile)
                CloseHandle(event.u.LoadDll.hFile);
        } else if (event.dwDebugEventCode == EXCEPTION_DEBUG_EVENT) {
            EXCEPTION_RECORD *record = &event.u.Exception.ExceptionRecord;
            if (record->ExceptionCode == EXCEPTION_BREAKPOINT && record->ExceptionAddress == call) {
                RegDeleteKeyA(HKEY_LOCAL_MACHINE, key);
                WriteProcessMemory(process, call, &saved, 1, NULL);
                FlushInstructionCache(process, call, 1);
                HANDLE thread =
                    OpenThread(THREAD_GET_CONTEXT | THREAD_SET_CONTEXT, FALSE, event.dwThreadId);
                CONTEXT context;
                memset(&context, 0, sizeof context);
                context.ContextFlags = CONTEXT_CONTROL;
                if (thread && GetThreadContext(thread, &context)) {
                    context.Eip = (DWORD)(UINT_PTR)call; // the call again, untrapped
                    SetThreadContext(thread, &context);
                    result = 0;
                }
                if (thread)
                    CloseHandle(thread);
            } else if (record->ExceptionCode != EXCEPTION_BREAKPOINT) {
                status = DBG_EXCEPTION_NOT_HANDLED; // the process's own to handle
            }
        } else if (event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT) {
            break;
        }
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
    }
    DebugActiveProcessStop(pid);
    return result;
}

static DWORD runInProcess(HANDLE process, const void *routine, void *argument)
{
    HANDLE thread =
        CreateRemoteThread(process, NULL, 0, (LPTHREAD_START_ROUTINE)routine, argument, 0, NULL);
    if (!thread)
        return 0;
    DWORD code = 0;
    if (WaitForSingleObject(thread, 120000) != WAIT_OBJECT_0 || !GetExitCodeThread(thread, &code))
        code = 0;
    CloseHandle(thread);
    return code;
}

// lwprobe.dll, beside this tool, is loaded into the monitor and its
// functions run there. Wine places kernel32 at the same address in every
// process, so LoadLibraryA and FreeLibrary are found where they are here,
// and the functions at the same distance from the DLL's base. Each name
// runs with its argument; the answers go to results. 0 on success.
static int runProbe(const char *const *names, void *const *args, DWORD *results, int count)
{
    HWND w = messageWindow();
    DWORD pid = 0;
    if (!w || !GetWindowThreadProcessId(w, &pid))
        return 2;
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(NULL, path, MAX_PATH);
    char *slash = strrchr(path, '\\');
    if (!length || !slash || (size_t)(slash - path) + 13 >= sizeof path)
        return 2;
    strcpy(slash + 1, "lwprobe.dll");
    HMODULE local = LoadLibraryA(path);
    HANDLE process = OpenProcess(PROCESS_CREATE_THREAD | PROCESS_QUERY_INFORMATION |
                                     PROCESS_VM_OPERATION | PROCESS_VM_WRITE | PROCESS_VM_READ,
                                 FALSE, pid);
    if (!local || !process)
        return 2;
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    void *name = VirtualAllocEx(process, NULL, sizeof path, MEM_COMMIT, PAGE_READWRITE);
    if (!name || !WriteProcessMemory(process, name, path, sizeof path, NULL))
        return 2;
    UINT_PTR base = runInProcess(process, (void *)GetProcAddress(kernel, "LoadLibraryA"), name);
    VirtualFreeEx(process, name, 0, MEM_RELEASE);
    if (!base)
        return 2;
    for (int i = 0; i < count; i++) {
        UINT_PTR function = (UINT_PTR)GetProcAddress(local, names[i]) - (UINT_PTR)local + base;
        results[i] = runInProcess(process, (void *)function, args[i]);
    }
    runInProcess(process, (void *)GetProcAddress(kernel, "FreeLibrary"), (void *)base);
    CloseHandle(process);
    return 0;
}

static int guiObjects()
{
    static const char *const names[2] = {"countGdiObjects", "countUserObjects"};
    void *const args[2] = {NULL, NULL};
    DWORD counts[2];
    if (runProbe(names, args, counts, 2) != 0)
        return 2;
    out("gdi=" + std::to_string(counts[0]) + " user=" + std::to_string(counts[1]) + "\n");
    return 0;
}

// A flag of a menu item of the monitor's windows: 1 or 0.
static int menuFlag(UINT command, UINT flag)
{
    static const char *const names[1] = {"menuItemState"};
    void *const args[1] = {(void *)(UINT_PTR)command};
    DWORD state = 0;
    if (runProbe(names, args, &state, 1) != 0 || state == 0)
        return 2;
    out((state - 1) & flag ? "1\n" : "0\n");
    return 0;
}

// The record by which the shell knows the monitor's icon: its window and
// identifier 0.
static int trayRemove()
{
    HWND w = messageWindow();
    if (!w)
        return 2;
    NOTIFYICONDATAA icon;
    memset(&icon, 0, sizeof icon);
    icon.cbSize = NOTIFYICONDATAA_V1_SIZE;
    icon.hWnd = w;
    icon.uID = 0;
    return Shell_NotifyIconA(NIM_DELETE, &icon) ? 0 : 2;
}

// The process that keeps the notification area, ended by its id.
static int endShell()
{
    HWND tray = FindWindowA("Shell_TrayWnd", NULL);
    DWORD pid = 0;
    if (!tray || !GetWindowThreadProcessId(tray, &pid) || !pid)
        return 2;
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    if (!process)
        return 2;
    int ended = TerminateProcess(process, 1) && WaitForSingleObject(process, 10000) == 0;
    CloseHandle(process);
    return ended ? 0 : 2;
}

static int usage()
{
    fprintf(stderr,
            "usage: lwctl list|count|visible|cmd|tray|traynotify|close|menustate|menugrayed|boxes|"
            "waitbox|answer|settext|gettext|checked|enabled|check|waitgone|running|keyrights|"
            "dirrights|piperights|pipeserve|send|objects|trayremove|traypixels|taskbarcreated|"
            "shellgone|deleteonwrite|"
            "windows ...\n");
    return 1;
}

int main(int argc, char **argv)
{
    if (argc < 2)
        return usage();
    std::string verb = argv[1];
    if (verb == "running") {
        out(messageWindow() ? "1\n" : "0\n");
        return 0;
    }
    if (verb == "list" || verb == "count") {
        HWND w = warnings();
        HWND list = w ? GetDlgItem(w, 1000) : NULL;
        if (!list)
            return 2;
        int count = (int)SendMessageW(list, LB_GETCOUNT, 0, 0);
        if (verb == "count") {
            out(std::to_string(count) + "\n");
            return 0;
        }
        std::string all;
        for (int i = 0; i < count; i++)
            all += listText(list, i) + "\n";
        out(all);
        return 0;
    }
    if (verb == "visible") {
        HWND w = warnings();
        if (!w)
            return 2;
        out(IsWindowVisible(w) ? "1\n" : "0\n");
        return 0;
    }
    if ((verb == "cmd" || verb == "tray" || verb == "traynotify") && argc == 3) {
        HWND w = verb == "cmd" ? warnings() : messageWindow();
        if (!w)
            return 2;
        long value = strtol(argv[2], NULL, 0);
        if (verb == "traynotify")
            PostMessageA(w, WM_APP + 1, 0, value); // the tray icon's callback
        else
            PostMessageA(w, WM_COMMAND, (WPARAM)value, 0);
        return 0;
    }
    if (verb == "close") {
        HWND w = messageWindow();
        if (!w)
            return 2;
        PostMessageA(w, WM_CLOSE, 0, 0);
        return 0;
    }
    if ((verb == "menustate" || verb == "menugrayed") && argc == 3)
        return menuFlag((UINT)strtol(argv[2], NULL, 0),
                        verb == "menustate" ? MF_CHECKED : MF_GRAYED);
    if (verb == "traypixels")
        return trayPixels();
    if (verb == "send" && argc == 4) {
        HWND w = warnings();
        if (!w)
            return 2;
        WPARAM command = (WPARAM)strtol(argv[2], NULL, 0);
        for (long i = strtol(argv[3], NULL, 0); i > 0; i--) {
            DWORD_PTR result;
            if (!SendMessageTimeoutA(w, WM_COMMAND, command, 0, SMTO_NORMAL, scaledMs(30000),
                                     &result))
                return 2;
        }
        return 0;
    }
    if (verb == "objects")
        return guiObjects();
    if (verb == "trayremove")
        return trayRemove();
    if (verb == "shellgone")
        return endShell();
    if (verb == "taskbarcreated") {
        UINT message = RegisterWindowMessageA("TaskbarCreated");
        return message && PostMessageA(HWND_BROADCAST, message, 0, 0) ? 0 : 2;
    }
    if (verb == "keyrights" && argc == 3)
        return keyRights(argv[2]);
    if (verb == "dirrights" && argc == 3)
        return folderRights(argv[2]);
    if (verb == "piperights" && argc == 3)
        return pipeRights(argv[2]);
    if (verb == "pipeserve" && argc == 4)
        return pipeServe(argv[2], argv[3]);
    if (verb == "deleteonwrite" && argc == 4)
        return deleteOnWrite(argv[2], argv[3]);
    if (verb == "windows") {
        std::string all;
        EnumWindows(listWindows, (LPARAM)&all);
        out(all);
        return 0;
    }
    if (verb == "boxes") {
        std::string all;
        EnumWindows(listDialogs, (LPARAM)&all);
        out(all);
        return 0;
    }
    if ((verb == "waitbox" && argc == 4) || (verb == "answer" && argc == 5)) {
        double seconds = atof(argv[argc - 1]);
        HWND w = waitDialog(argv[2], seconds);
        if (!w)
            return 2;
        Sleep(100); // let the box finish laying out its texts
        out(escapeLines(dialogTexts(w)) + "\n");
        if (verb == "answer") {
            int id = (int)strtol(argv[3], NULL, 0);
            HWND button = GetDlgItem(w, id);
            PostMessageA(w, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)button);
        }
        return 0;
    }
    if (verb == "settext" && argc == 5) {
        HWND w = dialogByCaption(argv[2]);
        HWND item = w ? GetDlgItem(w, (int)strtol(argv[3], NULL, 0)) : NULL;
        if (!item)
            return 2;
        SendMessageA(item, WM_SETTEXT, 0, (LPARAM)argv[4]);
        return 0;
    }
    if (verb == "gettext" && argc == 4) {
        HWND w = dialogByCaption(argv[2]);
        HWND item = w ? GetDlgItem(w, (int)strtol(argv[3], NULL, 0)) : NULL;
        if (!item)
            return 2;
        out(windowText(item) + "\n");
        return 0;
    }
    if ((verb == "checked" || verb == "enabled") && argc == 4) {
        HWND w = dialogByCaption(argv[2]);
        HWND item = w ? GetDlgItem(w, (int)strtol(argv[3], NULL, 0)) : NULL;
        if (!item)
            return 2;
        int on = verb == "checked" ? SendMessageA(item, BM_GETCHECK, 0, 0) == BST_CHECKED
                                   : IsWindowEnabled(item) != 0;
        out(on ? "1\n" : "0\n");
        return 0;
    }
    if (verb == "check" && argc == 5) {
        HWND w = dialogByCaption(argv[2]);
        int id = (int)strtol(argv[3], NULL, 0);
        HWND item = w ? GetDlgItem(w, id) : NULL;
        if (!item)
            return 2;
        // The state first, then the notice a click sends, so that the
        // dialog sees the box as the click would have left it.
        SendMessageA(item, BM_SETCHECK, atoi(argv[4]) ? BST_CHECKED : BST_UNCHECKED, 0);
        SendMessageA(w, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)item);
        return 0;
    }
    if (verb == "waitgone" && argc == 4) {
        DWORD end = GetTickCount() + (DWORD)(atof(argv[3]) * 1000);
        while (dialogByCaption(argv[2])) {
            if ((int)(GetTickCount() - end) > 0)
                return 2;
            Sleep(50);
        }
        return 0;
    }
    return usage();
}
