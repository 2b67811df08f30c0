// The outputs' settings as read and applied while the program runs, and the
// Event Log's message table as compiled into the program.
#include "base/settings.h"
#include "desktop/warnings.h"
#include "outputs/journal.h"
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
        int maxMB = 0, files = 0; // 0: the defaults
        int maxFixed = 0, filesFixed = 0;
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
        {{{PRODUCT_KEY, JOURNAL_MAX_MB_VALUE, NULL, 1},
          {PRODUCT_KEY, JOURNAL_FILES_VALUE, NULL, 3},
          {POLICY_KEY, JOURNAL_FILES_VALUE, NULL, 2}},
         NULL,
         "",
         SYSLOG_DEFAULT_PORT,
         0,
         0,
         {0, 0, 0, 0, 0},
         1,
         2,
         0,
         1},
        // Past the largest or 0, the defaults; a policy's 0 still fixes it.
        {{{PRODUCT_KEY, JOURNAL_MAX_MB_VALUE, NULL, JOURNAL_LARGEST_MB + 1},
          {PRODUCT_KEY, JOURNAL_FILES_VALUE, NULL, JOURNAL_LARGEST_FILES + 1},
          {POLICY_KEY, JOURNAL_MAX_MB_VALUE, NULL, 0}},
         NULL,
         "",
         SYSLOG_DEFAULT_PORT,
         0,
         0,
         {0, 0, 0, 0, 0},
         JOURNAL_DEFAULT_MB,
         JOURNAL_DEFAULT_FILES,
         1,
         0},
        {{{PRODUCT_KEY, JOURNAL_MAX_MB_VALUE, NULL, JOURNAL_LARGEST_MB},
          {PRODUCT_KEY, JOURNAL_FILES_VALUE, NULL, JOURNAL_LARGEST_FILES}},
         NULL,
         "",
         SYSLOG_DEFAULT_PORT,
         0,
         0,
         {0, 0, 0, 0, 0},
         JOURNAL_LARGEST_MB,
         JOURNAL_LARGEST_FILES,
         0,
         0},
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
        EXPECT_EQ(c.maxMB ? c.maxMB : JOURNAL_DEFAULT_MB, read.journalMaxMB);
        EXPECT_EQ(c.files ? c.files : JOURNAL_DEFAULT_FILES, read.journalFiles);
        EXPECT_EQ(c.maxFixed, read.journalMaxFixed);
        EXPECT_EQ(c.filesFixed, read.journalFilesFixed);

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

// A record of the journal's own tests: its number, padded to 100 bytes.
static std::string numbered(int n)
{
    char text[128];
    snprintf(text, sizeof text, "{\"n\":%06d,\"pad\":\"%078d\"}\n", n, 0);
    return text;
}

// The numbers of the records in the file, in order.
static std::vector<int> numbersIn(const std::string &path)
{
    std::vector<int> numbers;
    std::string text = fileText(path.c_str());
    for (size_t at = text.find("{\"n\":"); at != std::string::npos;
         at = text.find("{\"n\":", at + 1))
        numbers.push_back(atoi(text.c_str() + at + 5));
    return numbers;
}

// The journal's files, oldest first, as one run of record numbers.
static std::vector<int> journalNumbers(const std::string &path, int files)
{
    std::vector<int> all;
    for (int n = files; n >= 0; n--) {
        std::vector<int> some = numbersIn(n ? path + "." + std::to_string(n) : path);
        all.insert(all.end(), some.begin(), some.end());
    }
    return all;
}

static int fileExists(const std::string &path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Rotated at the size set, exactly the number of files set kept (fewer
// than before deletes those past it), and the records of the files kept a
// run without a gap up to the last one written.
TEST(Journal, RotatesAtItsSizeAndKeepsItsFiles)
{
    char folder[MAX_PATH];
    GetTempPathA(sizeof folder, folder);
    std::string path = std::string(folder) + "lw-rotate-" +
                       std::to_string(GetCurrentProcessId()) + "\\events.jsonl";
    for (int n = 0; n <= JOURNAL_MOST_OLD_FILES; n++)
        DeleteFileA(n ? (path + "." + std::to_string(n)).c_str() : path.c_str());
    openJournal(path.c_str());
    ASSERT_TRUE(journalWriting());
    // Left by an earlier, larger count.
    for (int n = 3; n <= 7; n++) {
        FILE *f = fopen((path + "." + std::to_string(n)).c_str(), "wb");
        ASSERT_TRUE(f != NULL);
        fclose(f);
    }
    setJournalLimits(1000, 2); // ten records a file
    for (int i = 1; i <= 95; i++) {
        appendJournal(numbered(i));
        if (i % 7 == 0)
            flushJournal();
    }
    flushJournal();
    closeJournal();
    for (int n = 1; n <= 2; n++)
        EXPECT_TRUE(fileExists(path + "." + std::to_string(n))) << n;
    for (int n = 3; n <= 7; n++)
        EXPECT_FALSE(fileExists(path + "." + std::to_string(n))) << n;
    std::vector<int> kept = journalNumbers(path, 2);
    ASSERT_EQ(25u, kept.size());
    for (size_t i = 0; i < kept.size(); i++)
        EXPECT_EQ(71 + (int)i, kept[i]);
    EXPECT_EQ(5u, numbersIn(path).size());
    for (int n = 0; n <= 2; n++)
        DeleteFileA(n ? (path + "." + std::to_string(n)).c_str() : path.c_str());
    setJournalLimits(JOURNAL_ROTATE_SIZE, JOURNAL_OLD_FILES);
}

// Another program holds the journal without letting it be renamed: every
// record still lands in the file, one line says so, and once the file is
// let go the next rotation moves all of them on.
TEST(Journal, ARotationRefusedLosesNoRecord)
{
    if (!warningsWindow) {
        ASSERT_EQ(0, createWarningsWindow(appInstance, NULL));
    }
    char folder[MAX_PATH];
    GetTempPathA(sizeof folder, folder);
    std::string path = std::string(folder) + "lw-held-" + std::to_string(GetCurrentProcessId()) +
                       "\\events.jsonl";
    for (int n = 0; n <= 3; n++)
        DeleteFileA(n ? (path + "." + std::to_string(n)).c_str() : path.c_str());
    openJournal(path.c_str());
    ASSERT_TRUE(journalWriting());
    setJournalLimits(1000, 3);
    // Older files, which the rotations tried meanwhile must leave alone.
    for (int n = 1; n <= 2; n++) {
        FILE *f = fopen((path + "." + std::to_string(n)).c_str(), "wb");
        ASSERT_TRUE(f != NULL);
        fputs(numbered(-n).c_str(), f);
        fclose(f);
    }
    HANDLE held = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    for (int i = 1; i <= 40; i++) {
        appendJournal(numbered(i));
        flushJournal();
    }
    EXPECT_TRUE(journalWriting());
    EXPECT_EQ(std::vector<int>{-1}, numbersIn(path + ".1"));
    EXPECT_EQ(std::vector<int>{-2}, numbersIn(path + ".2"));
    EXPECT_FALSE(fileExists(path + ".3"));
    std::vector<int> all = numbersIn(path);
    ASSERT_EQ(40u, all.size());
    for (int i = 0; i < 40; i++)
        EXPECT_EQ(i + 1, all[i]);
    EXPECT_EQ(1, countContaining("unable to rotate journal"));

    CloseHandle(held);
    int next = 41;
    for (; next <= 60 && numbersIn(path + ".1").size() < 2; next++) {
        appendJournal(numbered(next));
        flushJournal();
    }
    closeJournal();
    std::vector<int> moved = numbersIn(path + ".1");
    EXPECT_LE(40u, moved.size()) << "tried again a little later";
    EXPECT_EQ(std::vector<int>{-1}, numbersIn(path + ".2"));
    EXPECT_EQ(std::vector<int>{-2}, numbersIn(path + ".3"));
    EXPECT_FALSE(fileExists(path + ".rotating"));
    all = journalNumbers(path, 1);
    ASSERT_EQ((size_t)next - 1, all.size());
    for (size_t i = 0; i < all.size(); i++)
        EXPECT_EQ((int)i + 1, all[i]);
    setJournalLimits(JOURNAL_ROTATE_SIZE, JOURNAL_OLD_FILES);
    for (int n = 0; n <= 3; n++)
        DeleteFileA(n ? (path + "." + std::to_string(n)).c_str() : path.c_str());
}
