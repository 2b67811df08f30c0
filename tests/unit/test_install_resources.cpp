// What qmrlw.exe tells Windows about itself: the version resource and the
// application manifest, read from the built program next to this test.
#include "tests/unit/unit_base.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

typedef DWORD(WINAPI *VersionSizeFunction)(LPCSTR, LPDWORD);
typedef BOOL(WINAPI *VersionInfoFunction)(LPCSTR, DWORD, DWORD, LPVOID);
typedef BOOL(WINAPI *VersionQueryFunction)(LPCVOID, LPCSTR, LPVOID *, PUINT);

static std::string programPath()
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(NULL, path, sizeof path);
    std::string own(path, n);
    return own.substr(0, own.find_last_of('\\') + 1) + "qmrlw.exe";
}

TEST(InstallResources, VersionNamesTheProductAndItsMaker)
{
    HMODULE version = LoadLibraryA("version.dll");
    ASSERT_TRUE(version != NULL);
    VersionSizeFunction infoSize =
        (VersionSizeFunction)(void *)GetProcAddress(version, "GetFileVersionInfoSizeA");
    VersionInfoFunction info =
        (VersionInfoFunction)(void *)GetProcAddress(version, "GetFileVersionInfoA");
    VersionQueryFunction query =
        (VersionQueryFunction)(void *)GetProcAddress(version, "VerQueryValueA");
    ASSERT_TRUE(infoSize && info && query);

    std::string path = programPath();
    DWORD handle = 0;
    DWORD size = infoSize(path.c_str(), &handle);
    ASSERT_GT(size, 0u) << path;
    std::vector<char> block(size);
    ASSERT_TRUE(info(path.c_str(), 0, size, block.data()));

    VS_FIXEDFILEINFO *fixed = NULL;
    UINT length = 0;
    ASSERT_TRUE(query(block.data(), "\\", (LPVOID *)&fixed, &length));
    EXPECT_EQ((DWORD)MAKELONG(0, 1), fixed->dwFileVersionMS);
    EXPECT_EQ((DWORD)MAKELONG(0, 1), fixed->dwFileVersionLS);
    EXPECT_EQ((DWORD)MAKELONG(0, 1), fixed->dwProductVersionMS);
    EXPECT_EQ((DWORD)MAKELONG(0, 1), fixed->dwProductVersionLS);
    EXPECT_EQ((DWORD)VFT_APP, fixed->dwFileType);

    static const struct {
        const char *name, *value;
    } STRINGS[] = {
        {"CompanyName", "Quillmere, Inc."}, {"ProductName", "Lurewatch"},
        {"ProductVersion", "1.0.1"},        {"FileVersion", "1.0.1"},
        {"OriginalFilename", "qmrlw.exe"},
    };
    for (const auto &s : STRINGS) {
        char *text = NULL;
        std::string key = std::string("\\StringFileInfo\\040904E4\\") + s.name;
        ASSERT_TRUE(query(block.data(), key.c_str(), (LPVOID *)&text, &length)) << s.name;
        EXPECT_STREQ(s.value, text) << s.name;
    }
    FreeLibrary(version);
}

TEST(InstallResources, ManifestRunsUnelevatedWithVisualStylesAndDpiAwareness)
{
    std::string path = programPath();
    HMODULE program = LoadLibraryExA(path.c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_TRUE(program != NULL) << path;
    HRSRC found = FindResourceA(program, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
    ASSERT_TRUE(found != NULL);
    const char *data = (const char *)LockResource(LoadResource(program, found));
    std::string manifest(data, SizeofResource(program, found));
    FreeLibrary(program);

    static const char *const REQUIRED[] = {
        // Elevation at every start would keep the log-on start from running.
        "level=\"asInvoker\"",
        "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
        "{e2011457-1546-43c5-a5fe-008deee3d3f0}", // Vista
        "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}", // 7
        "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", // 8
        "{1f676c76-80e1-4239-95bb-83d0f6d0da78}", // 8.1
        "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", // 10 and 11
        ">true</dpiAware>",
    };
    for (const char *text : REQUIRED)
        EXPECT_NE(std::string::npos, manifest.find(text)) << text;
}
