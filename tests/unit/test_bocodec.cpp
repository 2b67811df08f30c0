#include "backorifice/bocodec.h"

#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <vector>

typedef std::vector<unsigned char> Bytes;

// Every known answer of the keystream: what boCrypt makes of given bytes.
TEST(BoCodec, KeystreamKnownAnswers)
{
    const Bytes magic = {'*', '!', '*', 'Q', 'W', 'T', 'Y', '?'};
    const Bytes cipherMagic = {0xce, 0x63, 0xd1, 0xd2, 0x16, 0xe7, 0x13, 0xcf};
    struct Case {
        const char *what;
        Bytes in;
        int length;
        Bytes out;
    } cases[] = {
        {"first twelve keystream bytes",
         Bytes(12, 0),
         12,
         {0xe4, 0x42, 0xfb, 0x83, 0x41, 0xb3, 0x4a, 0xf0, 0x2b, 0xa5, 0xa5, 0x86}},
        {"the magic enciphers", magic, 8, cipherMagic},
        {"and deciphers back", cipherMagic, 8, magic},
        {"length 0: data kept", {1, 2, 3}, 0, {1, 2, 3}},
        {"negative length: nothing touched", {1, 2, 3}, -1, {1, 2, 3}},
        {"only the given length", {0, 0, 0}, 2, {0xe4, 0x42, 0}},
    };
    for (const Case &c : cases) {
        Bytes data = c.in;
        boCrypt(data.data(), c.length);
        EXPECT_EQ(c.out, data) << c.what;
    }

    // Each datagram restarts the keystream: two in a row begin alike.
    Bytes a(20, 'x'), b(20, 'x');
    boCrypt(a.data(), 20);
    boCrypt(b.data(), 20);
    EXPECT_EQ(a, b);
}

// Every code from 0 to 255 against the command list; the codes not listed
// (26..31, 50, 51, 64..255) are "unknown".
TEST(BoCodec, CommandNames)
{
    static const struct {
        int code;
        const char *name;
    } named[56] = {
        {0, "TYPE_ERROR"},
        {1, "TYPE_PING"},
        {2, "TYPE_SYSREBOOT"},
        {3, "TYPE_SYSLOCKUP"},
        {4, "TYPE_SYSLISTPASSWORDS"},
        {5, "TYPE_SYSVIEWCONSOLE"},
        {6, "TYPE_SYSINFO"},
        {7, "TYPE_SYSLOGKEYS"},
        {8, "TYPE_SYSENDKEYLOG"},
        {9, "TYPE_SYSDIALOGBOX"},
        {10, "TYPE_REGISTRYDELETEVALUE"},
        {11, "TYPE_REDIRADD"},
        {12, "TYPE_REDIRDEL"},
        {13, "TYPE_REDIRLIST"},
        {14, "TYPE_APPADD"},
        {15, "TYPE_APPDEL"},
        {16, "TYPE_NETEXPORTADD"},
        {17, "TYPE_NETEXPORTDELETE"},
        {18, "TYPE_NETEXPORTLIST"},
        {19, "TYPE_PACKETRESEND"},
        {20, "TYPE_HTTPENABLE"},
        {21, "TYPE_HTTPDISABLE"},
        {22, "TYPE_RESOLVEHOST"},
        {23, "TYPE_FILEFREEZE"},
        {24, "TYPE_FILEMELT"},
        {25, "TYPE_PLUGINEXECUTE"},
        {32, "TYPE_PROCESSLIST"},
        {33, "TYPE_PROCESSKILL"},
        {34, "TYPE_PROCESSSPAWN"},
        {35, "TYPE_REGISTRYCREATEKEY"},
        {36, "TYPE_REGISTRYSETVALUE"},
        {37, "TYPE_REGISTRYDELETEKEY"},
        {38, "TYPE_REGISTRYENUMKEYS"},
        {39, "TYPE_REGISTRYENUMVALS"},
        {40, "TYPE_MMCAPFRAME"},
        {41, "TYPE_MMCAPAVI"},
        {42, "TYPE_MMPLAYSOUND"},
        {43, "TYPE_MMLISTCAPS"},
        {44, "TYPE_MMCAPSCREEN"},
        {45, "TYPE_TCPFILESEND"},
        {46, "TYPE_TCPFILERECEIVE"},
        {47, "TYPE_PLUGINLIST"},
        {48, "TYPE_PLUGINKILL"},
        {49, "TYPE_DIRECTORYLIST"},
        {52, "TYPE_FILEFIND"},
        {53, "TYPE_FILEDELETE"},
        {54, "TYPE_FILEVIEW"},
        {55, "TYPE_FILERENAME"},
        {56, "TYPE_FILECOPY"},
        {57, "TYPE_NETVIEW"},
        {58, "TYPE_NETUSE"},
        {59, "TYPE_NETDELETE"},
        {60, "TYPE_NETCONNECTIONS"},
        {61, "TYPE_DIRECTORYMAKE"},
        {62, "TYPE_DIRECTORYDELETE"},
        {63, "TYPE_APPLIST"},
    };
    std::string expected[256];
    for (std::string &name : expected)
        name = "unknown";
    for (const auto &row : named)
        expected[row.code] = row.name;
    for (int code = 0; code < 256; code++)
        EXPECT_EQ(expected[code], boCommandName(code)) << "code " << code;
    EXPECT_STREQ("unknown", boCommandName(-1)) << "the end marker's code is no command";
    EXPECT_STREQ("unknown", boCommandName(256 + 1)) << "the whole integer is compared";

    // 56 rows, then the end marker; the table's own order starts with the
    // codes the clients list first.
    int rows = 0;
    while (boCommandTable[rows].name)
        rows++;
    EXPECT_EQ(56, rows);
    EXPECT_EQ(19, boCommandTable[10].code);
    EXPECT_EQ(48, boCommandTable[55].code);
}
