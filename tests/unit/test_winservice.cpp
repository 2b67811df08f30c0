// The service's registration, made and removed through Wine's real service
// manager: what the manager then holds for it, and what the program started
// at log-on concludes from it.
#include "app/winservice.h"
#include "tests/unit/unit_support.h"

#include <gtest/gtest.h>
#include <string>

#define PROGRAM "C:\\Program Files\\QMR Lurewatch\\qmrlw.exe"

class ServiceRegistration : public testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(0, removeService());
        recordedBoxes.clear();
    }
    void TearDown() override { removeService(); }

    // The registration as the manager reports it; false when there is none.
    static bool query(QUERY_SERVICE_CONFIGA *config, std::string *path, std::string *account,
                      SERVICE_FAILURE_ACTIONSA *failure, SC_ACTION *actions)
    {
        SC_HANDLE manager = OpenSCManagerA(NULL, NULL, SC_MANAGER_CONNECT);
        SC_HANDLE service =
            manager ? OpenServiceA(manager, LW_SERVICE_NAME, SERVICE_QUERY_CONFIG) : NULL;
        bool found = false;
        static char buffer[8192];
        DWORD size = 0;
        if (service &&
            QueryServiceConfigA(service, (QUERY_SERVICE_CONFIGA *)buffer, sizeof buffer, &size)) {
            *config = *(QUERY_SERVICE_CONFIGA *)buffer;
            *path = config->lpBinaryPathName ? config->lpBinaryPathName : "";
            *account = config->lpServiceStartName ? config->lpServiceStartName : "";
            found = true;
        }
        static char failureBuffer[1024];
        if (found && QueryServiceConfig2A(service, SERVICE_CONFIG_FAILURE_ACTIONS,
                                          (BYTE *)failureBuffer, sizeof failureBuffer, &size)) {
            *failure = *(SERVICE_FAILURE_ACTIONSA *)failureBuffer;
            for (DWORD i = 0; i < failure->cActions && i < 3; i++)
                actions[i] = failure->lpsaActions[i];
        }
        if (service)
            CloseServiceHandle(service);
        if (manager)
            CloseServiceHandle(manager);
        return found;
    }
};

TEST_F(ServiceRegistration, RegistersRegistersAgainAndRemoves)
{
    EXPECT_EQ(0, serviceRegistered());
    ASSERT_EQ(0, registerService(PROGRAM));
    QUERY_SERVICE_CONFIGA config;
    std::string path, account;
    SERVICE_FAILURE_ACTIONSA failure;
    memset(&failure, 0, sizeof failure);
    SC_ACTION actions[3];
    memset(actions, 0, sizeof actions);
    ASSERT_TRUE(query(&config, &path, &account, &failure, actions));
    EXPECT_EQ((DWORD)SERVICE_WIN32_OWN_PROCESS, config.dwServiceType);
    EXPECT_EQ((DWORD)SERVICE_AUTO_START, config.dwStartType);
    EXPECT_EQ("\"" PROGRAM "\" -service", path);
    EXPECT_EQ(SERVICE_ACCOUNT, account);
    // Wine 8's manager takes the restarts on failure and keeps none of them;
    // a manager that keeps them must have these.
    if (failure.cActions != 0) {
        EXPECT_EQ((DWORD)SERVICE_FAILURE_RESET_S, failure.dwResetPeriod);
        ASSERT_EQ(3u, failure.cActions);
        for (const SC_ACTION &action : actions) {
            EXPECT_EQ(SC_ACTION_RESTART, action.Type);
            EXPECT_EQ((DWORD)SERVICE_RESTART_DELAY_MS, action.Delay);
        }
    }
    EXPECT_EQ(1, serviceRegistered());

    // Installed again from elsewhere: the one registration names the new
    // place.
    ASSERT_EQ(0, registerService("C:\\Lurewatch\\qmrlw.exe"));
    ASSERT_TRUE(query(&config, &path, &account, &failure, actions));
    EXPECT_EQ("\"C:\\Lurewatch\\qmrlw.exe\" -service", path);
    EXPECT_TRUE(recordedBoxes.empty());

    // Disabled by an administrator, it leaves the desktop program to be
    // itself.
    SC_HANDLE manager = OpenSCManagerA(NULL, NULL, SC_MANAGER_CONNECT);
    SC_HANDLE service = OpenServiceA(manager, LW_SERVICE_NAME, SERVICE_CHANGE_CONFIG);
    ASSERT_TRUE(ChangeServiceConfigA(service, SERVICE_NO_CHANGE, SERVICE_DISABLED,
                                     SERVICE_NO_CHANGE, NULL, NULL, NULL, NULL, NULL, NULL, NULL));
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    EXPECT_EQ(0, serviceRegistered());

    ASSERT_EQ(0, removeService());
    EXPECT_FALSE(query(&config, &path, &account, &failure, actions));
    EXPECT_EQ(0, serviceRegistered());
    EXPECT_EQ(0, removeService()) << "nothing to remove is no failure";
}

TEST_F(ServiceRegistration, APathTooLongIsRefusedWithItsReason)
{
    std::string longPath = "C:\\" + std::string(2 * MAX_PATH, 'x') + "\\qmrlw.exe";
    EXPECT_EQ(-1, registerService(longPath.c_str()));
    EXPECT_EQ((DWORD)ERROR_FILENAME_EXCED_RANGE, GetLastError());
    EXPECT_EQ(0, serviceRegistered());
}
