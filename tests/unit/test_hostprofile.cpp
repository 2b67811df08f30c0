// The persona host's names: one computer name and domain give every form
// the protocols show, NetBIOS in capitals and DNS in small letters, and
// names no Windows computer could have are made into ones it could.
#include "protocols/hostprofile.h"

#include <gtest/gtest.h>
#include <string>

TEST(HostProfile, NamesInEveryForm)
{
    struct Case {
        const char *computer, *domain;
        const char *netbios, *netbiosDomain, *dns, *dnsDomain, *label;
    } cases[] = {
        {"web01", "", "WEB01", "CORP", "web01.corp.local", "corp.local", "web01"},
        {"Web01", NULL, "WEB01", "CORP", "web01.corp.local", "corp.local", "web01"},
        {"DESK7", "Sales.Example.ORG", "DESK7", "SALES", "desk7.sales.example.org",
         "sales.example.org", "desk7"},
        // A dotted name keeps its first label; a long one its first fifteen.
        {"mail.example.org", "", "MAIL", "CORP", "mail.corp.local", "corp.local", "mail"},
        {"averyveryverylongname", "", "AVERYVERYVERYLO", "CORP", "averyveryverylo.corp.local",
         "corp.local", "averyveryverylo"},
        // Characters a host name may not have become hyphens.
        {"my pc_1", "", "MY-PC-1", "CORP", "my-pc-1.corp.local", "corp.local", "my-pc-1"},
        // No usable name: the profile's fallback; an unusable domain: its own.
        {"", "bad domain", "WIN-SERVER01", "CORP", "win-server01.corp.local", "corp.local",
         "win-server01"},
        {"-x", "a..b", "WIN-SERVER01", "CORP", "win-server01.corp.local", "corp.local",
         "win-server01"},
        {NULL, "averyveryverylongdomainlabel.net", "WIN-SERVER01", "AVERYVERYVERYLO",
         "win-server01.averyveryverylongdomainlabel.net", "averyveryverylongdomainlabel.net",
         "win-server01"},
    };
    for (const Case &c : cases) {
        HostNames names;
        makeHostNames(c.computer, c.domain, &names);
        SCOPED_TRACE(c.computer ? c.computer : "(null)");
        EXPECT_STREQ(c.netbios, names.netbiosComputer);
        EXPECT_STREQ(c.netbiosDomain, names.netbiosDomain);
        EXPECT_STREQ(c.dns, names.dnsComputer);
        EXPECT_STREQ(c.dnsDomain, names.dnsDomain);
        EXPECT_STREQ(c.dnsDomain, names.dnsTree);
        EXPECT_STREQ(c.label, names.hostLabel);
    }
}

TEST(HostProfile, OneRelease)
{
    // The build and the products' versions belong together: the SQL Server
    // version's text and PRELOGIN bytes say the same.
    EXPECT_EQ(6, HOST_PROFILE.majorVersion);
    EXPECT_EQ(3, HOST_PROFILE.minorVersion);
    EXPECT_EQ(9600, HOST_PROFILE.build);
    EXPECT_STREQ("Microsoft-IIS/8.5", HOST_PROFILE.iisServer);
    const unsigned char *v = HOST_PROFILE.sqlServerVersionBytes;
    std::string text = std::to_string(v[0]) + "." + std::to_string(v[1]) + "." +
                       std::to_string(v[2] << 8 | v[3]) + "." + std::to_string(v[4] << 8 | v[5]);
    EXPECT_EQ(HOST_PROFILE.sqlServerVersion, text);
}
