// Shows warning boxes, turns system error codes into words, and ends the
// program the one way it ends.

#include "base/errors.h"
#include "base/modal.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

// The box of showError; the last error is cleared afterwards, so that a
// code from before the box is not read as a failure after it. Whether the
// person has been told is a routine's own result (tellStartFailure), never
// this cleared code.
static void showErrorText(UINT style, const char *caption, const char *format, va_list args)
{
    char text[1024];
    vsnprintf(text, sizeof text, format, args);
    text[sizeof text - 1] = 0;
    lwMessageBox(NULL, text, caption, style);
    SetLastError(0);
}

void showError(UINT style, const char *caption, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    showErrorText(style, caption, format, args);
    va_end(args);
}

static ShutdownFunction shutdownFunction;

void setShutdown(ShutdownFunction shutdown)
{
    shutdownFunction = shutdown;
}

void endProgram(int code)
{
    // Whatever happens in the shutdown, it runs once.
    ShutdownFunction shutdown = shutdownFunction;
    shutdownFunction = NULL;
    if (shutdown)
        shutdown();
    ExitProcess((UINT)code);
}

void fatalError(int code, const char *caption, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    showErrorText(MB_ICONWARNING, caption, format, args);
    va_end(args);
    endProgram(code);
}

const char *systemErrorText(DWORD code)
{
    static char text[1024];
    // Some texts hold inserts ("%1 is not a valid ..."); with no arguments to
    // fill them in they are taken as they stand, or the system gives no text
    // at all. A code the system has no text for leaves a plain number behind
    // rather than whatever the previous caller read.
    if (!FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, code, 0,
                        text, 1023, NULL))
        snprintf(text, sizeof text, "error %lu\r\n", (unsigned long)code);
    return text;
}

int failureResult(DWORD error)
{
    if (error == ERROR_SUCCESS)
        return 0;
    SetLastError(error);
    return -1;
}

void describeError(DWORD code, char *out, size_t size)
{
    if (!size)
        return;
    if (!FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, code, 0,
                        out, (DWORD)size, NULL))
        snprintf(out, size, "error %lu", (unsigned long)code);
    out[size - 1] = 0;
    size_t n = strlen(out);
    while (n > 0 && (out[n - 1] == '\r' || out[n - 1] == '\n' || out[n - 1] == ' '))
        out[--n] = 0;
}
