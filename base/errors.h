// Error reporting: the warning box with a formatted text, the system's words
// for an error code, and the one way the program ends.
#ifndef LW_ERRORS_H
#define LW_ERRORS_H

#include <windows.h>

// A modal warning box (through the modal seam) with a text of at most 1023
// characters; the thread's last error is 0 afterwards.
void showError(UINT style, const char *caption, const char *format, ...);
// The system's text for the code, in one buffer shared by every caller.
const char *systemErrorText(DWORD code);
// The same on one line (no line break at its end) in the caller's buffer;
// for threads other than the GUI thread.
void describeError(DWORD code, char *out, size_t size);

// The result of a routine whose step failed with a system code: 0 for
// ERROR_SUCCESS, else -1 with the code left as the thread's last error.
int failureResult(DWORD error);

// What an end of the program undoes first: the application names the
// shutdown of what it has started (none: nothing to undo).
typedef void (*ShutdownFunction)();
void setShutdown(ShutdownFunction shutdown);
// Ends the process with code, after the shutdown named above.
[[noreturn]] void endProgram(int code);
// A failure the program cannot go on from: the warning box with the text
// (through the modal seam), then endProgram(code).
[[noreturn]] void fatalError(int code, const char *caption, const char *format, ...);

#endif
