// Opening the maker's pages and the About box, in this process: the real
// association lookup of the test prefix with a stand-in browser registered
// for HTML files (tests/tools/lwbrowser.cpp, under a folder with blanks in
// its name), and the About box on its real template.
#include "desktop/commands.h"
#include "desktop/help.h"
#include "base/settings.h"
#include "tests/unit/test_commands_support.h"

#include <stdio.h>
#include <string>
#include <vector>

#define CLASSES_KEY "SOFTWARE\\Classes"
#define PAGE_CLASS "LwTestPage"

static std::string tempPath()
{
    char path[MAX_PATH];
    GetTempPathA(sizeof path, path);
    return path;
}

static bool exists(const std::string &name)
{
    return GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES;
}

static std::vector<std::string> fileLines(const std::string &name)
{
    std::vector<std::string> lines;
    FILE *f = fopen(name.c_str(), "rb");
    if (!f)
        return lines;
    char line[2048];
    while (fgets(line, sizeof line, f)) {
        std::string s = line;
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
            s.pop_back();
        lines.push_back(s);
    }
    fclose(f);
    return lines;
}

static void setDefaultValue(const char *path, const std::string &text)
{
    HKEY key = openKeyPath(HKEY_LOCAL_MACHINE, KEY_ACCESS_WRITE | KEY_ACCESS_CREATE, path, NULL);
    ASSERT_TRUE(key != NULL) << path;
    EXPECT_TRUE(writeStringValue(key, NULL, text.c_str()));
    RegCloseKey(key);
}

class Help : public testing::Test
{
  protected:
    static std::string browser; // the stand-in's full path
    static std::string record;  // what it writes
    static void SetUpTestSuite()
    {
        char self[MAX_PATH];
        GetModuleFileNameA(NULL, self, sizeof self);
        std::string built = self;
        built = built.substr(0, built.rfind('\\') + 1) + "lwbrowser.exe";
        std::string folder =
            tempPath() + "Fake Browser " + std::to_string(GetCurrentProcessId()) + "\\";
        CreateDirectoryA(folder.c_str(), NULL);
        browser = folder + "lwbrowser.exe";
        record = folder + "opened.txt";
        ASSERT_TRUE(CopyFileA(built.c_str(), browser.c_str(), FALSE))
            << "build lwbrowser.exe beside the tests: " << built;
        registerBrowser();
    }
    static void TearDownTestSuite()
    {
        deleteKeyTree(HKEY_LOCAL_MACHINE, CLASSES_KEY "\\.html");
        deleteKeyTree(HKEY_LOCAL_MACHINE, CLASSES_KEY "\\" PAGE_CLASS);
    }
    static void registerBrowser()
    {
        setDefaultValue(CLASSES_KEY "\\.html", PAGE_CLASS);
        setDefaultValue(CLASSES_KEY "\\" PAGE_CLASS "\\shell\\open\\command",
                        "\"" + browser + "\" \"%1\"");
    }
    void SetUp() override
    {
        ensureWarningsWindow();
        if (!messageWindow)
            messageWindow =
                CreateWindowA("STATIC", "QMRLW", 0, 0, 0, 0, 0, NULL, NULL, appInstance, NULL);
        DeleteFileA(record.c_str());
        recordedBoxes.clear();
    }
    // The command lines the browser was started with, once there are n.
    std::vector<std::string> opened(size_t n)
    {
        pumpUntil([&] { return fileLines(record).size() >= n; });
        return fileLines(record);
    }
    std::string startedWith(const std::string &address) { return "\"" + browser + "\" " + address; }
};
std::string Help::browser;
std::string Help::record;

TEST_F(Help, RoutesOpenTheirPages)
{
    struct Case {
        WPARAM command;
        const char *page;
    } cases[] = {
        {IDM_HELP_CONTENTS, "http://www.quillmere.example/products/lurewatch/docs/"},
        {IDM_WEB, "http://www.quillmere.example/"},
        {IDC_LOGO, "http://www.quillmere.example/"},
        {MAKEWPARAM(IDC_LOGO, STN_DBLCLK), "http://www.quillmere.example/"},
    };
    std::vector<std::string> expected;
    for (const Case &c : cases) {
        EXPECT_EQ(COMMAND_HANDLED, handleWarningsCommand(c.command, 0));
        expected.push_back(startedWith(c.page));
        EXPECT_EQ(expected, opened(expected.size()));
        // The file the lookup needed has gone with its handle.
        EXPECT_FALSE(exists(tempPath() + ".html"));
    }
    EXPECT_TRUE(recordedBoxes.empty());
}

TEST_F(Help, AddressOf260CharactersIsRefused)
{
    std::string base = "http://www.quillmere.example/";
    std::string tooLong = base + std::string(260 - base.size(), 'a');
    EXPECT_EQ(-1, launchBrowser(tooLong.c_str()));
    ASSERT_EQ(1u, recordedBoxes.size());
    expectWarning(recordedBoxes[0], "URL too long", messageWindow);

    std::string longest = tooLong.substr(0, 259);
    EXPECT_EQ(0, launchBrowser(longest.c_str()));
    // Only the accepted one reached the browser.
    EXPECT_EQ(std::vector<std::string>{startedWith(longest)}, opened(1));
    EXPECT_EQ(1u, recordedBoxes.size());
}

TEST_F(Help, TemporaryFolderMustLeaveRoomForTheName)
{
    char saved[MAX_PATH];
    DWORD had = GetEnvironmentVariableA("TMP", saved, sizeof saved);
    // The folder's path with its closing backslash: 255 is one too many.
    for (size_t length : {255u, 254u}) {
        std::string folder = "C:\\" + std::string(length - 4, 't');
        SetEnvironmentVariableA("TMP", folder.c_str());
        char seen[MAX_PATH];
        ASSERT_EQ(length, (size_t)GetTempPathA(sizeof seen, seen)) << seen;
        recordedBoxes.clear();
        int result = launchBrowser(HOME_PAGE);
        if (length == 255) {
            EXPECT_EQ(-1, result);
            ASSERT_EQ(1u, recordedBoxes.size());
            expectWarning(recordedBoxes[0], "bad TEMP path", messageWindow);
        } else {
            // Accepted; the folder does not exist, so the lookup fails later on.
            ASSERT_FALSE(recordedBoxes.empty());
            EXPECT_NE("bad TEMP path", recordedBoxes[0].text);
        }
    }
    SetEnvironmentVariableA("TMP", had ? saved : NULL);
}

TEST_F(Help, NoAssociatedBrowser)
{
    deleteKeyTree(HKEY_LOCAL_MACHINE, CLASSES_KEY "\\.html");
    int result = launchBrowser(HOME_PAGE);
    registerBrowser();
    EXPECT_EQ(-1, result);
    ASSERT_EQ(2u, recordedBoxes.size());
    // The reason, not "completed successfully"; then the failed start.
    expectWarning(recordedBoxes[0], systemErrorText(ERROR_NO_ASSOCIATION), NULL);
    const std::string prefix = "Can't start browser: ";
    EXPECT_EQ(prefix, recordedBoxes[1].text.substr(0, prefix.size()));
    EXPECT_NE(prefix + systemErrorText(0), recordedBoxes[1].text);
    EXPECT_GT(recordedBoxes[1].text.size(), prefix.size() + 2);
    EXPECT_EQ("Error", recordedBoxes[1].caption);
    EXPECT_FALSE(exists(tempPath() + ".html"));
}

TEST_F(Help, AnotherProgramsTemporaryFileServesAndStays)
{
    std::string theirs = tempPath() + ".html";
    FILE *f = fopen(theirs.c_str(), "wb");
    ASSERT_TRUE(f != NULL);
    fputs("<p>someone else's</p>", f);
    fclose(f);
    EXPECT_EQ(0, launchBrowser(DOCS_PAGE));
    EXPECT_EQ(std::vector<std::string>{startedWith(DOCS_PAGE)}, opened(1));
    EXPECT_TRUE(exists(theirs));
    DeleteFileA(theirs.c_str());
    EXPECT_TRUE(recordedBoxes.empty());
}

static std::string controlText(HWND dialog, int id)
{
    char text[512];
    GetDlgItemTextA(dialog, id, text, sizeof text);
    return text;
}

TEST_F(Help, AboutBoxContentsAndCommands)
{
    HWND about = CreateDialogParamA(appInstance, MAKEINTRESOURCEA(IDD_ABOUT), warningsWindow,
                                    aboutDialogProc, 0);
    ASSERT_TRUE(about != NULL);
    ShowWindow(about, SW_SHOW);
    EXPECT_EQ("http://www.quillmere.example/", controlText(about, IDC_ABOUT_ADDRESS));
    EXPECT_EQ("Lurewatch version 1.0.1", controlText(about, IDC_ABOUT_VERSION));
    // The logo is the large image of the maker's icon.
    HICON logo = (HICON)SendDlgItemMessageA(about, IDC_LOGO, STM_GETIMAGE, IMAGE_ICON, 0);
    ICONINFO info;
    ASSERT_TRUE(logo && GetIconInfo(logo, &info));
    BITMAP bitmap;
    GetObjectA(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
    EXPECT_EQ(71, bitmap.bmWidth);
    EXPECT_EQ(28, bitmap.bmHeight);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);

    struct Case {
        WPARAM command;
        INT_PTR result;
        bool opens;
    } cases[] = {
        {IDC_APP_ICON, 1, false},      {MAKEWPARAM(IDC_APP_ICON, STN_DBLCLK), 1, false},
        {IDC_ABOUT_VERSION, 0, false}, {9999, 0, false},
        {IDC_LOGO, 1, true},           {MAKEWPARAM(IDC_ABOUT_ADDRESS, STN_CLICKED), 1, true},
    };
    size_t launches = 0;
    for (const Case &c : cases) {
        EXPECT_EQ(c.result, aboutDialogProc(about, WM_COMMAND, c.command, 0)) << c.command;
        launches += c.opens;
        EXPECT_TRUE(IsWindow(about) && IsWindowVisible(about)) << "the box stays open";
    }
    std::vector<std::string> two(launches, startedWith(HOME_PAGE));
    EXPECT_EQ(two, opened(launches));
    EXPECT_EQ(0, aboutDialogProc(about, WM_USER + 7, 0, 0));
    EXPECT_EQ(0, aboutDialogProc(about, WM_TIMER, 1, 0));
    DestroyWindow(about);
    EXPECT_TRUE(recordedBoxes.empty());
}

TEST_F(Help, AboutRouteShowsTheModalBox)
{
    for (int button : {IDOK, IDCANCEL}) {
        HWND seen = NULL;
        DialogHand hand("About Lurewatch", [&](HWND d) {
            seen = d;
            // Modal: the warnings window waits behind it.
            EXPECT_FALSE(IsWindowEnabled(warningsWindow));
            EXPECT_TRUE(GetWindow(d, GW_OWNER) == warningsWindow);
            pressButton(d, button);
        });
        EXPECT_EQ(COMMAND_HANDLED, handleWarningsCommand(IDM_ABOUT, 0));
        EXPECT_TRUE(hand.acted());
        EXPECT_FALSE(IsWindow(seen));
    }
    EXPECT_TRUE(IsWindowEnabled(warningsWindow));
}
