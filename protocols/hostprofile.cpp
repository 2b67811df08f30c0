// The persona's host: its profile table and the forms of its names.
#include "protocols/hostprofile.h"

#include <stdio.h>
#include <string.h>

// clang-format off
const HostProfile HOST_PROFILE = {
    "Windows Server 2012 R2 Standard",
    6, 3, 9600,
    "Microsoft-IIS/8.5",
    "15.1.2507.6",                            // Exchange Server 2016, cumulative update 23
    "14.0.1000.169",                          // SQL Server 2017
    {14, 0, 0x03, 0xE8, 0x00, 0xA9},
    "OpenSSH_for_Windows_8.1",
    "corp.local",
};
// clang-format on

// A computer without a usable name of its own is called as Setup calls one.
static const char FALLBACK_COMPUTER[] = "WIN-SERVER01";

// Whether c may stand in a NetBIOS or DNS label.
static int isNameChar(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

static char upper(char c)
{
    return c >= 'a' && c <= 'z' ? (char)(c - 32) : c;
}

static char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? (char)(c + 32) : c;
}

// The first label of name made of the characters a host name may have
// (others become hyphens), at most size - 1 of them, in small letters.
static void takeLabel(const char *name, char *out, size_t size)
{
    size_t n = 0;
    for (const char *p = name; *p && *p != '.' && n + 1 < size; p++)
        out[n++] = isNameChar((unsigned char)*p) ? lower(*p) : '-';
    out[n] = 0;
}

// A DNS domain as given, in small letters, or empty when it has anything
// a domain name may not.
static void takeDomain(const char *name, char *out, size_t size)
{
    size_t n = 0;
    out[0] = 0;
    if (!name)
        return;
    for (const char *p = name; *p; p++) {
        if (n + 1 >= size || (!isNameChar((unsigned char)*p) && *p != '.')) {
            out[0] = 0;
            return;
        }
        out[n++] = lower(*p);
    }
    out[n] = 0;
    if (n == 0 || out[0] == '.' || out[n - 1] == '.' || strstr(out, ".."))
        out[0] = 0;
}

void makeHostNames(const char *computer, const char *dnsDomain, HostNames *names)
{
    memset(names, 0, sizeof *names);
    takeLabel(computer ? computer : "", names->hostLabel, NETBIOS_NAME_SIZE);
    if (!names->hostLabel[0] || names->hostLabel[0] == '-')
        takeLabel(FALLBACK_COMPUTER, names->hostLabel, NETBIOS_NAME_SIZE);
    takeDomain(dnsDomain, names->dnsDomain, sizeof names->dnsDomain);
    if (!names->dnsDomain[0])
        takeDomain(HOST_PROFILE.defaultDnsDomain, names->dnsDomain, sizeof names->dnsDomain);
    for (size_t i = 0; names->hostLabel[i]; i++)
        names->netbiosComputer[i] = upper(names->hostLabel[i]);
    // The domain's NetBIOS name is its first label, as a new domain gets.
    for (size_t i = 0; names->dnsDomain[i] && names->dnsDomain[i] != '.' && i + 1 < NETBIOS_NAME_SIZE;
         i++)
        names->netbiosDomain[i] = upper(names->dnsDomain[i]);
    snprintf(names->dnsComputer, sizeof names->dnsComputer, "%s.%s", names->hostLabel,
             names->dnsDomain);
    snprintf(names->dnsTree, sizeof names->dnsTree, "%s", names->dnsDomain);
}
