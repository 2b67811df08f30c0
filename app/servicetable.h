// The monitored services in their fixed order, each a row that says which
// decoy answers on which port, how its listener starts and which Options
// item switches it.
#ifndef LW_SERVICETABLE_H
#define LW_SERVICETABLE_H

#include "base/listener.h"

#define SERVICE_COUNT 11

enum {
    ROW_BACK_ORIFICE,
    ROW_FTP,
    ROW_TELNET,
    ROW_SMTP,
    ROW_HTTP,
    ROW_POP3,
    ROW_IMAP2,
    ROW_MSSQL,
    ROW_VNC,
    ROW_RDP,
    ROW_SSH,
};

extern ServiceEntry serviceTable[SERVICE_COUNT];

#endif
