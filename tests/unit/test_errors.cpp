// Error reporting: the warning box's text and the system's words for a code.
#include "base/errors.h"
#include "tests/unit/unit_base.h"

#include <gtest/gtest.h>
#include <winsock2.h>
#include <string>

TEST(ErrorReporting, ShowErrorCutsAndClearsLastError)
{
    recordedBoxes.clear();
    std::string big(1500, 'x');
    SetLastError(5);
    showError(MB_ICONWARNING, "Error", "%s!", big.c_str());
    EXPECT_EQ(0u, GetLastError());
    showError(0, "Uninstall", "plain %d", 42);
    ASSERT_EQ(2u, recordedBoxes.size());
    EXPECT_EQ(std::string(1023, 'x'), recordedBoxes[0].text);
    EXPECT_EQ("Error", recordedBoxes[0].caption);
    EXPECT_EQ((UINT)MB_ICONWARNING, recordedBoxes[0].style);
    EXPECT_TRUE(recordedBoxes[0].owner == NULL);
    EXPECT_EQ("plain 42", recordedBoxes[1].text);
    EXPECT_EQ(0u, recordedBoxes[1].style);
}

TEST(ErrorReporting, SystemTextIsOneSharedBuffer)
{
    const char *first = systemErrorText(ERROR_FILE_NOT_FOUND);
    std::string firstText = first;
    EXPECT_NE(std::string::npos, firstText.find("ile not found"));
    const char *second = systemErrorText(ERROR_ACCESS_DENIED);
    EXPECT_EQ(first, second);
    EXPECT_NE(firstText, std::string(second));
    EXPECT_STRNE("", systemErrorText(WSAEADDRINUSE));
}

TEST(ErrorReporting, SystemTextWithInsertsComesAsText)
{
    // The text of a bad executable names the file with an insert; it is
    // given as it stands, not replaced by the bare number.
    std::string text = systemErrorText(ERROR_BAD_EXE_FORMAT);
    EXPECT_NE(std::string::npos, text.find("%1")) << text;
    EXPECT_EQ(std::string::npos, text.find("193")) << text;
}
