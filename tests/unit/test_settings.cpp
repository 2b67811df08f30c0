// Registry helpers and the settings held in memory, against the real
// registry of the test prefix.
#include "base/settings.h"
#include "tests/unit/unit_base.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string>

#define TEST_ROOT "SOFTWARE\\LurewatchTest"

class Registry : public testing::Test
{
  protected:
    HKEY key = NULL;
    void SetUp() override
    {
        deleteKeyTree(HKEY_LOCAL_MACHINE, TEST_ROOT);
        key = openKeyPath(HKEY_LOCAL_MACHINE,
                          KEY_ACCESS_READ | KEY_ACCESS_WRITE | KEY_ACCESS_CREATE, TEST_ROOT, NULL);
        ASSERT_TRUE(key != NULL);
    }
    void TearDown() override
    {
        RegCloseKey(key);
        deleteKeyTree(HKEY_LOCAL_MACHINE, TEST_ROOT);
    }
    DWORD storedSize(const char *name, DWORD *type)
    {
        DWORD size = 0;
        EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, name, NULL, type, NULL, &size));
        return size;
    }
    void setRaw(const char *name, DWORD type, const void *data, DWORD size)
    {
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, name, 0, type, (const BYTE *)data, size));
    }
};

TEST_F(Registry, OpenKeyPathRootsAndPaths)
{
    EXPECT_TRUE(openKeyPath(NULL, KEY_ACCESS_READ, TEST_ROOT, NULL) == NULL);
    EXPECT_TRUE(openKeyPath(HKEY_LOCAL_MACHINE, KEY_ACCESS_READ, NULL) == HKEY_LOCAL_MACHINE);
    EXPECT_TRUE(openKeyPath(key, KEY_ACCESS_READ, NULL) == key);

    // Runs of either separator, leading ones skipped, later texts continue
    // below earlier ones.
    HKEY made = openKeyPath(HKEY_LOCAL_MACHINE, KEY_ACCESS_WRITE | KEY_ACCESS_CREATE,
                            "\\\\" TEST_ROOT "//a\\/b\\", "c", NULL);
    ASSERT_TRUE(made != NULL);
    EXPECT_TRUE(writeDwordValue(made, "v", 7));
    RegCloseKey(made);
    HKEY found = openKeyPath(HKEY_LOCAL_MACHINE, KEY_ACCESS_READ, TEST_ROOT "\\a\\b\\c", NULL);
    ASSERT_TRUE(found != NULL);
    EXPECT_EQ(7u, readDwordValue(found, "v"));
    RegCloseKey(found);

    // Without KEY_ACCESS_CREATE nothing new comes into being.
    EXPECT_TRUE(openKeyPath(HKEY_LOCAL_MACHINE, KEY_ACCESS_READ, TEST_ROOT "\\missing", NULL) ==
                NULL);
    HKEY noAccess = openKeyPath(HKEY_LOCAL_MACHINE, 0, TEST_ROOT "\\a", NULL);
    EXPECT_TRUE(noAccess != NULL);
    if (noAccess)
        RegCloseKey(noAccess);
}

TEST_F(Registry, OverlongComponentFailsWithoutOverflow)
{
    for (size_t length : {200u, 255u, 300u, 5000u}) {
        std::string path = std::string(TEST_ROOT "\\") + std::string(length, 'k');
        HKEY k = openKeyPath(HKEY_LOCAL_MACHINE, KEY_ACCESS_WRITE | KEY_ACCESS_CREATE, path.c_str(),
                             NULL);
        if (length < 255) {
            EXPECT_TRUE(k != NULL) << length;
        } else {
            EXPECT_TRUE(k == NULL) << length;
        }
        if (k)
            RegCloseKey(k);
    }
}

TEST_F(Registry, TextSizesWritten)
{
    struct Case {
        const char *name;
        const char *data;
        DWORD type;
        DWORD size;
    } cases[] = {
        {"multi", "a\0b\0", REG_MULTI_SZ, 5},   {"nullsz", NULL, REG_SZ, 1},
        {"nullmulti", NULL, REG_MULTI_SZ, 2},   {"text", "hello", REG_SZ, 6},
        {"expand", "%TEMP%", REG_EXPAND_SZ, 7},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(1, writeTextValue(key, c.name, c.data, c.type)) << c.name;
        DWORD type = 0;
        EXPECT_EQ(c.size, storedSize(c.name, &type)) << c.name;
        EXPECT_EQ(c.type, type) << c.name;
    }
    EXPECT_EQ(1, writeStringValue(key, "plain", "abc"));
    DWORD type = 0;
    EXPECT_EQ(4u, storedSize("plain", &type));
    EXPECT_EQ((DWORD)REG_SZ, type);
    EXPECT_EQ(1, writeDwordValue(key, "n", 0x12345678));
    EXPECT_EQ(4u, storedSize("n", &type));
    EXPECT_EQ((DWORD)REG_DWORD, type);
}

TEST_F(Registry, FailedWritesReportZero)
{
    HKEY readOnly = openKeyPath(HKEY_LOCAL_MACHINE, KEY_ACCESS_READ, TEST_ROOT, NULL);
    ASSERT_TRUE(readOnly != NULL);
    // The failure's reason is left as the thread's last error, for the
    // caller's message.
    SetLastError(0);
    EXPECT_EQ(0, writeDwordValue(readOnly, "x", 1));
    EXPECT_NE(0u, GetLastError());
    SetLastError(0);
    EXPECT_EQ(0, writeStringValue(readOnly, "y", "z"));
    EXPECT_NE(0u, GetLastError());
    SetLastError(0);
    EXPECT_TRUE(openKeyPath(HKEY_LOCAL_MACHINE, KEY_ACCESS_READ, TEST_ROOT "\\none", NULL) == NULL);
    EXPECT_EQ((DWORD)ERROR_FILE_NOT_FOUND, GetLastError());
    RegCloseKey(readOnly);
}

TEST_F(Registry, NumbersOfOtherTypesReadAsZero)
{
    DWORD two = 2;
    setRaw("dword", REG_DWORD, &two, 4);
    setRaw("text", REG_SZ, "1", 2);
    setRaw("binary", REG_BINARY, &two, 4);
    EXPECT_EQ(2u, readDwordValue(key, "dword"));
    EXPECT_EQ(0u, readDwordValue(key, "text"));
    EXPECT_EQ(0u, readDwordValue(key, "binary"));
    EXPECT_EQ(0u, readDwordValue(key, "missing"));
}

TEST_F(Registry, StringValues)
{
    setRaw("sz", REG_SZ, "quoted \"path\"", 14);
    setRaw("expand", REG_EXPAND_SZ, "%TEMP%\\x", 9);
    setRaw("multi", REG_MULTI_SZ, "a\0b\0", 5);
    DWORD one = 1;
    setRaw("dword", REG_DWORD, &one, 4);
    std::string longText(400, 'L');
    setRaw("long", REG_SZ, longText.c_str(), (DWORD)longText.size() + 1);

    struct Case {
        const char *name;
        const char *expected; // null: no text
    } cases[] = {
        {"sz", "quoted \"path\""}, {"expand", "%TEMP%\\x"}, {"multi", "a"},
        {"dword", NULL},           {"missing", NULL},       {"long", longText.c_str()},
    };
    for (const Case &c : cases) {
        char *text = readStringValue(key, c.name);
        if (c.expected) {
            ASSERT_TRUE(text != NULL) << c.name;
            EXPECT_STREQ(c.expected, text) << c.name;
        } else {
            EXPECT_TRUE(text == NULL) << c.name;
        }
        free(text);
    }
}

TEST(Persona, ValuesAndTheirNames)
{
    static const struct {
        const char *text;
        int persona;
    } cases[] = {
        {NULL, PERSONA_CLASSIC},       {"", PERSONA_CLASSIC},        {"classic", PERSONA_CLASSIC},
        {"windows", PERSONA_WINDOWS},  {"Windows", PERSONA_WINDOWS}, {"WINDOWS", PERSONA_WINDOWS},
        {"windows ", PERSONA_CLASSIC}, {"win", PERSONA_CLASSIC},     {"iis", PERSONA_CLASSIC},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.persona, parsePersona(c.text)) << (c.text ? c.text : "(missing)");
    EXPECT_STREQ("classic", personaName(PERSONA_CLASSIC));
    EXPECT_STREQ("windows", personaName(PERSONA_WINDOWS));
    EXPECT_EQ(PERSONA_WINDOWS, parsePersona(personaName(PERSONA_WINDOWS)));
}

static void putValue(const char *path, const char *name, DWORD type, const void *data, DWORD size)
{
    HKEY key = openKeyPath(HKEY_LOCAL_MACHINE, KEY_ACCESS_WRITE | KEY_ACCESS_CREATE, path, NULL);
    ASSERT_TRUE(key != NULL) << path;
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, name, 0, type, (const BYTE *)data, size));
    RegCloseKey(key);
}

// A policy value of the type the setting has overrides the program's own;
// one of another type is no policy for it; what the policy leaves out is
// the program's own, and a setting neither has is missing.
TEST(SettingsView, PolicyValuesOverrideTheProgramsOwn)
{
    deleteKeyTree(HKEY_LOCAL_MACHINE, MAKER_KEY);
    deleteKeyTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\Policies\\Quillmere, Inc.");
    DWORD one = 1, two = 2, nine = 9;
    putValue(PRODUCT_KEY, "quiet", REG_DWORD, &one, 4);
    putValue(PRODUCT_KEY, "FTP", REG_DWORD, &one, 4);
    putValue(PRODUCT_KEY, "Persona", REG_SZ, "classic", 8);
    putValue(PRODUCT_KEY, "SyslogServer", REG_SZ, "own.example", 12);
    putValue(POLICY_KEY, "quiet", REG_DWORD, &two, 4);
    putValue(POLICY_KEY, "FTP", REG_SZ, "0", 2);          // of the wrong type
    putValue(POLICY_KEY, "Persona", REG_DWORD, &nine, 4); // of the wrong type
    putValue(POLICY_KEY, "SyslogServer", REG_SZ, "site.example", 13);

    SettingsView view;
    ASSERT_EQ(1, openSettingsView(&view));
    struct Case {
        const char *name;
        DWORD number;
        int found, fixed;
    } numbers[] = {
        {"quiet", 2, 1, 1},
        {"FTP", 1, 1, 0},
        {"HTTP", 0, 0, 0},
    };
    for (const Case &c : numbers) {
        int found = -1, fixed = -1;
        EXPECT_EQ(c.number, settingDword(&view, c.name, &found, &fixed)) << c.name;
        EXPECT_EQ(c.found, found) << c.name;
        EXPECT_EQ(c.fixed, fixed) << c.name;
        EXPECT_EQ(c.fixed, settingFixed(c.name, 1)) << c.name;
    }
    int fixed = -1;
    char *text = settingString(&view, "SyslogServer", &fixed);
    EXPECT_STREQ("site.example", text);
    EXPECT_EQ(1, fixed);
    free(text);
    text = settingString(&view, "Persona", &fixed);
    EXPECT_STREQ("classic", text);
    EXPECT_EQ(0, fixed);
    EXPECT_EQ(0, settingFixed("Persona", 0));
    free(text);
    EXPECT_EQ(nullptr, settingString(&view, "JournalPath", &fixed));
    closeSettingsView(&view);

    // Without the program's key the view fails, but the policy still reads.
    deleteKeyTree(HKEY_LOCAL_MACHINE, MAKER_KEY);
    EXPECT_EQ(0, openSettingsView(&view));
    EXPECT_EQ(2u, settingDword(&view, "quiet", NULL, NULL));
    closeSettingsView(&view);
    deleteKeyTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\Policies\\Quillmere, Inc.");
}
