// lwprobe: a DLL that lwctl loads into a running Lurewatch to count the GDI
// and USER objects the program holds, which GetGuiResources does not tell
// under Wine (there it is a stub that answers 0). Each count is the exit
// code of a thread that lwctl starts in the program at the function.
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
