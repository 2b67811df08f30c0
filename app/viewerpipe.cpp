// The pipe between the service and the desktop viewers: the service's side
// keeps the recent lines and the tray state and sends them on; the viewer's
// side reads them back for its own window.

#include "app/viewerpipe.h"
#include "app/winservice.h"
#include "base/events.h"
#include "base/settings.h"

#include <sddl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

// A message is two bytes of length (little-endian, the rest's), then its
// kind and its text.
enum { MESSAGE_HELLO = 'H', MESSAGE_LINE = 'L', MESSAGE_STATE = 'S', MESSAGE_BOX = 'B' };
#define MESSAGE_MAX 1024
// Lines kept for the viewers to come: as many as the list shows before it
// stops at its limit.
#define KEPT_LINES (LOG_LINE_LIMIT + 1)
// A viewer that has this many messages waiting has stopped reading: it is
// let go, and catches up when it connects again.
#define VIEWER_BACKLOG (KEPT_LINES + 4096)

struct Viewer {
    HANDLE pipe;
    HANDLE wake;
    std::vector<std::string> waiting;
    int gone;
};

// Both locks are there before anything runs: a box may come before the
// pipe is made, or the viewer started.
static CRITICAL_SECTION pipeLock, viewerLock;
static struct PipeLocksInit {
    PipeLocksInit()
    {
        InitializeCriticalSection(&pipeLock);
        InitializeCriticalSection(&viewerLock);
    }
} pipeLocksInit;
static std::vector<std::string> keptLines; // framed
static std::string stateMessage;
static char runMark[32];
static std::vector<Viewer *> viewers;

// One message of the kind, its text cut to what a message holds.
static std::string frame(char kind, const char *text)
{
    size_t length = strlen(text);
    if (length > MESSAGE_MAX - 1)
        length = MESSAGE_MAX - 1;
    std::string message;
    message.push_back((char)((length + 1) & 0xFF));
    message.push_back((char)((length + 1) >> 8));
    message.push_back(kind);
    message.append(text, length);
    return message;
}

// Under the lock.
static void sendToViewers(const std::string &message)
{
    for (Viewer *viewer : viewers) {
        if (viewer->gone)
            continue;
        if (viewer->waiting.size() >= VIEWER_BACKLOG) {
            viewer->gone = 1;
        } else {
            viewer->waiting.push_back(message);
        }
        SetEvent(viewer->wake);
    }
}

// The whole message written, or 0.
static int writeAllBytes(HANDLE pipe, const std::string &message)
{
    DWORD written = 0;
    return WriteFile(pipe, message.data(), (DWORD)message.size(), &written, NULL) &&
           written == message.size();
}

// One viewer's thread: writes what waits for it until the viewer goes or
// falls behind, then takes it out of the list and closes its pipe.
static DWORD WINAPI viewerWriter(LPVOID parameter)
{
    Viewer *viewer = (Viewer *)parameter;
    std::vector<std::string> batch;
    for (;;) {
        WaitForSingleObject(viewer->wake, INFINITE);
        EnterCriticalSection(&pipeLock);
        batch.swap(viewer->waiting);
        int gone = viewer->gone;
        LeaveCriticalSection(&pipeLock);
        size_t i = 0;
        while (!gone && i < batch.size() && writeAllBytes(viewer->pipe, batch[i]))
            i++;
        if (gone || i < batch.size())
            break;
        batch.clear();
    }
    EnterCriticalSection(&pipeLock);
    for (size_t i = 0; i < viewers.size(); i++)
        if (viewers[i] == viewer)
            viewers.erase(viewers.begin() + (long)i);
    LeaveCriticalSection(&pipeLock);
    DisconnectNamedPipe(viewer->pipe);
    CloseHandle(viewer->pipe);
    CloseHandle(viewer->wake);
    delete viewer;
    return 0;
}

// SYSTEM, Administrators and whoever is signed in at the computer may read
// the pipe; the account the service runs as may also make its further
// instances. Nobody else may open it.
static PSECURITY_DESCRIPTOR pipeSecurity()
{
    char *self = NULL;
    HANDLE token;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        char buffer[256];
        DWORD size = 0;
        if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size))
            ConvertSidToStringSidA(((TOKEN_USER *)buffer)->User.Sid, &self);
        CloseHandle(token);
    }
    if (!self)
        return NULL;
    char sddl[512];
    snprintf(sddl, sizeof sddl, "D:P(A;;GA;;;%s)(A;;GR;;;SY)(A;;GR;;;BA)(A;;GR;;;IU)", self);
    LocalFree(self);
    PSECURITY_DESCRIPTOR descriptor = NULL;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &descriptor,
                                                              NULL))
        return NULL;
    return descriptor;
}

static SECURITY_ATTRIBUTES pipeAttributes;

// An instance of the pipe for the next viewer to connect to.
static HANDLE newPipeInstance(int first)
{
    // A first instance that exists already is someone else's pipe under our
    // name: it is not joined.
    return CreateNamedPipeA(VIEWER_PIPE_NAME,
                            PIPE_ACCESS_OUTBOUND | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
                            PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                            PIPE_UNLIMITED_INSTANCES, 65536, 0, 0, &pipeAttributes);
}

// Waits for viewers; each new one is given the hello, the kept lines and
// the state, and a thread of its own to write the rest.
static DWORD WINAPI viewerAcceptor(LPVOID parameter)
{
    HANDLE pipe = (HANDLE)parameter;
    for (;;) {
        if (pipe == INVALID_HANDLE_VALUE) {
            Sleep(1000); // out of handles or memory; try again, never spin
            pipe = newPipeInstance(0);
            continue;
        }
        if (!ConnectNamedPipe(pipe, NULL) && GetLastError() != ERROR_PIPE_CONNECTED) {
            CloseHandle(pipe);
            pipe = newPipeInstance(0);
            continue;
        }
        Viewer *viewer = new Viewer;
        viewer->pipe = pipe;
        viewer->gone = 0;
        viewer->wake = CreateEventA(NULL, FALSE, TRUE, NULL);
        HANDLE writer = NULL;
        if (viewer->wake) {
            EnterCriticalSection(&pipeLock);
            char hello[64];
            snprintf(hello, sizeof hello, "%s %lu", runMark, (unsigned long)keptLines.size());
            viewer->waiting.push_back(frame(MESSAGE_HELLO, hello));
            viewer->waiting.insert(viewer->waiting.end(), keptLines.begin(), keptLines.end());
            viewer->waiting.push_back(stateMessage);
            viewers.push_back(viewer);
            LeaveCriticalSection(&pipeLock);
            writer = CreateThread(NULL, 0, viewerWriter, viewer, 0, NULL);
        }
        if (writer) {
            CloseHandle(writer);
        } else {
            // No thread to serve it: the viewer is refused, and tries again.
            EnterCriticalSection(&pipeLock);
            if (!viewers.empty() && viewers.back() == viewer)
                viewers.pop_back();
            LeaveCriticalSection(&pipeLock);
            if (viewer->wake)
                CloseHandle(viewer->wake);
            DisconnectNamedPipe(pipe);
            CloseHandle(pipe);
            delete viewer;
        }
        pipe = newPipeInstance(0);
    }
    return 0;
}

int startViewerPipe()
{
    // This run's mark: a viewer that connects again to the same run skips
    // the kept lines it has already.
    snprintf(runMark, sizeof runMark, "%lu-%lu", (unsigned long)GetCurrentProcessId(),
             (unsigned long)GetTickCount());
    serveViewerState(0);
    pipeAttributes.nLength = sizeof pipeAttributes;
    pipeAttributes.lpSecurityDescriptor = pipeSecurity();
    pipeAttributes.bInheritHandle = FALSE;
    if (!pipeAttributes.lpSecurityDescriptor)
        return -1;
    HANDLE pipe = newPipeInstance(1);
    if (pipe == INVALID_HANDLE_VALUE)
        return -1;
    HANDLE thread = CreateThread(NULL, 0, viewerAcceptor, pipe, 0, NULL);
    if (!thread) {
        CloseHandle(pipe);
        return -1;
    }
    CloseHandle(thread);
    return 1;
}

void serveViewerLine(const char *line)
{
    std::string message = frame(MESSAGE_LINE, line);
    EnterCriticalSection(&pipeLock);
    if (keptLines.size() < KEPT_LINES)
        keptLines.push_back(message);
    sendToViewers(message);
    LeaveCriticalSection(&pipeLock);
}

void serveViewerBox(const char *caption, const char *text)
{
    // The caption, a line break, the text.
    std::string both = std::string(caption) + "\n" + text;
    std::string message = frame(MESSAGE_BOX, both.c_str());
    EnterCriticalSection(&pipeLock);
    sendToViewers(message);
    LeaveCriticalSection(&pipeLock);
}

static int lastDown;

void serveCurrentState()
{
    serveViewerState(lastDown);
}

void serveViewerState(int down)
{
    lastDown = down;
    // "down quiet persona" and one digit per service row.
    char text[64];
    int length = snprintf(text, sizeof text, "%d %d %d ", down != 0, quiet != 0, (int)persona);
    for (int row = 0; row < SERVICE_COUNT && length < (int)sizeof text - 1; row++)
        text[length++] = serviceTable[row].listenEnabled ? '1' : '0';
    text[length] = 0;
    std::string message = frame(MESSAGE_STATE, text);
    EnterCriticalSection(&pipeLock);
    stateMessage = message;
    sendToViewers(message);
    LeaveCriticalSection(&pipeLock);
}

// The viewer's end.
static HWND stateWindow;
static UINT stateMessageId;
static ViewerState viewerState; // under viewerLock
#define BOXES_WAITING 16
static std::vector<std::string> boxesWaiting; // under viewerLock

// Keeps the state for the window's thread and wakes it.
static void postState(const ViewerState *state)
{
    EnterCriticalSection(&viewerLock);
    viewerState = *state;
    LeaveCriticalSection(&viewerLock);
    PostMessageA(stateWindow, stateMessageId, 0, 0);
}

void takeViewerState(ViewerState *state)
{
    EnterCriticalSection(&viewerLock);
    *state = viewerState;
    LeaveCriticalSection(&viewerLock);
}

// A flood of boxes is cut at a few: each waits for a click.
static void queueBox(const char *both)
{
    EnterCriticalSection(&viewerLock);
    if (boxesWaiting.size() < BOXES_WAITING)
        boxesWaiting.push_back(both);
    LeaveCriticalSection(&viewerLock);
    PostMessageA(stateWindow, stateMessageId, 0, 0);
}

int takeViewerBox(char *caption, int captionSize, char *text, int textSize)
{
    EnterCriticalSection(&viewerLock);
    int taken = !boxesWaiting.empty();
    if (taken) {
        const std::string &both = boxesWaiting.front();
        size_t lineEnd = both.find('\n');
        if (lineEnd == std::string::npos)
            lineEnd = 0;
        snprintf(caption, (size_t)captionSize, "%.*s", (int)lineEnd, both.c_str());
        snprintf(text, (size_t)textSize, "%s", both.c_str() + (lineEnd ? lineEnd + 1 : 0));
        boxesWaiting.erase(boxesWaiting.begin());
    }
    LeaveCriticalSection(&viewerLock);
    return taken;
}

// Exactly size bytes from the pipe, or 0 when it broke or ended first.
static int readAllBytes(HANDLE pipe, char *buffer, DWORD size)
{
    DWORD done = 0;
    while (done < size) {
        DWORD got = 0;
        if (!ReadFile(pipe, buffer + done, size - done, &got, NULL) || got == 0)
            return 0;
        done += got;
    }
    return 1;
}

// The state message's down, quiet and persona numbers and one 0 or 1 per
// service row; a message that does not parse leaves the state as it was.
static void parseState(const char *text, ViewerState *state)
{
    int down = 1, quietNow = 0, personaNow = 0, used = 0;
    if (sscanf(text, "%d %d %d %n", &down, &quietNow, &personaNow, &used) < 3)
        return;
    state->down = down;
    state->quiet = quietNow;
    state->persona = personaNow;
    for (int row = 0; row < SERVICE_COUNT && text[used + row]; row++)
        state->services[row] = text[used + row] == '1';
}

// Whether the pipe's server is the Lurewatch service's own process. While
// the service is not running anyone may make a pipe of that name, and what
// such a pipe sends must not pass for the service's lines and boxes.
static int pipeIsTheService(HANDLE pipe)
{
    ULONG server = 0;
    if (!GetNamedPipeServerProcessId(pipe, &server))
        return 0;
    SC_HANDLE manager = OpenSCManagerA(NULL, NULL, SC_MANAGER_CONNECT);
    if (!manager)
        return 0;
    SC_HANDLE service = OpenServiceA(manager, LW_SERVICE_NAME, SERVICE_QUERY_STATUS);
    SERVICE_STATUS_PROCESS status;
    DWORD needed = 0;
    int ours = service &&
               QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, (LPBYTE)&status,
                                    sizeof status, &needed) &&
               status.dwProcessId != 0 && status.dwProcessId == server;
    if (service)
        CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return ours;
}

// What the viewer keeps from one connection to the next: the state shown,
// the run whose lines the list holds and how many of them.
struct ViewerRun {
    ViewerState state;
    char lastRun[MESSAGE_MAX];
    unsigned long linesOfRun; // the lines of lastRun this viewer has
    int everConnected;
    int toldImpostor; // the line about a pipe not the service's, once a time
};

// The service's pipe opened for reading, or INVALID_HANDLE_VALUE after a
// wait of about a second when there is none, or none that is the service's.
static HANDLE openServicePipe(ViewerRun *run)
{
    HANDLE pipe = CreateFileA(VIEWER_PIPE_NAME, GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
    if (pipe == INVALID_HANDLE_VALUE) {
        // No service yet, or every instance is busy: once a second.
        if (GetLastError() != ERROR_PIPE_BUSY || !WaitNamedPipeA(VIEWER_PIPE_NAME, 1000))
            Sleep(1000);
        return INVALID_HANDLE_VALUE;
    }
    if (!pipeIsTheService(pipe)) {
        CloseHandle(pipe);
        if (!run->toldImpostor) {
            LogTimestamp stamp;
            takeLogTimestamp(&stamp);
            logEvent("%s    the pipe %s is not the Lurewatch service's: it is not read", stamp.text,
                     VIEWER_PIPE_NAME);
            run->toldImpostor = 1;
        }
        Sleep(1000);
        return INVALID_HANDLE_VALUE;
    }
    run->toldImpostor = 0;
    return pipe;
}

// The hello that opens a connection: the run's mark, then how many kept
// lines follow. Returns how many of them the list already has, to be
// skipped.
static unsigned long takeHello(const char *body, ViewerRun *run)
{
    unsigned long skip = 0;
    const char *space = strchr(body, ' ');
    unsigned long kept = space ? strtoul(space + 1, NULL, 10) : 0;
    size_t markLength = space ? (size_t)(space - body) : strlen(body);
    if (strlen(run->lastRun) == markLength && strncmp(body, run->lastRun, markLength) == 0) {
        skip = run->linesOfRun < kept ? run->linesOfRun : kept;
    } else {
        snprintf(run->lastRun, sizeof run->lastRun, "%.*s", (int)markLength, body);
        run->linesOfRun = 0;
    }
    if (run->everConnected) {
        LogTimestamp stamp;
        takeLogTimestamp(&stamp);
        logEvent("%s    connected to the Lurewatch service again", stamp.text);
    }
    run->everConnected = 1;
    return skip;
}

// Takes the service's messages until the pipe breaks or sends one that
// does not fit.
static void readServiceMessages(HANDLE pipe, ViewerRun *run)
{
    char text[MESSAGE_MAX + 1];
    unsigned long skip = 0;
    for (;;) {
        unsigned char head[2];
        if (!readAllBytes(pipe, (char *)head, 2))
            return;
        DWORD length = head[0] | (DWORD)head[1] << 8;
        if (length == 0 || length > MESSAGE_MAX || !readAllBytes(pipe, text, length))
            return;
        text[length] = 0;
        const char *body = text + 1;
        switch (text[0]) {
        case MESSAGE_HELLO:
            skip = takeHello(body, run);
            break;
        case MESSAGE_LINE:
            if (skip > 0) {
                skip--;
                break;
            }
            run->linesOfRun++;
            logEvent("%s", body);
            break;
        case MESSAGE_STATE:
            run->state.connected = 1;
            parseState(body, &run->state);
            postState(&run->state);
            break;
        case MESSAGE_BOX:
            queueBox(body);
            break;
        }
    }
}

// The viewer's thread: connects to the service, takes its lines into the
// list (the ones already shown from the same run skipped), its state and
// its boxes, and connects again whenever the service goes.
static DWORD WINAPI viewerLoop(LPVOID unused)
{
    (void)unused;
    ViewerRun run;
    memset(&run, 0, sizeof run);
    for (;;) {
        HANDLE pipe = openServicePipe(&run);
        if (pipe == INVALID_HANDLE_VALUE)
            continue;
        readServiceMessages(pipe, &run);
        CloseHandle(pipe);
        // Until the service is back, nothing is listening for this viewer.
        run.state.connected = 0;
        run.state.down = 1;
        postState(&run.state);
    }
    return 0;
}

int startViewer(HWND window, UINT message)
{
    stateWindow = window;
    stateMessageId = message;
    HANDLE thread = CreateThread(NULL, 0, viewerLoop, NULL, 0, NULL);
    if (!thread)
        return -1;
    CloseHandle(thread);
    return 1;
}
