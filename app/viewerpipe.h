// The pipe between the service and the viewers of the signed-in users: the
// service's end keeps the lines listed since its start and sends them, then
// each new one, its listeners' state and the boxes of failed listeners to
// every viewer; the viewer's end takes them into its own list and icon.
// Local clients only, which may read and nothing more.
#ifndef LW_VIEWERPIPE_H
#define LW_VIEWERPIPE_H

#include <windows.h>

#include "app/servicetable.h"

#define VIEWER_PIPE_NAME "\\\\.\\pipe\\QMR Lurewatch"

// The service's end. GUI thread: starts the thread that takes viewers;
// 1, or -1 with the reason as the last error.
int startViewerPipe();
// GUI thread: a list line, kept for viewers to come (up to the list's
// limit) and sent to those connected.
void serveViewerLine(const char *line);
// A box of the service, for those connected, who show it as the desktop
// program would; any thread, also before the pipe is made.
void serveViewerBox(const char *caption, const char *text);
// GUI thread: the state the viewers show (icon, Options check marks) has
// changed, or may have; down: a wanted listener is down.
void serveViewerState(int down);
// The same with the icon as it was last given: the Options state changed.
void serveCurrentState();

// The viewer's end: a thread of its own connects, and connects again
// whenever the service goes away, saying so in the list when it is back.
// Lines go into the event channel; the state and the boxes are posted to
// the window as message, to be taken with takeViewerState and
// takeViewerBox.
int startViewer(HWND window, UINT message);
struct ViewerState {
    int connected;
    int down;
    int quiet;
    int persona;
    int services[SERVICE_COUNT];
};
void takeViewerState(ViewerState *state);
// The oldest box waiting to be shown; 0 when none waits.
#define VIEWER_BOX_SIZE 1024
int takeViewerBox(char *caption, int captionSize, char *text, int textSize);

#endif
