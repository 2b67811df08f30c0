// The outputs' settings as read and applied while the program runs, and the
// Event Log's message table as compiled into the program.
#include "base/settings.h"
#include "desktop/warnings.h"
#include "outputs/outputs.h"
#include "outputs/syslog.h"
#include "outputs/winevents.h"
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
    applyOutputSettings(0); // the same path: left off, no second line
    logEvent("after the same path");
    EXPECT_TRUE(waitFor([] { return countContaining("after the same path") == 1; }));
    EXPECT_EQ(1, countContaining("unable to write journal"));

    setJournalPath(journal); // a new path: written at once, its folder made
    applyOutputSettings(0);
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

// A value stored for a case: a text, or a number where text is null.
struct StoredValue {
    const char *key;
    const char *name;
    const char *text;
    DWORD number;
};

static void storeValue(const StoredValue *value)
{
    HKEY key =
        openKeyPath(HKEY_LOCAL_MACHINE, KEY_ACCESS_WRITE | KEY_ACCESS_CREATE, value->key, NULL);
    ASSERT_TRUE(key != NULL) << value->key;
    if (value->text)
        EXPECT_EQ(1, writeStringValue(key, value->name, value->text)) << value->name;
    else
        EXPECT_EQ(1, writeDwordValue(key, value->name, value->number)) << value->name;
    RegCloseKey(key);
}

// What the settings read as, for the dialog and the running outputs alike:
// defaults, the port and transport as the outputs take them, and a policy
// value of the setting's type fixing it while one of another type does not.
TEST(Outputs, SettingsReadAsTheOutputsRunThem)
{
    const struct {
        StoredValue values[6];
        const char *journal; // null: the default place
        const char *server;
        int port, tcp, eventLog;
        int fixed[5]; // journal, server, port, transport, Event Log
    } cases[] = {
        {{}, NULL, "", SYSLOG_DEFAULT_PORT, 0, 0, {0, 0, 0, 0, 0}},
        {{{PRODUCT_KEY, JOURNAL_PATH_VALUE, "", 0},
          {PRODUCT_KEY, SYSLOG_SERVER_VALUE, "127.0.0.1", 0},
          {PRODUCT_KEY, SYSLOG_PORT_VALUE, NULL, 0},
          {PRODUCT_KEY, SYSLOG_TRANSPORT_VALUE, "TCP", 0},
          {PRODUCT_KEY, EVENT_LOG_VALUE, NULL, 2}},
         "",
         "127.0.0.1",
         SYSLOG_DEFAULT_PORT,
         1,
         1,
         {0, 0, 0, 0, 0}},
        {{{PRODUCT_KEY, SYSLOG_SERVER_VALUE, "127.0.0.1", 0},
          {PRODUCT_KEY, SYSLOG_PORT_VALUE, NULL, 65536},
          {PRODUCT_KEY, SYSLOG_TRANSPORT_VALUE, "tls", 0}},
         NULL,
         "127.0.0.1",
         SYSLOG_DEFAULT_PORT,
         0,
         0,
         {0, 0, 0, 0, 0}},
        {{{PRODUCT_KEY, JOURNAL_PATH_VALUE, "C:\\elsewhere.jsonl", 0},
          {PRODUCT_KEY, SYSLOG_SERVER_VALUE, "127.0.0.2", 0},
          {PRODUCT_KEY, SYSLOG_TRANSPORT_VALUE, "tcp", 0},
          {PRODUCT_KEY, EVENT_LOG_VALUE, NULL, 1},
          {POLICY_KEY, JOURNAL_PATH_VALUE, "", 0},
          {POLICY_KEY, SYSLOG_SERVER_VALUE, "127.0.0.1", 0}},
         "",
         "127.0.0.1",
         SYSLOG_DEFAULT_PORT,
         1,
         1,
         {1, 1, 0, 0, 0}},
        {{{PRODUCT_KEY, JOURNAL_PATH_VALUE, "", 0},
          {PRODUCT_KEY, SYSLOG_SERVER_VALUE, "127.0.0.1", 0},
          {PRODUCT_KEY, EVENT_LOG_VALUE, NULL, 1},
          {POLICY_KEY, SYSLOG_PORT_VALUE, NULL, 6514},
          {POLICY_KEY, SYSLOG_TRANSPORT_VALUE, NULL, 1}, // of the wrong type
          {POLICY_KEY, EVENT_LOG_VALUE, NULL, 0}},
         "",
         "127.0.0.1",
         6514,
         0,
         0,
         {0, 0, 1, 0, 1}},
    };
    if (!warningsWindow) {
        ASSERT_EQ(0, createWarningsWindow(appInstance, NULL));
    }
    char defaultPath[MAX_PATH + 1];
    defaultJournalPath(defaultPath, sizeof defaultPath);
    int started = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(&c - cases);
        deleteKeyTree(HKEY_LOCAL_MACHINE, MAKER_KEY);
        deleteKeyTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\Policies\\Quillmere, Inc.");
        for (const StoredValue &value : c.values)
            if (value.key)
                storeValue(&value);
        OutputSettings read;
        readOutputSettings(&read);
        EXPECT_STREQ(c.journal ? c.journal : defaultPath, read.journalPath);
        EXPECT_STREQ(c.server, read.syslogServer);
        EXPECT_EQ(c.port, read.syslogPort);
        EXPECT_EQ(c.tcp, read.syslogTcp);
        EXPECT_EQ(c.eventLog, read.eventLog);
        const int fixed[5] = {read.journalFixed, read.serverFixed, read.portFixed,
                              read.transportFixed, read.eventLogFixed};
        for (int i = 0; i < 5; i++)
            EXPECT_EQ(c.fixed[i], fixed[i]) << "fixed " << i;

        // The running outputs take what was read, to the byte.
        if (!started)
            startOutputs();
        else
            applyOutputSettings(0);
        started = 1;
        OutputSettings inForce;
        outputsInForce(&inForce);
        EXPECT_EQ(0, memcmp(&read, &inForce, sizeof read));
    }
    stopOutputs();
    deleteKeyTree(HKEY_LOCAL_MACHINE, MAKER_KEY);
    deleteKeyTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\Policies\\Quillmere, Inc.");
}

TEST(Outputs, MessageTableHasEveryKindWithItsStrings)
{
    const char *strings[EVENT_LOG_STRINGS] = {
        "the line", "Telnet", "10.0.0.7", "40001", "23",
        "root",     "toor",   "GET /",    "PING",  "database: payroll"};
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
