// The warnings window's File and Options commands in this process: the
// real window and list, the real save dialog (worked from a helping
// thread), the real registry of the test prefix and real sockets.
#include "app/servicetable.h"
#include "base/listener.h"
#include "base/settings.h"
#include "desktop/commands.h"
#include "tests/unit/test_commands_support.h"

#include <stdio.h>
#include <string>
#include <vector>

static std::string tempFolder()
{
    char path[MAX_PATH];
    GetTempPathA(sizeof path, path);
    std::string folder = std::string(path) + "lwsave" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(folder.c_str(), NULL);
    return folder + "\\";
}

static std::string readFile(const std::string &name)
{
    std::string data;
    FILE *f = fopen(name.c_str(), "rb");
    if (!f)
        return "<missing>";
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        data.append(buffer, n);
    fclose(f);
    return data;
}

static void writeFile(const std::string &name, const std::string &data)
{
    FILE *f = fopen(name.c_str(), "wb");
    ASSERT_TRUE(f != NULL);
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
}

static void setLines(const std::vector<std::string> &lines)
{
    drainEvents();
    SendMessageA(warningsList(), LB_RESETCONTENT, 0, 0);
    for (const std::string &line : lines)
        SendMessageA(warningsList(), LB_ADDSTRING, 0, (LPARAM)line.c_str());
}

// Types the name into the save dialog and presses Save, then confirms any
// question the dialog asks before it closes (replace an existing file).
static void chooseFile(HWND dialog, const std::string &name)
{
    SendMessageA(GetDlgItem(dialog, 1148), WM_SETTEXT, 0, (LPARAM)name.c_str());
    pressButton(dialog, IDOK);
    DWORD start = GetTickCount();
    while (IsWindow(dialog) && IsWindowVisible(dialog) && GetTickCount() - start < 10000) {
        HWND question = ownDialog(NULL, dialog);
        if (question && GetDlgItem(question, IDYES))
            pressButton(question, IDYES);
        Sleep(50);
    }
}

class Commands : public testing::Test
{
  protected:
    std::string folder;
    void SetUp() override
    {
        ensureWarningsWindow();
        folder = tempFolder();
        drainEvents();
        clearWarnings();
        recordedBoxes.clear();
    }
    void TearDown() override { pumpMessages(); }

    // Save As with the name typed into the real dialog; of another list
    // than the window's own when one is given.
    void saveAs(const std::string &name, HWND list = NULL)
    {
        DialogHand hand("Save As", [&](HWND d) { chooseFile(d, name); });
        if (list)
            EXPECT_EQ(1, saveListAs(list));
        else
            EXPECT_EQ(COMMAND_HANDLED, handleWarningsCommand(IDM_SAVE_AS, 0));
        EXPECT_TRUE(hand.acted()) << "the save dialog did not open";
    }
};

TEST_F(Commands, DispatchResultsAndIgnoredIdentifiers)
{
    setLines({"a line"});
    ShowWindow(warningsWindow, SW_SHOW);
    // Enter, Esc, the list's own notifications and identifiers no item
    // carries change nothing and are left to the dialog manager.
    for (WPARAM w : {(WPARAM)IDOK, (WPARAM)IDCANCEL, MAKEWPARAM(IDC_EVENT_LIST, LBN_DBLCLK),
                     MAKEWPARAM(IDC_EVENT_LIST, LBN_SELCHANGE), (WPARAM)0, (WPARAM)40013,
                     (WPARAM)40099, (WPARAM)IDC_APP_ICON}) {
        EXPECT_EQ(COMMAND_UNKNOWN, handleWarningsCommand(w, 0)) << w;
    }
    EXPECT_EQ(1, listCount());
    EXPECT_TRUE(IsWindowVisible(warningsWindow));
    EXPECT_TRUE(recordedBoxes.empty());

    // Only the low word counts: a hide with a notification code still hides.
    EXPECT_EQ(COMMAND_HANDLED, handleWarningsCommand(MAKEWPARAM(IDM_HIDE, 1), 12345));
    EXPECT_FALSE(IsWindowVisible(warningsWindow));
    EXPECT_EQ(1, listCount()) << "hiding keeps the lines";

    // Exit asks first; the recorder's answer is not No, so the loop is told to end.
    EXPECT_EQ(COMMAND_HANDLED, handleWarningsCommand(IDM_EXIT, 0));
    ASSERT_EQ(1u, recordedBoxes.size());
    EXPECT_EQ("Warning", recordedBoxes[0].caption);
    EXPECT_EQ((UINT)(MB_YESNO | MB_ICONWARNING), recordedBoxes[0].style);
    MSG quit;
    EXPECT_TRUE(PeekMessageA(&quit, NULL, WM_QUIT, WM_QUIT, PM_REMOVE));
}

TEST_F(Commands, ClearResumesListingAfterTheLimit)
{
    // Fill the list up to the line before the limit directly; the event that
    // follows is the last one listed, with the notice after it.
    for (int i = 0; i <= LOG_LINE_LIMIT; i++)
        SendMessageA(warningsList(), LB_ADDSTRING, 0, (LPARAM) "x");
    logEvent("%s    a rather long line that widens the list's horizontal extent %0300d", "stamp",
             1);
    drainEvents();
    EXPECT_EQ(1, listingStopped());
    EXPECT_GT(widestLineExtent(), 0);
    EXPECT_GT(SendMessageA(warningsList(), LB_GETHORIZONTALEXTENT, 0, 0), 0);
    int full = listCount();
    logEvent("%s    not listed", "stamp");
    EXPECT_EQ(full, listCount());

    EXPECT_EQ(COMMAND_HANDLED, handleWarningsCommand(IDM_CLEAR, 0));
    EXPECT_EQ(0, listCount());
    EXPECT_EQ(0, listingStopped());
    EXPECT_EQ(0, widestLineExtent());
    EXPECT_EQ(0, SendMessageA(warningsList(), LB_GETHORIZONTALEXTENT, 0, 0));
    logEvent("%s    listed again", "stamp");
    ASSERT_EQ(1, listCount());
    EXPECT_EQ("stamp    listed again", listLine(0));
}

TEST_F(Commands, SaveWritesEachLineWithCrLf)
{
    std::string longLine(LOG_LINE_SIZE - 1, 'L');
    struct Case {
        std::vector<std::string> lines;
        std::string expected;
    } cases[] = {
        {{"a", "bb", "ccc"}, "a\r\nbb\r\nccc\r\n"},
        {{longLine}, longLine + "\r\n"},
        {{"", "after an empty line", "\xe4\xf6\x7f"},
         "\r\nafter an empty line\r\n\xe4\xf6\x7f\r\n"},
    };
    int n = 0;
    for (const Case &c : cases) {
        std::string name = folder + "case" + std::to_string(n++);
        setLines(c.lines);
        saveAs(name);
        // The dialog adds the default extension to a bare name.
        EXPECT_EQ(c.expected, readFile(name + ".txt"));
        EXPECT_EQ("<missing>", readFile(name));
    }
    // Six characters and three line ends: twelve bytes, nothing else.
    EXPECT_EQ(12u, readFile(folder + "case0.txt").size());
    EXPECT_TRUE(recordedBoxes.empty());
}

TEST_F(Commands, SaveReplacesAnExistingFileWhole)
{
    std::string name = folder + "existing.log";
    writeFile(name, std::string(300, '#'));
    setLines({"a", "bb", "ccc"});
    saveAs(name);
    EXPECT_EQ("a\r\nbb\r\nccc\r\n", readFile(name));
}

TEST_F(Commands, SaveCountsBeforeTheDialog)
{
    setLines({"first", "second"});
    std::string name = folder + "bounded.txt";
    // Events that arrive while the user picks the file are listed but not saved.
    DialogHand hand("Save As", [&](HWND d) {
        logEvent("%s    arrived during the dialog", "stamp");
        logEvent("%s    this one too", "stamp");
        chooseFile(d, name);
    });
    EXPECT_EQ(COMMAND_HANDLED, handleWarningsCommand(IDM_SAVE_AS, 0));
    EXPECT_TRUE(hand.acted());
    EXPECT_EQ(4, listCount());
    EXPECT_EQ("first\r\nsecond\r\n", readFile(name));
}

TEST_F(Commands, SaveRefusals)
{
    // Nothing listed: a box and no dialog.
    {
        DialogHand hand("Save As", [](HWND d) { pressButton(d, IDCANCEL); });
        EXPECT_EQ(COMMAND_HANDLED, handleWarningsCommand(IDM_SAVE_AS, 0));
        EXPECT_FALSE(hand.acted());
        ASSERT_EQ(1u, recordedBoxes.size());
        expectWarning(recordedBoxes[0], "No data to save", warningsWindow);
    }
    // The user cancels the dialog.
    setLines({"a"});
    recordedBoxes.clear();
    {
        DialogHand hand("Save As", [](HWND d) { pressButton(d, IDCANCEL); });
        EXPECT_EQ(COMMAND_HANDLED, handleWarningsCommand(IDM_SAVE_AS, 0));
        EXPECT_TRUE(hand.acted());
    }
    ASSERT_EQ(1u, recordedBoxes.size());
    expectWarning(recordedBoxes[0], "No data saved", warningsWindow);

    // The chosen file cannot be created: another program holds it open.
    std::string name = folder + "held.txt";
    HANDLE held = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    recordedBoxes.clear();
    saveAs(name);
    CloseHandle(held);
    ASSERT_EQ(1u, recordedBoxes.size());
    expectWarning(recordedBoxes[0],
                  "Can't open file: " + name + ": " + systemErrorText(ERROR_SHARING_VIOLATION),
                  NULL);
    EXPECT_EQ("", readFile(name));
}

// A list that cannot count, or cannot give one of its lines, and one line
// longer than the event log ever writes.
static int fakeCount;
static std::vector<std::string> fakeLines;
static int fakeFailing = -1;

static LRESULT CALLBACK fakeListProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam)
{
    int index = (int)wParam;
    switch (message) {
    case LB_GETCOUNT:
        return fakeCount;
    case LB_GETTEXTLEN:
    case LB_GETTEXT:
        if (index == fakeFailing || index < 0 || index >= (int)fakeLines.size())
            return LB_ERR;
        if (message == LB_GETTEXT)
            strcpy((char *)lParam, fakeLines[index].c_str());
        return (LRESULT)fakeLines[index].size();
    }
    return DefWindowProcA(w, message, wParam, lParam);
}

TEST_F(Commands, SaveFromAnUnreliableList)
{
    WNDCLASSA cls;
    memset(&cls, 0, sizeof cls);
    cls.lpfnWndProc = fakeListProc;
    cls.hInstance = appInstance;
    cls.lpszClassName = "LwFakeList";
    RegisterClassA(&cls);
    HWND fake = CreateWindowA("LwFakeList", "", 0, 0, 0, 0, 0, NULL, NULL, appInstance, NULL);
    ASSERT_TRUE(fake != NULL);

    fakeCount = LB_ERR;
    saveListAs(fake);
    ASSERT_EQ(1u, recordedBoxes.size());
    expectWarning(recordedBoxes[0], "undefined error", warningsWindow);

    std::string wide(900, 'w');
    fakeLines = {"one", "two", "three", wide};
    fakeCount = 5; // one more than it can give
    fakeFailing = 1;
    recordedBoxes.clear();
    std::string name = folder + "gaps.txt";
    saveAs(name, fake);
    DestroyWindow(fake);
    EXPECT_EQ("one\r\nthree\r\n" + wide + "\r\n", readFile(name));
    EXPECT_TRUE(recordedBoxes.empty());
}

// Run at Startup against the real Run key of the test prefix.
static void removeRunValue()
{
    HKEY key = openKeyPath(HKEY_LOCAL_MACHINE, KEY_ACCESS_WRITE | KEY_ACCESS_CREATE, RUN_KEY, NULL);
    ASSERT_TRUE(key != NULL);
    RegDeleteValueA(key, "QMRLW");
    RegCloseKey(key);
}

class RunAtStartup : public Commands
{
  protected:
    void SetUp() override
    {
        Commands::SetUp();
        removeRunValue();
    }
    void TearDown() override
    {
        removeRunValue(); // no log-on entry left behind, the key back in place
        Commands::TearDown();
    }
    std::string runValue()
    {
        HKEY key = openKeyPath(HKEY_LOCAL_MACHINE, KEY_ACCESS_READ, RUN_KEY, NULL);
        if (!key)
            return "<no key>";
        char *text = readStringValue(key, "QMRLW");
        RegCloseKey(key);
        std::string value = text ? text : "<none>";
        free(text);
        return value;
    }
};

TEST_F(RunAtStartup, WritesTheQuotedOwnPathAndDeletesIt)
{
    char self[MAX_PATH];
    GetModuleFileNameA(NULL, self, sizeof self);
    runAtStartup = 0;
    CheckMenuItem(GetSubMenu(GetMenu(warningsWindow), 1), IDM_RUN_AT_STARTUP, MF_UNCHECKED);

    EXPECT_EQ(COMMAND_HANDLED, handleWarningsCommand(IDM_RUN_AT_STARTUP, 0));
    EXPECT_EQ(1, runAtStartup);
    EXPECT_EQ(1, isChecked(IDM_RUN_AT_STARTUP));
    EXPECT_EQ(std::string("\"") + self + "\"", runValue());
    EXPECT_STREQ(self, installPath);

    EXPECT_EQ(COMMAND_HANDLED, handleWarningsCommand(IDM_RUN_AT_STARTUP, 0));
    EXPECT_EQ(0, runAtStartup);
    EXPECT_EQ(0, isChecked(IDM_RUN_AT_STARTUP));
    EXPECT_EQ("<none>", runValue());
    EXPECT_TRUE(recordedBoxes.empty());
}

TEST_F(RunAtStartup, FailuresStillFlipTheFlagAndCheckMark)
{
    // Off while the value is already gone: the deletion's own reason.
    runAtStartup = 1;
    CheckMenuItem(GetSubMenu(GetMenu(warningsWindow), 1), IDM_RUN_AT_STARTUP, MF_CHECKED);
    EXPECT_EQ(COMMAND_HANDLED, handleWarningsCommand(IDM_RUN_AT_STARTUP, 0));
    EXPECT_EQ(0, runAtStartup);
    EXPECT_EQ(0, isChecked(IDM_RUN_AT_STARTUP));
    ASSERT_EQ(1u, recordedBoxes.size());
    expectWarning(recordedBoxes[0],
                  std::string("Can't delete registry value: " RUN_KEY "\\QMRLW: ") +
                      systemErrorText(ERROR_FILE_NOT_FOUND),
                  NULL);

    // The Run key itself is missing: nothing is created, the user is told why.
    deleteKeyTree(HKEY_LOCAL_MACHINE, RUN_KEY);
    recordedBoxes.clear();
    EXPECT_EQ(COMMAND_HANDLED, handleWarningsCommand(IDM_RUN_AT_STARTUP, 0));
    EXPECT_EQ(1, runAtStartup);
    EXPECT_EQ(1, isChecked(IDM_RUN_AT_STARTUP));
    EXPECT_EQ("<no key>", runValue());
    ASSERT_EQ(1u, recordedBoxes.size());
    expectWarning(recordedBoxes[0],
                  std::string("Can't write to registry key: " RUN_KEY ": ") +
                      systemErrorText(ERROR_FILE_NOT_FOUND),
                  NULL);
}

// The seven Options items, each on its own row, with real sockets.
class ListenFor : public Commands
{
  protected:
    void SetUp() override
    {
        Commands::SetUp();
        HKEY key = openKeyPath(HKEY_LOCAL_MACHINE, KEY_ACCESS_WRITE | KEY_ACCESS_CREATE,
                               PRODUCT_KEY, NULL);
        ASSERT_TRUE(key != NULL);
        RegCloseKey(key);
    }
    void TearDown() override
    {
        for (int row = 0; row < SERVICE_COUNT; row++)
            if (serviceTable[row].listenEnabled)
                stopListener(&serviceTable[row]);
        for (int row = 0; row < SERVICE_COUNT; row++)
            serviceTable[row].listenEnabled = 0;
        pumpUntil([] { return false; }, 300); // let the listeners log their end
        deleteKeyTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quillmere, Inc.");
        removeRunValue();
        Commands::TearDown();
    }
    static DWORD stored(const char *name)
    {
        HKEY key = openKeyPath(HKEY_LOCAL_MACHINE, KEY_ACCESS_READ, PRODUCT_KEY, NULL);
        DWORD value = key ? readDwordValue(key, name) : 12345;
        if (key)
            RegCloseKey(key);
        return value;
    }
    // Whether something holds the port (a bind of our own fails).
    static bool portTaken(int port, bool udp)
    {
        SOCKET s = socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
        sockaddr_in address;
        memset(&address, 0, sizeof address);
        address.sin_family = AF_INET;
        address.sin_port = htons((u_short)port);
        bool taken = bind(s, (sockaddr *)&address, sizeof address) != 0;
        closesocket(s);
        return taken;
    }
};

TEST_F(ListenFor, EachItemSwitchesItsOwnRow)
{
    static const int commands[SERVICE_COUNT] = {
        IDM_LISTEN_BO,   IDM_LISTEN_FTP,   IDM_LISTEN_TELNET, IDM_LISTEN_SMTP, IDM_LISTEN_HTTP,
        IDM_LISTEN_POP3, IDM_LISTEN_IMAP2, IDM_LISTEN_MSSQL,  IDM_LISTEN_VNC,  IDM_LISTEN_RDP,
        IDM_LISTEN_SSH};
    for (int row = 0; row < SERVICE_COUNT; row++) {
        const ServiceEntry &entry = serviceTable[row];
        bool udp = row == ROW_BACK_ORIFICE;
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(COMMAND_HANDLED, handleWarningsCommand(commands[row], 0));
        for (int other = 0; other < SERVICE_COUNT; other++)
            EXPECT_EQ(other == row ? 1 : 0, serviceTable[other].listenEnabled)
                << serviceTable[other].name;
        EXPECT_EQ(1, isChecked(commands[row]));
        EXPECT_EQ(1u, stored(entry.name));
        EXPECT_TRUE(portTaken(entry.port, udp));
        EXPECT_EQ(std::string("    enabled listening for ") + entry.name,
                  listLine(listCount() - 2).substr(19));
        EXPECT_EQ(std::string("    setting ") + entry.name +
                      " changed from \"0\" to \"1\" (Options menu)",
                  listLine(listCount() - 1).substr(19));

        EXPECT_EQ(COMMAND_HANDLED, handleWarningsCommand(commands[row], 0));
        EXPECT_EQ(0, serviceTable[row].listenEnabled);
        EXPECT_EQ(0, isChecked(commands[row]));
        EXPECT_EQ(0u, stored(entry.name));
        EXPECT_TRUE(pumpUntil([&] { return !portTaken(entry.port, udp); }));
    }
    EXPECT_TRUE(recordedBoxes.empty());
}

TEST_F(ListenFor, TrayComesBackOnlyWhenNothingIsDown)
{
    // SMTP is wanted but its port is held, as after a failed start.
    SOCKET holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(25);
    ASSERT_EQ(0, bind(holder, (sockaddr *)&address, sizeof address));
    listen(holder, 1);
    serviceTable[ROW_SMTP].listenEnabled = 1;
    runAtStartup = 0;
    setTrayDown();
    ASSERT_STREQ("QMR Lurewatch down!", trayTip());

    // Neither Run at Startup nor Fake Replies touches the icon, and a
    // service switch while another is down leaves it down.
    handleWarningsCommand(IDM_RUN_AT_STARTUP, 0);
    handleWarningsCommand(IDM_RUN_AT_STARTUP, 0);
    handleWarningsCommand(IDM_FAKE_REPLIES, 0);
    handleWarningsCommand(IDM_FAKE_REPLIES, 0);
    EXPECT_STREQ("QMR Lurewatch down!", trayTip());
    handleWarningsCommand(IDM_LISTEN_FTP, 0);
    EXPECT_EQ(1, serviceTable[ROW_FTP].listenEnabled);
    EXPECT_STREQ("QMR Lurewatch down!", trayTip());

    // Switching the down service off leaves nothing down.
    handleWarningsCommand(IDM_LISTEN_SMTP, 0);
    EXPECT_EQ(0, serviceTable[ROW_SMTP].listenEnabled);
    EXPECT_STREQ("QMR Lurewatch", trayTip());

    // A switch-on that fails on the held port stores 0 and counts as nothing down.
    recordedBoxes.clear();
    handleWarningsCommand(IDM_LISTEN_SMTP, 0);
    closesocket(holder);
    EXPECT_EQ(0, serviceTable[ROW_SMTP].listenEnabled);
    EXPECT_EQ(0, isChecked(IDM_LISTEN_SMTP));
    EXPECT_EQ(0u, stored("SMTP"));
    ASSERT_EQ(1u, recordedBoxes.size());
    EXPECT_NE(std::string::npos, recordedBoxes[0].text.find("listens on port 25"));
    EXPECT_STREQ("QMR Lurewatch", trayTip());
}

// Options, Replies Like: a radio pair whose choice is stored as text.
static std::string storedPersona()
{
    HKEY key = openKeyPath(HKEY_LOCAL_MACHINE, KEY_ACCESS_READ, PRODUCT_KEY, NULL);
    if (!key)
        return "<no key>";
    char *text = readStringValue(key, PERSONA_VALUE);
    RegCloseKey(key);
    std::string value = text ? text : "<none>";
    free(text);
    return value;
}

static bool isRadioItem(int command)
{
    MENUITEMINFOA item;
    memset(&item, 0, sizeof item);
    item.cbSize = sizeof item;
    item.fMask = MIIM_FTYPE;
    HMENU options = GetSubMenu(GetMenu(warningsWindow), 1);
    return GetMenuItemInfoA(options, command, FALSE, &item) && (item.fType & MFT_RADIOCHECK);
}

TEST_F(ListenFor, RepliesLikeMovesTheRadioMarkAndStoresTheChoice)
{
    persona = PERSONA_CLASSIC;
    checkPersonaItem(GetSubMenu(GetMenu(warningsWindow), 1));
    EXPECT_EQ(1, isChecked(IDM_PERSONA_CLASSIC));
    EXPECT_EQ(0, isChecked(IDM_PERSONA_WINDOWS));

    static const struct {
        int command, persona, classicMark, windowsMark;
        const char *stored;
    } steps[] = {
        {IDM_PERSONA_WINDOWS, PERSONA_WINDOWS, 0, 1, "windows"},
        {IDM_PERSONA_WINDOWS, PERSONA_WINDOWS, 0, 1, "windows"},
        {IDM_PERSONA_CLASSIC, PERSONA_CLASSIC, 1, 0, "classic"},
    };
    for (const auto &step : steps) {
        EXPECT_EQ(COMMAND_HANDLED, handleWarningsCommand(step.command, 0));
        EXPECT_EQ(step.persona, persona);
        EXPECT_EQ(step.classicMark, isChecked(IDM_PERSONA_CLASSIC));
        EXPECT_EQ(step.windowsMark, isChecked(IDM_PERSONA_WINDOWS));
        EXPECT_TRUE(isRadioItem(IDM_PERSONA_CLASSIC));
        EXPECT_TRUE(isRadioItem(IDM_PERSONA_WINDOWS));
        EXPECT_EQ(step.stored, storedPersona());
    }
    EXPECT_TRUE(recordedBoxes.empty());
    // A choice that changes the persona is a setting change; choosing the
    // one in force again is none.
    ASSERT_EQ(2, listCount());
    EXPECT_EQ("    setting Persona changed from \"classic\" to \"windows\" (Options menu)",
              listLine(0).substr(19));
    EXPECT_EQ("    setting Persona changed from \"windows\" to \"classic\" (Options menu)",
              listLine(1).substr(19));

    // The settings key is gone: the choice holds for this run and the user
    // is told it could not be kept.
    deleteKeyTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quillmere, Inc.");
    EXPECT_EQ(COMMAND_HANDLED, handleWarningsCommand(IDM_PERSONA_WINDOWS, 0));
    EXPECT_EQ(PERSONA_WINDOWS, persona);
    EXPECT_EQ(1, isChecked(IDM_PERSONA_WINDOWS));
    ASSERT_EQ(1u, recordedBoxes.size());
    expectWarning(recordedBoxes[0],
                  "Can't open registry key: HKEY_LOCAL_MACHINE\\" PRODUCT_KEY ": Access Denied",
                  NULL);
    EXPECT_EQ("<no key>", storedPersona());
    persona = PERSONA_CLASSIC;
}
