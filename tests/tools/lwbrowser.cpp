// lwbrowser: a stand-in web browser for the tests. Registered as the program
// that opens HTML files, it appends the command line it was started with to
// "opened.txt" beside itself, one line per start, and ends.
#include <windows.h>

#include <string.h>

int main()
{
    char path[MAX_PATH + 16];
    DWORD length = GetModuleFileNameA(NULL, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return 1;
    char *slash = strrchr(path, '\\');
    if (!slash)
        return 1;
    strcpy(slash + 1, "opened.txt");
    // Starts close together wait for each other instead of losing a line.
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int tries = 0; tries < 100 && file == INVALID_HANDLE_VALUE; tries++) {
        file =
            CreateFileA(path, FILE_APPEND_DATA, 0, NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        if (file == INVALID_HANDLE_VALUE)
            Sleep(50);
    }
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    const char *commandLine = GetCommandLineA();
    DWORD written;
    WriteFile(file, commandLine, (DWORD)strlen(commandLine), &written, NULL);
    WriteFile(file, "\n", 1, &written, NULL);
    CloseHandle(file);
    return 0;
}
