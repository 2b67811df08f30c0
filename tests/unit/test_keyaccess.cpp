// Who may change a settings key: the ACE the installer adds, and the
// reading of a key's list that decides whether its paths are trusted, on
// keys of the test prefix's real registry with lists set in SDDL.
#include "base/keyaccess.h"
#include "tests/unit/unit_base.h"

#include <gtest/gtest.h>
#include <sddl.h>
#include <string>

#define TEST_KEY "SOFTWARE\\LurewatchTest\\KeyAccess"

class KeyAccess : public testing::Test
{
  protected:
    void SetUp() override
    {
        deleteKeyTree(HKEY_LOCAL_MACHINE, TEST_KEY);
        HKEY key;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, TEST_KEY, 0, NULL, 0,
                                                 KEY_ALL_ACCESS, NULL, &key, NULL));
        RegCloseKey(key);
    }
    void TearDown() override { deleteKeyTree(HKEY_LOCAL_MACHINE, TEST_KEY); }

    void setList(const char *sddl)
    {
        PSECURITY_DESCRIPTOR descriptor = NULL;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1,
                                                                         &descriptor, NULL))
            << sddl;
        HKEY key;
        ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, TEST_KEY, 0, WRITE_DAC, &key));
        EXPECT_EQ(ERROR_SUCCESS, RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor));
        RegCloseKey(key);
        LocalFree(descriptor);
    }

    std::string list()
    {
        HKEY key;
        EXPECT_EQ(ERROR_SUCCESS,
                  RegOpenKeyExA(HKEY_LOCAL_MACHINE, TEST_KEY, 0, READ_CONTROL, &key));
        char buffer[1024];
        DWORD size = sizeof buffer;
        std::string text;
        if (RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, buffer, &size) == ERROR_SUCCESS) {
            char *sddl = NULL;
            if (ConvertSecurityDescriptorToStringSecurityDescriptorA(
                    buffer, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &sddl, NULL)) {
                text = sddl;
                LocalFree(sddl);
            }
        }
        RegCloseKey(key);
        return text;
    }
};

TEST_F(KeyAccess, WhoMaySetValues)
{
    const struct {
        const char *sddl;
        int settable;
    } cases[] = {
        {"D:(A;;KA;;;BA)(A;;KA;;;SY)(A;CIIO;GR;;;BU)", 0},
        {"D:(A;;KA;;;BA)(A;;KR;;;BU)(A;;KR;;;WD)", 0},
        {"D:(A;;KA;;;BA)(A;;CCDC;;;IU)", 1},
        {"D:(A;;KA;;;BA)(A;;DC;;;BU)", 1},
        {"D:(A;;KA;;;BA)(A;;WD;;;BU)", 1}, // may change the rights themselves
        {"D:(A;;KA;;;BA)(A;;WO;;;AU)", 1}, // may take it over
        {"D:(A;;KA;;;BA)(A;;GA;;;WD)", 1},
        {"D:(A;;KA;;;BA)(A;CIIO;KA;;;BU)", 0}, // for the keys below only
        {"D:(D;;KA;;;BU)(A;;KA;;;BA)", 0},     // a refusal grants nothing
        {"D:(A;;KA;;;BA)", 0},
        // TrustedInstaller, a service of the system's own. Every list keeps
        // the administrators in, so that the test can delete the key.
        {"D:(A;;KA;;;BA)(A;;KA;;;S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464)",
         0},
    };
    for (const auto &c : cases) {
        setList(c.sddl);
        EXPECT_EQ(c.settable, keySettableByUsers(TEST_KEY) ? 1 : 0) << c.sddl;
    }
}

TEST_F(KeyAccess, GrantAddsOneAceAndKeepsTheRest)
{
    setList("D:(A;;KA;;;BA)(A;CIIO;GR;;;BU)");
    ASSERT_EQ(0, keySettableByUsers(TEST_KEY));
    EXPECT_EQ(0, grantUsersSettingsAccess(TEST_KEY));
    std::string granted = list();
    EXPECT_NE(std::string::npos, granted.find("(A;;CCDC;;;IU)")) << granted;
    EXPECT_NE(std::string::npos, granted.find("(A;;KA;;;BA)")) << granted;
    EXPECT_NE(std::string::npos, granted.find("(A;CIIO;GR;;;BU)")) << granted;
    EXPECT_EQ(1, keySettableByUsers(TEST_KEY));
    // Granted again: nothing changes.
    EXPECT_EQ(0, grantUsersSettingsAccess(TEST_KEY));
    EXPECT_EQ(granted, list());
}

TEST_F(KeyAccess, MissingKey)
{
    deleteKeyTree(HKEY_LOCAL_MACHINE, TEST_KEY);
    EXPECT_EQ(-1, grantUsersSettingsAccess(TEST_KEY));
    EXPECT_EQ((DWORD)ERROR_FILE_NOT_FOUND, GetLastError());
    EXPECT_EQ(1, keySettableByUsers(TEST_KEY)); // unknown counts as open
}

// The journal folder's new list as SDDL, from a list given in SDDL; empty
// when the list is left as it is.
static std::string journalList(const char *sddl)
{
    PSECURITY_DESCRIPTOR old = NULL;
    EXPECT_TRUE(
        ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &old, NULL))
        << sddl;
    BOOL present, defaulted;
    PACL dacl = NULL;
    EXPECT_TRUE(GetSecurityDescriptorDacl(old, &present, &dacl, &defaulted));
    PACL updated = NULL;
    EXPECT_EQ(0, journalFolderDacl(dacl, &updated));
    LocalFree(old);
    if (!updated)
        return "";
    SECURITY_DESCRIPTOR descriptor;
    InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&descriptor, TRUE, updated, FALSE);
    char *text = NULL;
    std::string result;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorA(
            &descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, NULL)) {
        result = text;
        LocalFree(text);
    }
    LocalFree(updated);
    return result;
}

// What a folder below %ProgramData% inherits on Windows, and the ACE added
// in front of it: add files and delete the folder's files (DCDT), passed on
// to the files (OI), which it lets be written; nothing for the folder's own
// deletion, rights or owner.
#define INHERITED_LIST                                                                             \
    "(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIID;0x1200a9;;;BU)(A;CIID;DCLCRPCR;;;BU)"
#define JOURNAL_ACE "(A;OI;0x100042;;;IU)"

TEST(JournalFolder, OneAceBeforeTheInheritedOnes)
{
    EXPECT_EQ("D:" JOURNAL_ACE INHERITED_LIST, journalList("D:" INHERITED_LIST));
    // Installed again: the list stays.
    EXPECT_EQ("", journalList("D:" JOURNAL_ACE INHERITED_LIST));
    // The same rights inherited from above, or given for the folder alone,
    // are not the grant: it is added.
    EXPECT_EQ("D:" JOURNAL_ACE "(A;OIID;0x100042;;;IU)" INHERITED_LIST,
              journalList("D:(A;OIID;0x100042;;;IU)" INHERITED_LIST));
}
