// A bounded queue of events between the event channel's sink and one
// output thread: the sink only adds, the thread takes them in bunches and
// sleeps on the queue's wake event while there is nothing to do.
#ifndef LW_EVENTQUEUE_H
#define LW_EVENTQUEUE_H

#include <deque>
#include <windows.h>

#include "base/events.h"

struct EventQueue {
    CRITICAL_SECTION lock;
    HANDLE wake; // auto-reset: set when an event arrives at an empty queue
    std::deque<Event> events;
    size_t limit;
    unsigned long dropped; // events refused because the queue was full
    DWORD owner;           // the output thread, whose own lines are never refused
};

// After a wake an output thread lets events gather this long (ms) and writes
// or sends them together: under Wine each wake and each write is a round trip
// to the server that the decoys use too.
#define GATHER_DELAY 50

void initEventQueue(EventQueue *queue, size_t limit);
// Adds a copy of the event, or counts it when the queue is full.
void pushEvent(EventQueue *queue, const Event *event);
// Moves up to max events, oldest first, to the end of into; returns how many.
size_t takeEvents(EventQueue *queue, std::deque<Event> *into, size_t max);
// Puts events back in front of the queue, in their order (a resend).
void returnEvents(EventQueue *queue, std::deque<Event> *events);
// The number of events refused since the last call.
unsigned long takeDroppedCount(EventQueue *queue);
void clearEventQueue(EventQueue *queue);
// Whether any event waits in the queue.
int eventsWaiting(EventQueue *queue);
// Starts the queue's output thread and makes it the queue's owner before it
// runs; the thread's handle, or NULL.
HANDLE startQueueThread(EventQueue *queue, LPTHREAD_START_ROUTINE body);

#endif
