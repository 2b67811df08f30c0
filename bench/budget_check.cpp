// What each peer's record budget costs an event: the check alone
// (admitPeerRecord, on the address text the event carries) and a whole
// event through the channel to a sink that only counts, each against a bare
// loop over the same events that only reads their address texts, in the
// same run. Prints nanoseconds an event and the ratios.
// Usage: budget_check.exe [EVENTS]
#include "base/events.h"
#include "base/peerbudget.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#define PEERS 64

static char peers[PEERS][ADDRESS_TEXT_SIZE];
static volatile unsigned long sink;

static double secondsSince(LARGE_INTEGER from)
{
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return (double)(now.QuadPart - from.QuadPart) / (double)frequency.QuadPart;
}

// The events' peers in turn, half IPv4 and half IPv6, as a busy sensor
// sees them.
static void makePeers()
{
    for (int i = 0; i < PEERS; i++)
        if (i % 2)
            snprintf(peers[i], sizeof peers[i], "2001:db8:%x:%x::%x", i, i * 7, i + 1);
        else
            snprintf(peers[i], sizeof peers[i], "192.0.2.%d", i);
}

static double bareLoop(int events)
{
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    unsigned long total = 0;
    for (int i = 0; i < events; i++)
        total += (unsigned long)strlen(peers[i % PEERS]) + (unsigned long)(i & 3);
    sink = total;
    return secondsSince(start);
}

static double checkLoop(int events)
{
    resetPeerBudgets();
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    unsigned long total = 0;
    SuppressedSummary due;
    for (int i = 0; i < events; i++)
        total += (unsigned long)admitPeerRecord(peers[i % PEERS], EVENT_LOGIN_ATTEMPT, NULL,
                                                1700000000000LL + i / 1000, PEER_BUDGET, &due);
    sink = total;
    return secondsSince(start);
}

static void countEvent(const Event *event)
{
    sink += (unsigned long)event->kind;
}

static double channelLoop(int events)
{
    resetPeerBudgets();
    setEventSink(countEvent);
    EventInfo info;
    memset(&info, 0, sizeof info);
    info.kind = EVENT_LOGIN_ATTEMPT;
    info.service = "FTP";
    info.peerPort = 40000;
    info.user = "administrator";
    info.userLength = -1;
    info.password = "Winter2026!";
    info.passwordLength = -1;
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    for (int i = 0; i < events; i++) {
        info.peerAddress = peers[i % PEERS];
        logRecordInfo(&info, "Mon Jan 04 09:05:03    FTP login attempted from %s", peers[i % PEERS]);
    }
    double spent = secondsSince(start);
    setEventSink(NULL);
    return spent;
}

int main(int argc, char **argv)
{
    int events = argc > 1 ? atoi(argv[1]) : 2000000;
    if (events < 1000)
        events = 1000;
    makePeers();
    // Once each to warm up, then the best of three.
    bareLoop(events / 10);
    checkLoop(events / 10);
    double bare = 1e9, check = 1e9, channel = 1e9;
    for (int round = 0; round < 3; round++) {
        double b = bareLoop(events), c = checkLoop(events), e = channelLoop(events / 10) * 10;
        bare = b < bare ? b : bare;
        check = c < check ? c : check;
        channel = e < channel ? e : channel;
    }
    double perBare = bare * 1e9 / events, perCheck = check * 1e9 / events;
    double perEvent = channel * 1e9 / events;
    printf("bare loop over the events' peers: %.1f ns an event\n", perBare);
    printf("budget check:                     %.1f ns an event (%.1f times the bare loop)\n",
           perCheck, perCheck / perBare);
    printf("a whole record through the channel: %.1f ns (%.1f times the bare loop); the check "
           "is %.0f%% of it\n",
           perEvent, perEvent / perBare, 100.0 * (perCheck - perBare) / perEvent);
    return 0;
}
