// The one Windows host the Windows Server persona shows to every client:
// the release and build it runs, the versions of the products installed on
// it, and its names in the forms each protocol gives them. Every banner,
// header, error text, version field and NTLM field of the persona takes
// its values from here. No Windows header: also built natively.
#ifndef LW_HOSTPROFILE_H
#define LW_HOSTPROFILE_H

// The release: Windows Server 2012 R2 is the last one with the Telnet
// service, and the newest IIS, Exchange and SQL Server that run on it are
// IIS 8.5 (its own), Exchange Server 2016 and SQL Server 2017.
struct HostProfile {
    const char *release;   // "Windows Server 2012 R2 Standard"
    int majorVersion;      // 6
    int minorVersion;      // 3
    int build;             // 9600
    const char *iisServer; // the Server header: "Microsoft-IIS/8.5"
    const char *exchangeVersion;
    const char *sqlServerVersion;             // "14.0.1000.169"
    unsigned char sqlServerVersionBytes[6];   // PRELOGIN's: major, minor, build, sub-build
    const char *sshVersion;                   // the software part of an SSH identification
    const char *defaultDnsDomain;             // a host not in a domain of its own is given this
};
extern const HostProfile HOST_PROFILE;

// NetBIOS names have at most 15 characters.
#define NETBIOS_NAME_SIZE 16
#define DNS_NAME_SIZE 256

// The host's names. The computer's name is the sensor's (SensorName, else
// the computer's own), the domain the one the computer is in (else the
// profile's): NetBIOS names in capitals, DNS names in small letters.
struct HostNames {
    char netbiosComputer[NETBIOS_NAME_SIZE]; // "WEB01"
    char netbiosDomain[NETBIOS_NAME_SIZE];   // "CORP"
    char dnsComputer[DNS_NAME_SIZE];         // "web01.corp.local"
    char dnsDomain[DNS_NAME_SIZE];           // "corp.local"
    char dnsTree[DNS_NAME_SIZE];             // the forest's root: the domain itself
    char hostLabel[64];                      // "web01": the computer's DNS label alone
};

// The names for a computer name (a NetBIOS or DNS name, any case; an empty
// or unusable one becomes the profile's fallback) and a DNS domain (null or
// empty: the profile's). A dotted computer name keeps only its first label.
void makeHostNames(const char *computer, const char *dnsDomain, HostNames *names);

#endif
