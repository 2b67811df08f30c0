// The entry point of the native unit tests: no Wine, no windows, only the
// modules that need no Windows header.
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
