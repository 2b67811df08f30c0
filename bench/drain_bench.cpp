// How fast the GUI thread takes a burst of event lines into the visible
// warnings window, against a bare loop that adds the same lines to the same
// list box with redrawing off and scrolls once. Prints lines a second for
// both and their ratio. Usage: drain_bench.exe [LINES]
#include "base/events.h"
#include "base/settings.h"
#include "desktop/warnings.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <thread>

static double seconds(LARGE_INTEGER from, LARGE_INTEGER to)
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return (double)(to.QuadPart - from.QuadPart) / (double)frequency.QuadPart;
}

static void settle()
{
    MSG message;
    while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE))
        DispatchMessageA(&message);
    UpdateWindow(warningsWindow);
}

static const char *lineText(char *buffer, size_t size, int i)
{
    snprintf(buffer, size,
             "Mon Jan 04 09:05:03    Telnet login attempted from 127.0.0.%d: user: "
             "root, password: attempt%d",
             i % 250, i);
    return buffer;
}

static double bareLoop(int lines)
{
    char line[LOG_LINE_SIZE];
    SendMessageA(warningsList(), LB_RESETCONTENT, 0, 0);
    settle();
    LARGE_INTEGER start, end;
    QueryPerformanceCounter(&start);
    SendMessageA(warningsList(), WM_SETREDRAW, FALSE, 0);
    LRESULT last = 0;
    for (int i = 0; i < lines; i++)
        last =
            SendMessageA(warningsList(), LB_ADDSTRING, 0, (LPARAM)lineText(line, sizeof line, i));
    SendMessageA(warningsList(), LB_SETTOPINDEX, last, 0);
    SendMessageA(warningsList(), WM_SETREDRAW, TRUE, 0);
    InvalidateRect(warningsList(), NULL, TRUE);
    UpdateWindow(warningsWindow);
    QueryPerformanceCounter(&end);
    return lines / seconds(start, end);
}

static double drain(int lines)
{
    clearWarnings();
    settle();
    // The lines wait in the channel, as after a burst from a listener.
    std::thread listener([lines] {
        char line[LOG_LINE_SIZE];
        for (int i = 0; i < lines; i++)
            logEvent("%s", lineText(line, sizeof line, i));
    });
    listener.join();
    LARGE_INTEGER start, end;
    QueryPerformanceCounter(&start);
    drainEvents();
    UpdateWindow(warningsWindow);
    QueryPerformanceCounter(&end);
    return lines / seconds(start, end);
}

int main(int argc, char **argv)
{
    int lines = argc > 1 ? atoi(argv[1]) : 10000;
    if (lines < 1 || lines > LOG_LINE_LIMIT)
        lines = 10000;
    appInstance = GetModuleHandleA(NULL);
    if (createWarningsWindow(appInstance, NULL) != 0) {
        fprintf(stderr, "no warnings window\n");
        return 1;
    }
    ShowWindow(warningsWindow, SW_SHOW);
    settle();
    for (int round = 0; round < 3; round++) {
        double bare = bareLoop(lines);
        double ours = drain(lines);
        printf("burst of %d lines: drain %.0f lines/s, bare add loop %.0f lines/s, ratio %.2f\n",
               lines, ours, bare, ours / bare);
        fflush(stdout);
    }
    return 0;
}
