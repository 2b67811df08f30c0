// The registry entries an installation makes beyond its own settings: the
// Event Log source that names the installed program as its message file,
// and the right of the users at the desktop to change the settings' values.
#include "app/install.h"
#include "base/errors.h"
#include "base/settings.h"

#include <aclapi.h>
#include <string.h>

// Every kind of entry the Application log takes: error, warning, information.
#define EVENT_TYPES_SUPPORTED (EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE)
// What the users are given on PRODUCT_KEY: read and set its values. Not the
// making of subkeys (which would keep the uninstaller from deleting the
// key), not deleting it, not changing its rights.
#define USERS_SETTINGS_ACCESS (KEY_QUERY_VALUE | KEY_SET_VALUE)

#define CANT_CREATE_KEY "Can't create registry key: HKEY_LOCAL_MACHINE\\%s: %s"
#define CANT_WRITE_KEY "Can't write to registry key: HKEY_LOCAL_MACHINE\\%s: %s"

int registerEventSource(const char *program)
{
    HKEY key = openKeyPath(HKEY_LOCAL_MACHINE, KEY_ACCESS_WRITE | KEY_ACCESS_CREATE,
                           EVENT_SOURCE_KEY, NULL);
    if (!key) {
        showError(MB_ICONWARNING, "Error", CANT_CREATE_KEY, EVENT_SOURCE_KEY,
                  systemErrorText(GetLastError()));
        return -1;
    }
    int status = 0;
    if (!writeTextValue(key, "EventMessageFile", program, REG_EXPAND_SZ)) {
        showError(MB_ICONWARNING, "Error", CANT_WRITE_KEY, EVENT_SOURCE_KEY,
                  systemErrorText(GetLastError()));
        status = -1;
    }
    if (!writeDwordValue(key, "TypesSupported", EVENT_TYPES_SUPPORTED)) {
        showError(MB_ICONWARNING, "Error", CANT_WRITE_KEY, EVENT_SOURCE_KEY,
                  systemErrorText(GetLastError()));
        status = -1;
    }
    RegCloseKey(key);
    return status;
}

int removeEventSource()
{
    // An installation from before the source existed, or one whose
    // registration failed, has nothing to remove: that is no failure.
    LONG rc = RegDeleteKeyA(HKEY_LOCAL_MACHINE, EVENT_SOURCE_KEY);
    if (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND)
        return 0;
    showError(MB_ICONWARNING, "Error", "Can't delete registry key: HKEY_LOCAL_MACHINE\\%s: %s",
              EVENT_SOURCE_KEY, "Access Denied");
    return -1;
}

// Whether the list already lets the SID do all of access on this key itself
// (an ACE of its own, not one meant for the keys below only).
static int alreadyGranted(PACL dacl, PSID sid, DWORD access)
{
    if (!dacl)
        return 1; // no list at all lets everyone do everything
    for (DWORD i = 0; i < dacl->AceCount; i++) {
        ACCESS_ALLOWED_ACE *ace;
        if (!GetAce(dacl, i, (void **)&ace) || ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE ||
            (ace->Header.AceFlags & INHERIT_ONLY_ACE))
            continue;
        if ((ace->Mask & access) == access && EqualSid((PSID)&ace->SidStart, sid))
            return 1;
    }
    return 0;
}

// Adds an ACE that lets the SID read and set the key's values, unless one
// is there already (installed again over an earlier installation). The rest
// of the list stays as it was.
static DWORD grantSettingsAccess(HKEY key, PSID sid)
{
    PACL dacl = NULL;
    PSECURITY_DESCRIPTOR descriptor = NULL;
    DWORD error =
        GetSecurityInfo(key, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, NULL, NULL, &dacl, NULL,
                        &descriptor);
    if (error != ERROR_SUCCESS)
        return error;
    if (!alreadyGranted(dacl, sid, USERS_SETTINGS_ACCESS)) {
        EXPLICIT_ACCESSA grant;
        memset(&grant, 0, sizeof grant);
        grant.grfAccessPermissions = USERS_SETTINGS_ACCESS;
        grant.grfAccessMode = GRANT_ACCESS;
        grant.grfInheritance = NO_INHERITANCE;
        grant.Trustee.TrusteeForm = TRUSTEE_IS_SID;
        grant.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
        grant.Trustee.ptstrName = (LPSTR)sid;
        PACL newDacl = NULL;
        error = SetEntriesInAclA(1, &grant, dacl, &newDacl);
        if (error == ERROR_SUCCESS)
            error = SetSecurityInfo(key, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, NULL, NULL,
                                    newDacl, NULL);
        if (newDacl)
            LocalFree(newDacl);
    }
    LocalFree(descriptor);
    return error;
}

int shareSettingsKey()
{
    HKEY key = NULL;
    DWORD error =
        (DWORD)RegOpenKeyExA(HKEY_LOCAL_MACHINE, PRODUCT_KEY, 0, READ_CONTROL | WRITE_DAC, &key);
    if (error == ERROR_SUCCESS) {
        // INTERACTIVE: whoever is signed in at this computer (also over
        // Remote Desktop), which is where the copy started at sign-in runs;
        // not services, batch jobs or network log-ons.
        SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
        PSID interactive = NULL;
        if (AllocateAndInitializeSid(&ntAuthority, 1, SECURITY_INTERACTIVE_RID, 0, 0, 0, 0, 0, 0,
                                     0, &interactive)) {
            error = grantSettingsAccess(key, interactive);
            FreeSid(interactive);
        } else {
            error = GetLastError();
        }
        RegCloseKey(key);
    }
    if (error == ERROR_SUCCESS)
        return 0;
    showError(MB_ICONWARNING, "Error",
              "Can't let the users change registry key: HKEY_LOCAL_MACHINE\\%s: %s", PRODUCT_KEY,
              systemErrorText(error));
    return -1;
}
