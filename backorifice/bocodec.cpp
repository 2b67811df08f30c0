// Enciphers and deciphers Back Orifice datagrams and names their commands.

#include "backorifice/bocodec.h"

#include <stddef.h>

// The layout is the wire format; a compiler that pads it breaks every peer.
static_assert(offsetof(BoPacket, length) == 8, "BoPacket layout");
static_assert(offsetof(BoPacket, packetId) == 12, "BoPacket layout");
static_assert(offsetof(BoPacket, type) == 16, "BoPacket layout");
static_assert(offsetof(BoPacket, payload) == BO_HEADER_SIZE, "BoPacket layout");

// Back Orifice's own command codes, in the order its clients list them.
const BoCommand boCommandTable[57] = {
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
    {19, "TYPE_PACKETRESEND"},
    {11, "TYPE_REDIRADD"},
    {12, "TYPE_REDIRDEL"},
    {13, "TYPE_REDIRLIST"},
    {14, "TYPE_APPADD"},
    {15, "TYPE_APPDEL"},
    {63, "TYPE_APPLIST"},
    {16, "TYPE_NETEXPORTADD"},
    {17, "TYPE_NETEXPORTDELETE"},
    {18, "TYPE_NETEXPORTLIST"},
    {57, "TYPE_NETVIEW"},
    {58, "TYPE_NETUSE"},
    {59, "TYPE_NETDELETE"},
    {60, "TYPE_NETCONNECTIONS"},
    {32, "TYPE_PROCESSLIST"},
    {33, "TYPE_PROCESSKILL"},
    {34, "TYPE_PROCESSSPAWN"},
    {35, "TYPE_REGISTRYCREATEKEY"},
    {36, "TYPE_REGISTRYSETVALUE"},
    {37, "TYPE_REGISTRYDELETEKEY"},
    {10, "TYPE_REGISTRYDELETEVALUE"},
    {38, "TYPE_REGISTRYENUMKEYS"},
    {39, "TYPE_REGISTRYENUMVALS"},
    {40, "TYPE_MMCAPFRAME"},
    {41, "TYPE_MMCAPAVI"},
    {42, "TYPE_MMPLAYSOUND"},
    {43, "TYPE_MMLISTCAPS"},
    {44, "TYPE_MMCAPSCREEN"},
    {49, "TYPE_DIRECTORYLIST"},
    {52, "TYPE_FILEFIND"},
    {53, "TYPE_FILEDELETE"},
    {54, "TYPE_FILEVIEW"},
    {55, "TYPE_FILERENAME"},
    {56, "TYPE_FILECOPY"},
    {61, "TYPE_DIRECTORYMAKE"},
    {62, "TYPE_DIRECTORYDELETE"},
    {23, "TYPE_FILEFREEZE"},
    {24, "TYPE_FILEMELT"},
    {20, "TYPE_HTTPENABLE"},
    {21, "TYPE_HTTPDISABLE"},
    {45, "TYPE_TCPFILESEND"},
    {46, "TYPE_TCPFILERECEIVE"},
    {22, "TYPE_RESOLVEHOST"},
    {25, "TYPE_PLUGINEXECUTE"},
    {47, "TYPE_PLUGINLIST"},
    {48, "TYPE_PLUGINKILL"},
    {-1, NULL},
};

// The keystream restarts from the seed for every datagram, so one call both
// enciphers and deciphers, and no datagram depends on an earlier one. The
// generator state is the call's own: datagrams on several threads, or a
// loop started while an earlier one finishes, never share it.
void boCrypt(void *data, int length)
{
    if (length < 0)
        return;
    unsigned char *bytes = (unsigned char *)data;
    uint32_t state = BO_SEED;
    for (int i = 0; i < length; i++) {
        state = state * 214013u + 2531011u;
        bytes[i] ^= (unsigned char)((state >> 16) & 0xFF);
    }
}

const char *boCommandName(int code)
{
    for (const BoCommand *row = boCommandTable; row->name; row++)
        if (row->code == code)
            return row->name;
    return "unknown";
}
