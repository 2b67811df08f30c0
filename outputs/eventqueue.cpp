// The bounded queue between the event sink and one output's writer thread.

#include "outputs/eventqueue.h"

void initEventQueue(EventQueue *queue, size_t limit)
{
    InitializeCriticalSection(&queue->lock);
    queue->wake = CreateEventA(NULL, FALSE, FALSE, NULL);
    queue->limit = limit;
    queue->dropped = 0;
    queue->owner = 0;
}

void pushEvent(EventQueue *queue, const Event *event)
{
    EnterCriticalSection(&queue->lock);
    if (queue->events.size() < queue->limit || GetCurrentThreadId() == queue->owner) {
        int wasEmpty = queue->events.empty();
        queue->events.push_back(*event);
        if (wasEmpty)
            SetEvent(queue->wake);
    } else if (queue->dropped < 0xFFFFFFFFUL) {
        queue->dropped++;
    }
    LeaveCriticalSection(&queue->lock);
}

size_t takeEvents(EventQueue *queue, std::deque<Event> *into, size_t max)
{
    EnterCriticalSection(&queue->lock);
    size_t n = queue->events.size() < max ? queue->events.size() : max;
    for (size_t i = 0; i < n; i++) {
        into->push_back(std::move(queue->events.front()));
        queue->events.pop_front();
    }
    LeaveCriticalSection(&queue->lock);
    return n;
}

void returnEvents(EventQueue *queue, std::deque<Event> *events)
{
    EnterCriticalSection(&queue->lock);
    while (!events->empty()) {
        queue->events.push_front(std::move(events->back()));
        events->pop_back();
    }
    LeaveCriticalSection(&queue->lock);
}

unsigned long takeDroppedCount(EventQueue *queue)
{
    EnterCriticalSection(&queue->lock);
    unsigned long n = queue->dropped;
    queue->dropped = 0;
    LeaveCriticalSection(&queue->lock);
    return n;
}

void clearEventQueue(EventQueue *queue)
{
    EnterCriticalSection(&queue->lock);
    queue->events.clear();
    LeaveCriticalSection(&queue->lock);
}

HANDLE startQueueThread(EventQueue *queue, LPTHREAD_START_ROUTINE body)
{
    DWORD id = 0;
    HANDLE thread = CreateThread(NULL, 0, body, NULL, CREATE_SUSPENDED, &id);
    if (!thread)
        return NULL;
    queue->owner = id;
    ResumeThread(thread);
    return thread;
}

int eventsWaiting(EventQueue *queue)
{
    EnterCriticalSection(&queue->lock);
    int waiting = !queue->events.empty();
    LeaveCriticalSection(&queue->lock);
    return waiting;
}
