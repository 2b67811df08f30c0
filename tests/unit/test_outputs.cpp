// The outputs' settings applied while the program runs, and the Event Log's
// message table as compiled into the program.
#include "outputs/outputs.h"
#include "base/settings.h"
#include "outputs/winevents.h"
#include "desktop/warnings.h"
#include "tests/unit/unit_support.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

static int countContaining(const char *text)
{
    int n = 0;
    for (const std::string &line : listLines())
        n += line.find(text) != std::string::npos;
    return n;
}

static std::string fileText(const char *path)
{
    std::string text;
    FILE *f = fopen(path, "rb");
    if (!f)
        return text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        text.append(buffer, n);
    fclose(f);
    return text;
}

template <typename Condition> static bool waitFor(Condition condition)
{
    for (int i = 0; i < 500; i++) {
        if (condition())
            return true;
        Sleep(10);
    }
    return condition();
}

static void setJournalPath(const char *path)
{
    HKEY key =
        openKeyPath(HKEY_LOCAL_MACHINE, KEY_ACCESS_WRITE | KEY_ACCESS_CREATE, PRODUCT_KEY, NULL);
    ASSERT_TRUE(key != NULL);
    ASSERT_EQ(1, writeStringValue(key, JOURNAL_PATH_VALUE, path));
    RegCloseKey(key);
}

TEST(Outputs, FailedJournalIsTriedAgainOnlyWhenItsPathChanges)
{
    if (!warningsWindow) {
        ASSERT_EQ(0, createWarningsWindow(appInstance, NULL));
    }
    char folder[MAX_PATH], journal[MAX_PATH + 32];
    GetTempPathA(sizeof folder, folder);
    snprintf(journal, sizeof journal, "%slw-outputs-%lu\\events.jsonl", folder,
             (unsigned long)GetCurrentProcessId());
    DeleteFileA(journal);

    setJournalPath(folder); // a folder, not a file: the journal cannot open it
    startOutputs();
    EXPECT_TRUE(waitFor([] { return countContaining("unable to write journal") == 1; }));
    applyOutputSettings(); // the same path: left off, no second line
    logEvent("after the same path");
    EXPECT_TRUE(waitFor([] { return countContaining("after the same path") == 1; }));
    EXPECT_EQ(1, countContaining("unable to write journal"));

    setJournalPath(journal); // a new path: written at once, its folder made
    applyOutputSettings();
    logEvent("after the new path");
    EXPECT_TRUE(waitFor([&] {
        return fileText(journal).find("\"line\":\"after the new path\"") != std::string::npos;
    })) << fileText(journal);
    stopOutputs();
    EXPECT_EQ(1, countContaining("unable to write journal"));

    HKEY key = openKeyPath(HKEY_LOCAL_MACHINE, KEY_ACCESS_WRITE, PRODUCT_KEY, NULL);
    if (key) {
        RegDeleteValueA(key, JOURNAL_PATH_VALUE);
        RegCloseKey(key);
    }
    DeleteFileA(journal);
}

TEST(Outputs, MessageTableHasEveryKindWithItsStrings)
{
    const char *strings[EVENT_LOG_STRINGS] = {"the line", "Telnet", "10.0.0.7", "40001", "23",
                                              "root",     "toor",   "GET /",    "PING",
                                              "database: payroll"};
    for (int kind = 0; kind < EVENT_KIND_COUNT; kind++) {
        char text[2048];
        DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY,
                                 GetModuleHandleA(NULL), eventLogId(kind), 0, text, sizeof text,
                                 (va_list *)strings);
        ASSERT_NE(0u, n) << "no message for kind " << kind;
        EXPECT_NE(nullptr, strstr(text, "the line")) << text;
        EXPECT_EQ(nullptr, strstr(text, "%")) << text;
    }
}
