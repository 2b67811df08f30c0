// The events: time stamps, the line cut, the listing limit, and the channel
// that carries other threads' lines to the list.
#include "base/channel.h"
#include "base/modal.h"
#include "base/settings.h"
#include "desktop/commands.h"
#include "desktop/tray.h"
#include "desktop/warnings.h"
#include "resources/resource.h"
#include "tests/unit/unit_support.h"

#include <atomic>
#include <gtest/gtest.h>
#include <regex>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <thread>
#include <vector>

static void ensureWindow()
{
    if (!warningsWindow) {
        ASSERT_EQ(0, createWarningsWindow(appInstance, NULL));
    }
}

static void clearList()
{
    handleWarningsCommand(IDM_CLEAR, 0);
}

// Lists lines up to the one the limit lets in, with the notice after it:
// the list takes nothing more.
static void reachListingLimit()
{
    for (int i = listCount(); i <= LOG_LINE_LIMIT + 1; i++)
        logEvent("%s    line %d", "Mon Jan 04 09:05:03", i);
    drainEvents();
    ASSERT_EQ(1, listingStopped());
}

TEST(LogTimestamp, LocalTimeWithoutYearZeroPadded)
{
    LogTimestamp stamp;
    time_t before = time(NULL);
    takeLogTimestamp(&stamp);
    ASSERT_EQ(19u, strlen(stamp.text));
    EXPECT_TRUE(
        std::regex_match(stamp.text, std::regex("(Sun|Mon|Tue|Wed|Thu|Fri|Sat) "
                                                "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                                "[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]")))
        << stamp.text;
    struct tm local;
    localtime_s(&local, &before);
    char day[3];
    snprintf(day, sizeof day, "%02d", local.tm_mday);
    EXPECT_EQ(std::string(day), std::string(stamp.text + 8, 2));
}

TEST(LogEvent, LinesAreCutAt511AndNeverFormatted)
{
    ensureWindow();
    clearList();
    std::string big(600, 'y');
    logEvent("%s    %s", "Mon Jan 04 09:05:03", big.c_str());
    logEvent("%s    peer said %s", "Mon Jan 04 09:05:03", "%n%s%x");
    ASSERT_EQ(2, listCount());
    EXPECT_EQ(511u, listLine(0).size());
    EXPECT_EQ("Mon Jan 04 09:05:03    " + std::string(511 - 23, 'y'), listLine(0));
    EXPECT_EQ("Mon Jan 04 09:05:03    peer said %n%s%x", listLine(1));
    // The window comes up once the GUI thread's message loop runs again.
    MSG message;
    for (DWORD end = GetTickCount() + 5000;
         !IsWindowVisible(warningsWindow) && (int)(GetTickCount() - end) < 0;) {
        while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE))
            DispatchMessageA(&message);
        Sleep(5);
    }
    EXPECT_TRUE(IsWindowVisible(warningsWindow)) << "an event raises the window";
}

TEST(LogEvent, ListingLimitNoticeAndClear)
{
    ensureWindow();
    clearList();
    for (int i = 0; i <= LOG_LINE_LIMIT; i++)
        logEvent("%s    line %d", "Mon Jan 04 09:05:03", i);
    EXPECT_EQ(LOG_LINE_LIMIT + 1, listCount());
    EXPECT_EQ(0, listingStopped());
    logEvent("%s    line %d", "Mon Jan 04 09:05:03", LOG_LINE_LIMIT + 1);
    ASSERT_EQ(LOG_LINE_LIMIT + 3, listCount());
    EXPECT_EQ("Mon Jan 04 09:05:03    line 20001", listLine(LOG_LINE_LIMIT + 1));
    EXPECT_EQ("Too many warnings, disabling listing. Select \"Clear\" to resume",
              listLine(LOG_LINE_LIMIT + 2));
    EXPECT_EQ(1, listingStopped());
    logEvent("%s    after the limit", "Mon Jan 04 09:05:03");
    EXPECT_EQ(LOG_LINE_LIMIT + 3, listCount());

    clearList();
    EXPECT_EQ(0, listCount());
    EXPECT_EQ(0, widestLineExtent());
    EXPECT_EQ(0, (int)SendMessageA(warningsList(), LB_GETHORIZONTALEXTENT, 0, 0));
    logEvent("%s    listed again", "Mon Jan 04 09:05:03");
    ASSERT_EQ(1, listCount());
    EXPECT_EQ("Mon Jan 04 09:05:03    listed again", listLine(0));
    EXPECT_GT((int)SendMessageA(warningsList(), LB_GETHORIZONTALEXTENT, 0, 0), 0);
}

// Listener threads log while the GUI thread runs its message loop: every line
// arrives whole, none is lost.
TEST(LogEvent, LinesFromManyThreadsArriveWhole)
{
    ensureWindow();
    clearList();
    const int threads = 6, each = 200;
    std::atomic<int> done(0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++)
        workers.emplace_back([t, &done] {
            std::string payload(100 + t, (char)('a' + t));
            for (int i = 0; i < each; i++)
                logEvent("%s    %d %s", "Mon Jan 04 09:05:03", t, payload.c_str());
            done++;
        });
    MSG message;
    while (done < threads) {
        while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        MsgWaitForMultipleObjects(0, NULL, FALSE, 10, QS_ALLINPUT | QS_SENDMESSAGE);
    }
    for (std::thread &w : workers)
        w.join();
    ASSERT_EQ(threads * each, listCount());
    for (int i = 0; i < listCount(); i++) {
        std::string line = listLine(i);
        int t = line[23] - '0';
        ASSERT_EQ("Mon Jan 04 09:05:03    " + std::to_string(t) + " " +
                      std::string(100 + t, (char)('a' + t)),
                  line);
    }
}

// Listener threads log while the GUI thread is not looking at all: every line
// is kept, and each thread's lines stay in the order it logged them.
TEST(EventChannel, EachThreadsLinesKeepTheirOrder)
{
    ensureWindow();
    clearList();
    const int threads = 4, each = 3000;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++)
        workers.emplace_back([t] {
            for (int i = 0; i < each; i++)
                logEvent("%s    %d %d", "Mon Jan 04 09:05:03", t, i);
        });
    for (std::thread &w : workers)
        w.join();
    ASSERT_EQ(threads * each, listCount());
    int next[threads] = {0, 0, 0, 0};
    for (int i = 0; i < threads * each; i++) {
        int t = -1, n = -1;
        ASSERT_EQ(2, sscanf(listLine(i).c_str() + 23, "%d %d", &t, &n)) << listLine(i);
        ASSERT_TRUE(t >= 0 && t < threads) << listLine(i);
        ASSERT_EQ(next[t], n) << "thread " << t;
        next[t]++;
    }
}

static std::atomic<int> beeps;
static void countBeep(UINT type)
{
    if (type == MB_ICONEXCLAMATION)
        beeps++;
}

// A burst is taken in one drain: one redraw, one raise, one beep, not one
// per line; a drain with nothing waiting does nothing.
TEST(EventChannel, ABurstIsOneBeepPerDrain)
{
    ensureWindow();
    clearList();
    beeps = 0;
    setBeepHook(countBeep);
    std::thread burst([] {
        for (int i = 0; i < 1000; i++)
            logEvent("%s    burst %d", "Mon Jan 04 09:05:03", i);
    });
    burst.join();
    drainEvents();
    EXPECT_EQ(1, beeps.load());
    EXPECT_EQ(1000, listCount());
    drainEvents();
    EXPECT_EQ(1, beeps.load()) << "nothing waiting, no beep";
    // A line that is not listed still beeps: the limit stops the list only.
    setBeepHook(NULL);
    reachListingLimit();
    int full = listCount();
    setBeepHook(countBeep);
    logEvent("%s    beyond the limit", "Mon Jan 04 09:05:03");
    drainEvents();
    EXPECT_EQ(2, beeps.load());
    EXPECT_EQ(full, listCount());
    setBeepHook(NULL);
    clearList();
}

// Whether a line is listed is decided when the GUI thread adds it: a Clear
// while lines wait lets them all in whole, never as empty lines.
TEST(EventChannel, ClearDuringAFloodLeavesNoEmptyLines)
{
    ensureWindow();
    clearList();
    reachListingLimit();
    for (int i = 0; i < 50; i++)
        logEvent("%s    waiting %d", "Mon Jan 04 09:05:03", i);
    clearList();
    ASSERT_EQ(50, listCount());
    for (int i = 0; i < 50; i++)
        EXPECT_EQ("Mon Jan 04 09:05:03    waiting " + std::to_string(i), listLine(i));
}

// The queue is bounded; what does not fit is counted, and the count comes
// once, with the take that empties the queue.
TEST(EventChannel, AFullQueueCountsWhatItCouldNotHold)
{
    ensureWindow();
    clearList();
    for (int i = 0; i < EVENT_QUEUE_SIZE + 7; i++)
        logEvent("%s    %d", "Mon Jan 04 09:05:03", i);
    static char lines[1000][LOG_LINE_SIZE];
    unsigned long dropped = 0, reported = 0;
    int taken = 0, first = -1;
    for (int n; (n = takeEventLines(lines, 1000, &dropped)) > 0 || dropped;) {
        if (first < 0 && n > 0)
            first = atoi(lines[0] + 23);
        taken += n;
        reported += dropped;
        if (dropped) {
            EXPECT_LT(n, 1000) << "the count comes with the last lines";
        }
    }
    EXPECT_EQ(EVENT_QUEUE_SIZE, taken);
    EXPECT_EQ(0, first) << "the oldest lines are the ones kept";
    EXPECT_EQ(7ul, reported);
    takeEventLines(lines, 1000, &dropped);
    EXPECT_EQ(0ul, dropped) << "reported once";
}

static std::vector<Event> sunk;
static void keepEvent(const Event *event)
{
    sunk.push_back(*event);
}

// A record reaches the outputs with its fields but never the list, and is
// no event in the counts a heartbeat gives.
TEST(EventChannel, RecordsGoToTheOutputsOnly)
{
    ensureWindow();
    clearList();
    unsigned long counts[EVENT_KIND_COUNT], suppressedCount;
    takeEventCounts(counts, &suppressedCount);
    sunk.clear();
    setEventSink(keepEvent);
    RecordField field = {"events", "", 3, 1};
    EventInfo info;
    memset(&info, 0, sizeof info);
    info.kind = EVENT_HEARTBEAT;
    info.extra = &field;
    info.extraCount = 1;
    logRecordInfo(&info, "%s    alive", "Mon Jan 04 09:05:03");
    logEvent("%s    a notice", "Mon Jan 04 09:05:03");
    logEvent("%s    another", "Mon Jan 04 09:05:03");
    setEventSink(NULL);
    ASSERT_EQ(3u, sunk.size());
    EXPECT_EQ(EVENT_HEARTBEAT, sunk[0].kind);
    EXPECT_STREQ("Mon Jan 04 09:05:03    alive", sunk[0].line);
    ASSERT_EQ(1u, sunk[0].extra.size());
    EXPECT_STREQ("events", sunk[0].extra[0].name);
    EXPECT_EQ(3, sunk[0].extra[0].number);
    EXPECT_TRUE(sunk[1].extra.empty());
    ASSERT_EQ(2, listCount());
    EXPECT_EQ("Mon Jan 04 09:05:03    a notice", listLine(0));
    takeEventCounts(counts, &suppressedCount);
    EXPECT_EQ(2ul, counts[EVENT_NOTICE]);
    EXPECT_EQ(0ul, counts[EVENT_HEARTBEAT]);
    takeEventCounts(counts, &suppressedCount);
    EXPECT_EQ(0ul, counts[EVENT_NOTICE]) << "counted since the last take";
    clearList();
}
