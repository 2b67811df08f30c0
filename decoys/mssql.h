// The SQL Server decoy on TCP 1433: logs the connection and, with Fake
// Replies on, answers a PRELOGIN like a current SQL Server that does not
// offer encryption, so that the client sends its login in the clear; logs
// the login's user name, password, client host, application, server and
// database, and refuses it with error 18456, as SQL Server refuses a wrong
// password. With Fake Replies off it reads and logs but sends nothing.
#ifndef LW_MSSQL_H
#define LW_MSSQL_H

#include <winsock2.h>

#include <windows.h>

#include "base/engine.h"

// A ConnectionHandler: always returns 0.
int mssqlEmulator(Connection *conn);

#endif
