// What the Event Outputs dialog accepts as a syslog server, a port and a
// journal path before it asks the name service or stores anything.
#include "desktop/outputsdialog.h"

#include <gtest/gtest.h>
#include <string>

TEST(OutputsDialog, HostNames)
{
    const std::string longest = std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                                std::string(63, 'c') + "." + std::string(61, 'd'); // 253
    const struct {
        std::string text;
        int accepted;
    } cases[] = {
        {"localhost", 1},
        {"logs.example.org", 1},
        {"LOGS-1.Example.org", 1},
        {"my_pc", 1}, // Windows computer names may have them
        {"192.0.2.10", 1},
        {"255.255.255.255", 1},
        {"1.2.3.4x", 1}, // letters make it a name, not an address
        {longest, 1},
        {longest + "d", 0},
        {std::string(64, 'a'), 0},
        {"", 0},
        {".", 0},
        {"logs.", 0},
        {".logs", 0},
        {"logs..example", 0},
        {"-logs", 0},
        {"logs-", 0},
        {"logs example", 0},
        {"logs:514", 0},
        {"[::1]", 0},
        {"::1", 1},
        {"2001:db8::10", 1},
        {"2001:DB8:0:0:0:0:0:10", 1},
        {"fe80::1:2", 1},
        {"::ffff:192.0.2.10", 1},
        {"64:ff9b::192.0.2.10", 1},
        {"1::", 1},
        {"::", 0},
        {":::1", 0},
        {"1:::2", 0},
        {"2001:db8::10::1", 0},
        {"1:2:3:4:5:6:7:8:9", 0},
        {"1:2:3:4:5:6:7", 0},
        {"1:2:3:4:5:6:7::8", 0},
        {"12345::1", 0},
        {"2001:db8::g", 0},
        {":1::2", 0},
        {"1::2:", 0},
        {"::1.2.3", 0},
        {"fe80::1%4", 0},
        {"logs\xe9.example", 0},
        {"0.0.0.0", 0},
        {"1.2.3", 0},
        {"1.2.3.4.5", 0},
        {"1.2.3.256", 0},
        {"1.2.3.0004", 0},
        {"1..2.3", 0},
        {"12345", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.accepted, isHostName(c.text.c_str()) ? 1 : 0) << '"' << c.text << '"';
}

TEST(OutputsDialog, Ports)
{
    const struct {
        const char *text;
        int port;
    } cases[] = {
        {"1", 1},
        {"514", 514},
        {"65535", 65535},
        {"00514", 514},
        {"0", 0},
        {"65536", 0},
        {"", 0},
        {"-1", 0},
        {"+5", 0},
        {" 514", 0},
        {"514 ", 0},
        {"5a", 0},
        {"99999999999999999999", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.port, parsePort(c.text)) << '"' << c.text << '"';
}

TEST(OutputsDialog, FullPaths)
{
    const struct {
        const char *text;
        int full;
    } cases[] = {
        {"C:\\events.jsonl", 1},
        {"d:/logs/events.jsonl", 1},
        {"\\\\server\\share\\events.jsonl", 1},
        {"C:events.jsonl", 0},
        {"\\events.jsonl", 0},
        {"\\\\\\x", 0},
        {"events.jsonl", 0},
        {"1:\\x", 0},
        {"", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.full, isFullPath(c.text) ? 1 : 0) << '"' << c.text << '"';
}
