// The VNC decoy's cryptography, which is the platform's: the response a
// client computes for a known password and challenge, and challenges that
// differ from one connection to the next.
#include "decoys/vnc.h"

#include <gtest/gtest.h>
#include <string.h>
#include <thread>
#include <vector>

#include <windows.h>

// First in the file, so that it is these threads that acquire the provider:
// connections arriving together, each wanting a challenge and a response.
TEST(Vnc, ConnectionsAtOnceShareTheProviderAcquiredOnce)
{
    const int THREADS = 8;
    HANDLE go = CreateEventA(NULL, TRUE, FALSE, NULL);
    unsigned char challenges[THREADS][16], responses[THREADS][16];
    int ok[THREADS] = {0};
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; i++)
        threads.emplace_back([&, i] {
            WaitForSingleObject(go, INFINITE);
            ok[i] = vncChallenge(challenges[i]) &&
                    vncResponse("password", challenges[i], responses[i]);
        });
    SetEvent(go);
    for (std::thread &t : threads)
        t.join();
    CloseHandle(go);
    for (int i = 0; i < THREADS; i++) {
        ASSERT_EQ(1, ok[i]) << i;
        unsigned char again[16];
        ASSERT_EQ(1, vncResponse("password", challenges[i], again));
        EXPECT_EQ(0, memcmp(again, responses[i], 16)) << i;
        for (int j = 0; j < i; j++)
            EXPECT_NE(0, memcmp(challenges[i], challenges[j], 16)) << i << " " << j;
    }
}

TEST(Vnc, ResponseIsDesOfTheChallengeUnderThePasswordKey)
{
    // Worked out apart from the program (DES-ECB with the key 0e86ceceeef64e26).
    unsigned char challenge[16];
    for (int i = 0; i < 16; i++)
        challenge[i] = (unsigned char)i;
    const unsigned char expected[16] = {0xb8, 0x66, 0x92, 0x41, 0x25, 0xc8, 0xee, 0xbb,
                                        0x9d, 0xeb, 0xc1, 0xdb, 0x61, 0xc5, 0x38, 0xe2};
    unsigned char response[16];
    ASSERT_EQ(1, vncResponse("password", challenge, response));
    EXPECT_EQ(0, memcmp(expected, response, 16));
    // Only the first eight characters count.
    ASSERT_EQ(1, vncResponse("password and more", challenge, response));
    EXPECT_EQ(0, memcmp(expected, response, 16));
    ASSERT_EQ(1, vncResponse("passwore", challenge, response));
    EXPECT_NE(0, memcmp(expected, response, 16));
}

TEST(Vnc, ChallengesAreFresh)
{
    unsigned char a[16], b[16];
    ASSERT_EQ(1, vncChallenge(a));
    ASSERT_EQ(1, vncChallenge(b));
    EXPECT_NE(0, memcmp(a, b, 16));
}
