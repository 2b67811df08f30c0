// lwprobe: a DLL that lwctl loads into a running Lurewatch to count the GDI
// and USER objects the program holds, which GetGuiResources does not tell
// under Wine (there it is a stub that answers 0), and to read its menus,
// which under Wine another process cannot. Each answer is the exit code of
// a thread that lwctl starts in the program at the function.
//
// It relies on how Wine hands out handles: an index in the low word, a
// generation in the high word, and a handle whose high word is 0 taken for
// whatever lives at that index now. GDI indexes run from 1 to 0xFFFF; USER
// handles are the even numbers from 0x20 up.
#include <windows.h>

extern "C" __declspec(dllexport) DWORD WINAPI countGdiObjects(void *unused)
{
    (void)unused;
    DWORD count = 0;
    for (UINT_PTR index = 1; index <= 0xFFFF; index++)
        if (GetObjectType((HGDIOBJ)index))
            count++;
    return count;
}

typedef HCURSOR(WINAPI *CursorFrameInfo)(HCURSOR cursor, DWORD reserved, DWORD step, DWORD *rate,
                                         DWORD *steps);

// The program's own windows (the window table is shared by every process),
// menus, and icons and cursors.
extern "C" __declspec(dllexport) DWORD WINAPI countUserObjects(void *unused)
{
    (void)unused;
    CursorFrameInfo frameInfo = (CursorFrameInfo)(void *)GetProcAddress(
        GetModuleHandleA("user32.dll"), "GetCursorFrameInfo");
    DWORD self = GetCurrentProcessId(), count = 0;
    for (UINT_PTR value = 0x20; value <= 0xFFFE; value += 2) {
        HANDLE handle = (HANDLE)value;
        DWORD owner = 0, rate, steps;
        if (IsWindow((HWND)handle)) {
            GetWindowThreadProcessId((HWND)handle, &owner);
            if (owner == self)
                count++;
        } else if (IsMenu((HMENU)handle)) {
            count++;
        } else if (frameInfo && frameInfo((HCURSOR)handle, 0, 0, &rate, &steps)) {
            count++;
        }
    }
    return count;
}

struct MenuSearch {
    UINT command;
    DWORD state; // GetMenuState's answer + 1; 0 while not found
};

static BOOL CALLBACK findMenuItem(HWND window, LPARAM data)
{
    MenuSearch *search = (MenuSearch *)data;
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    HMENU menu = owner == GetCurrentProcessId() ? GetMenu(window) : NULL;
    if (!menu)
        return TRUE;
    UINT state = GetMenuState(menu, search->command, MF_BYCOMMAND);
    if (state == (UINT)-1)
        return TRUE;
    search->state = state + 1;
    return FALSE;
}

// The state flags (MF_CHECKED, MF_GRAYED ...) of the item of that command
// in the menu bar of one of the program's windows, plus one; 0 when none
// has it.
extern "C" __declspec(dllexport) DWORD WINAPI menuItemState(void *command)
{
    MenuSearch search = {(UINT)(UINT_PTR)command, 0};
    EnumWindows(findMenuItem, (LPARAM)&search);
    return search.state;
}
