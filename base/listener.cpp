#include "core/services.h"
#include "backorifice/bolistener.h"
#include "core/eventlog.h"
#include "core/settings.h"
#include "emulators/http.h"
#include "emulators/telnet.h"

#include <stdio.h>

ServiceEntry serviceTable[7] = {
    {NULL, 0, 31337, "Back Orifice", {INVALID_SOCKET}, {0}, {0}, {0}, {0}},
    {unavailableResponder, 0, 21, "FTP", {INVALID_SOCKET}, {0}, {0}, {0}, {0}},
    {telnetLoginEmulator, 0, 23, "Telnet", {INVALID_SOCKET}, {0}, {0}, {0}, {0}},
    {unavailableResponder, 0, 25, "SMTP", {INVALID_SOCKET}, {0}, {0}, {0}, {0}},
    {httpAuthEmulator, 0, 80, "HTTP", {INVALID_SOCKET}, {0}, {0}, {0}, {0}},
    {unavailableResponder, 0, 110, "POP3", {INVALID_SOCKET}, {0}, {0}, {0}, {0}},
    {unavailableResponder, 0, 143, "IMAP2", {INVALID_SOCKET}, {0}, {0}, {0}, {0}},
};

const unsigned char UNAVAILABLE_BANNER[28] = "503 Service Unavailable\r\n\r\n";

int closeEntrySocket(ServiceEntry *entry)
{
    SOCKET s = entry->sock.exchange(INVALID_SOCKET);
    if (s == INVALID_SOCKET)
        return 1;
    return closesocket(s) == 0;
}

int closeOwnSocket(ServiceEntry *entry, unsigned generation, SOCKET own)
{
    // Only while the row is still this thread's and still holds its socket: a
    // stop may have closed it, and a start after that put in a new one, which
    // may well have been given the same handle value.
    if (entry->generation != generation || !entry->sock.compare_exchange_strong(own, INVALID_SOCKET))
        return 1;
    return closesocket(own) == 0;
}

int listenerShouldStop(ServiceEntry *entry, unsigned generation)
{
    return entry->stopRequested != 0 || entry->generation != generation;
}

void listenerFinished(ServiceEntry *entry, unsigned generation)
{
    if (entry->generation == generation)
        entry->running = 0;
}

static int bindToPort(SOCKET s, int port)
{
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons((u_short)port);
    return bind(s, (struct sockaddr *)&address, sizeof address);
}

// The listener counts as running from the moment its start succeeds; the
// thread itself takes over the row from there. A new generation detaches an
// earlier thread of the row that may still be finishing a connection, so it
// never touches the new socket or flags.
static int startListenerThread(ServiceEntry *entry, LPTHREAD_START_ROUTINE body)
{
    unsigned generation = entry->generation; // new since detachEarlierListener
    entry->running = 1;
    HANDLE thread = CreateThread(NULL, 0, body, entry, 0, NULL);
    if (!thread) {
        DWORD error = GetLastError();
        entry->running = 0;
        closeEntrySocket(entry);
        SetLastError(error);
        return -1;
    }
    // Wait until the thread has taken its generation and socket, so that a
    // stop and start right after this one cannot hand it its successor's.
    while (entry->claimed != generation &&
           WaitForSingleObject(thread, 1) == WAIT_TIMEOUT)
        ;
    CloseHandle(thread);
    return 1;
}

void claimListener(ServiceEntry *entry, unsigned *generation, SOCKET *sock)
{
    *generation = entry->generation;
    *sock = entry->sock;
    entry->claimed = *generation;
}

// A thread of an earlier start may still test its stop; it must see the new
// generation before it can see the stop request cleared.
static void detachEarlierListener(ServiceEntry *entry)
{
    ++entry->generation;
    entry->stopRequested = 0;
}

int startUdpListener(ServiceEntry *entry)
{
    detachEarlierListener(entry);
    SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s == INVALID_SOCKET || bindToPort(s, entry->port) != 0) {
        if (s != INVALID_SOCKET)
            closesocket(s);
        showError(MB_ICONWARNING, "QMR Lurewatch",
                  "Can't bind socket.  This machine may already beinfected with Back Orifice.");
        setTrayDown();
        return -1;
    }
    entry->sock = s;
    return startListenerThread(entry, boReceiveLoop);
}

int startTcpListener(ServiceEntry *entry)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET || bindToPort(s, entry->port) != 0) {
        if (s != INVALID_SOCKET)
            closesocket(s);
        showError(MB_ICONWARNING, "Error",
                  "Can't bind socket, if you are running a server that\r\nlistens on port %d, you "
                  "should disable %s listening\r\nin the Lurewatch options menu.",
                  entry->port, entry->name);
        return -1;
    }
    if (listen(s, 0x7FFFFFFF) != 0) {
        int error = WSAGetLastError();
        closesocket(s);
        showError(MB_ICONWARNING, "Error", "Can't listen to socket: %d", error);
        return -1;
    }
    entry->sock = s;
    detachEarlierListener(entry);
    return startListenerThread(entry, acceptLoop);
}

static int connectionGoneBeforeAccept(int error)
{
    return error == WSAECONNRESET || error == WSAECONNABORTED || error == WSAENOTCONN;
}

DWORD WINAPI acceptLoop(LPVOID argument)
{
    ServiceEntry *entry = (ServiceEntry *)argument;
    unsigned generation;
    SOCKET listening;
    claimListener(entry, &generation, &listening);
    while (!listenerShouldStop(entry, generation)) {
        struct sockaddr_in peer;
        memset(&peer, 0, sizeof peer);
        int length = sizeof peer;
        SOCKET s = accept(listening, (struct sockaddr *)&peer, &length);
        if (s == INVALID_SOCKET) {
            int error = WSAGetLastError();
            // A peer that resets its connection before we take it (a port
            // scanner does it to every port) makes this accept fail; that
            // is the peer's connection gone, not our listener.
            if (connectionGoneBeforeAccept(error) && !listenerShouldStop(entry, generation))
                continue;
            LogTimestamp stamp;
            takeLogTimestamp(&stamp);
            if (!listenerShouldStop(entry, generation)) {
                showError(MB_ICONWARNING, "Error", "Can't accept on socket %d: %d", (int)listening,
                          error);
                setTrayDown();
                // Give the port back, so that switching the service off and
                // on again can listen anew.
                closeOwnSocket(entry, generation, listening);
            }
            logEvent("%s    stopped listening for %s", stamp.text, entry->name);
            break;
        }
        if (quiet != 0) {
            struct linger reset = {1, 0};
            setsockopt(s, SOL_SOCKET, SO_LINGER, (const char *)&reset, sizeof reset);
        }
        entry->handler(entry->name, s, &peer, entry->handlerArg);
    }
    listenerFinished(entry, generation);
    return 0;
}

int unavailableResponder(const char *serviceName, SOCKET sock, const struct sockaddr_in *peer,
                         int handlerArg)
{
    (void)handlerArg;
    LogTimestamp stamp;
    takeLogTimestamp(&stamp);
    logEvent("%s    %s connection from %s", stamp.text, serviceName, inet_ntoa(peer->sin_addr));
    if (quiet == 0)
        send(sock, (const char *)UNAVAILABLE_BANNER, sizeof UNAVAILABLE_BANNER, 0);
    closesocket(sock);
    return 0;
}

int stopListener(ServiceEntry *entry)
{
    if (entry->running == 0)
        return 1;
    entry->stopRequested = 1;
    return closeEntrySocket(entry);
}

int countDownListeners()
{
    int down = 0;
    for (int row = 0; row < SERVICE_COUNT; row++)
        if (listenEnabled[row] && serviceTable[row].running == 0)
            down++;
    return down;
}

int toggleListener(int current, StartFunction startFunction, ServiceEntry *entry, int command)
{
    LogTimestamp stamp;
    takeLogTimestamp(&stamp);
    int value = current;
    HMENU options = optionsMenu();
    if (options) {
        if (current) {
            if (stopListener(entry)) {
                logEvent("%s    disabled listening for %s", stamp.text, entry->name);
                CheckMenuItem(options, command, MF_UNCHECKED);
                value = 0;
            } else {
                DWORD error = GetLastError();
                if (error)
                    showError(MB_ICONWARNING, "Error", "Can't stop thread listening for %s: %s",
                              entry->name, systemErrorText(error));
            }
        } else {
            if (startFunction(entry) == -1) {
                DWORD error = GetLastError();
                if (error)
                    showError(MB_ICONWARNING, "Error", "Can't start thread to listen for %s: %s",
                              entry->name, systemErrorText(error));
            } else {
                logEvent("%s    enabled listening for %s", stamp.text, entry->name);
                CheckMenuItem(options, command, MF_CHECKED);
                value = 1;
            }
        }
    }
    HKEY key = openKeyPath(HKEY_LOCAL_MACHINE, KEY_ACCESS_WRITE, PRODUCT_KEY, NULL);
    if (!key) {
        showError(MB_ICONWARNING, "Error",
                  "Can't open registry key: HKEY_LOCAL_MACHINE\\%s: Access Denied\nThis setting "
                  "will not be saved",
                  PRODUCT_KEY);
    } else {
        if (!writeDwordValue(key, entry->name, (DWORD)value))
            showError(MB_ICONWARNING, "Error",
                      "Can't write registry value: HKEY_LOCAL_MACHINE\\%s\\%s: Access "
                      "Denied\nThis setting will not be saved",
                      PRODUCT_KEY, entry->name);
        RegCloseKey(key);
    }
    return value;
}
