// The event channel, the desktop's side: the bounded queue of event lines
// that listener threads fill and the GUI thread empties, and the listener
// failures waiting to turn the tray icon down.
#ifndef LW_CHANNEL_H
#define LW_CHANNEL_H

#include <windows.h>

#include "base/events.h"

// Lines waiting for the GUI thread; beyond this the events are counted, not
// queued (each still reaches the event sink).
#define EVENT_QUEUE_SIZE 32768

// The window that is posted message when lines or a failure start to wait;
// one post at a time until the queue has been emptied.
void setEventWake(HWND window, UINT message);

// Moves up to max waiting lines, oldest first, into lines. When this takes
// the last waiting line (or there was none) and events had to be left out
// since the last time, *dropped is their number, otherwise 0.
int takeEventLines(char (*lines)[LOG_LINE_SIZE], int max, unsigned long *dropped);

// Whether a listener failure was reported since the last call.
int takeListenerDownReport();

// Takes the oldest waiting box text of a failed listener into text; 0 when
// none waits.
int takeListenerFailureBox(char *text, int size);

// The channel back to its starting state: an empty queue, nothing counted.
void resetEventChannel();

#endif
