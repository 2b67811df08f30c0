// The table of services: each row ties a decoy's handler to its port,
// its listener's start function and its Options item.

#include "app/servicetable.h"
#include "backorifice/bolistener.h"
#include "backorifice/boreplies.h"
#include "base/listener.h"
#include "decoys/http.h"
#include "decoys/mssql.h"
#include "decoys/rdp.h"
#include "decoys/ssh.h"
#include "decoys/vnc.h"
#include "decoys/telnet.h"
#include "decoys/windecoy.h"
#include "resources/resource.h"

#define ROW_STATE {INVALID_SOCKET}, {0}, {0}, {0}, {0}, 0

ServiceEntry serviceTable[SERVICE_COUNT] = {
    {NULL, 0, 31337, "Back Orifice", ROW_STATE, startUdpListener, boHandleDatagram, BO_BUFFER_SIZE,
     IDM_LISTEN_BO},
    {ftpDecoy, 0, 21, "FTP", ROW_STATE, startTcpListener, NULL, 0, IDM_LISTEN_FTP},
    {telnetLoginEmulator, 0, 23, "Telnet", ROW_STATE, startTcpListener, NULL, 0, IDM_LISTEN_TELNET},
    {smtpDecoy, 0, 25, "SMTP", ROW_STATE, startTcpListener, NULL, 0, IDM_LISTEN_SMTP},
    {httpAuthEmulator, 0, 80, "HTTP", ROW_STATE, startTcpListener, NULL, 0, IDM_LISTEN_HTTP},
    {pop3Decoy, 0, 110, "POP3", ROW_STATE, startTcpListener, NULL, 0, IDM_LISTEN_POP3},
    {imapDecoy, 0, 143, "IMAP2", ROW_STATE, startTcpListener, NULL, 0, IDM_LISTEN_IMAP2},
    {mssqlEmulator, 0, 1433, "MSSQL", ROW_STATE, startTcpListener, NULL, 0, IDM_LISTEN_MSSQL},
    {vncEmulator, 0, 5900, "VNC", ROW_STATE, startTcpListener, NULL, 0, IDM_LISTEN_VNC},
    {rdpEmulator, 0, 3389, "RDP", ROW_STATE, startTcpListener, NULL, 0, IDM_LISTEN_RDP},
    {sshEmulator, 0, 22, "SSH", ROW_STATE, startTcpListener, NULL, 0, IDM_LISTEN_SSH},
};
