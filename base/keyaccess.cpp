#include "base/keyaccess.h"
#include "base/settings.h"

#include <aclapi.h>
#include <string.h>

// Rights that let their holder change the values, or take the key over.
#define CHANGING_RIGHTS (KEY_SET_VALUE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL)

// The ACEs that apply to the key itself, not only to the keys below it.
static ACCESS_ALLOWED_ACE *allowedAce(PACL dacl, DWORD index)
{
    ACCESS_ALLOWED_ACE *ace;
    if (!GetAce(dacl, index, (void **)&ace) || ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE ||
        (ace->Header.AceFlags & INHERIT_ONLY_ACE))
        return NULL;
    return ace;
}

static int alreadyGranted(PACL dacl, PSID sid, DWORD access)
{
    if (!dacl)
        return 1; // no list at all lets everyone do everything
    for (DWORD i = 0; i < dacl->AceCount; i++) {
        ACCESS_ALLOWED_ACE *ace = allowedAce(dacl, i);
        if (ace && (ace->Mask & access) == access && EqualSid((PSID)&ace->SidStart, sid))
            return 1;
    }
    return 0;
}

// The list of the key below HKEY_LOCAL_MACHINE, with the key opened as asked.
static DWORD keyDacl(const char *path, REGSAM access, HKEY *key, PACL *dacl,
                     PSECURITY_DESCRIPTOR *descriptor)
{
    *key = NULL;
    *descriptor = NULL;
    DWORD error = (DWORD)RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, access, key);
    if (error != ERROR_SUCCESS)
        return error;
    error = GetSecurityInfo(*key, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, NULL, NULL, dacl,
                            NULL, descriptor);
    if (error != ERROR_SUCCESS) {
        RegCloseKey(*key);
        *key = NULL;
    }
    return error;
}

DWORD grantUsersSettingsAccess(const char *path)
{
    // INTERACTIVE: whoever is signed in at this computer (also over Remote
    // Desktop), which is where the copy started at sign-in runs; not
    // services, batch jobs or network log-ons.
    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    PSID interactive = NULL;
    if (!AllocateAndInitializeSid(&ntAuthority, 1, SECURITY_INTERACTIVE_RID, 0, 0, 0, 0, 0, 0, 0,
                                  &interactive))
        return GetLastError();
    HKEY key;
    PACL dacl = NULL;
    PSECURITY_DESCRIPTOR descriptor;
    DWORD error = keyDacl(path, READ_CONTROL | WRITE_DAC, &key, &dacl, &descriptor);
    // Installed again over an earlier installation: the ACE is there.
    if (error == ERROR_SUCCESS && !alreadyGranted(dacl, interactive, USERS_SETTINGS_ACCESS)) {
        EXPLICIT_ACCESSA grant;
        memset(&grant, 0, sizeof grant);
        grant.grfAccessPermissions = USERS_SETTINGS_ACCESS;
        grant.grfAccessMode = GRANT_ACCESS;
        grant.grfInheritance = NO_INHERITANCE;
        grant.Trustee.TrusteeForm = TRUSTEE_IS_SID;
        grant.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
        grant.Trustee.ptstrName = (LPSTR)interactive;
        PACL newDacl = NULL;
        error = SetEntriesInAclA(1, &grant, dacl, &newDacl);
        if (error == ERROR_SUCCESS)
            error = SetSecurityInfo(key, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, NULL, NULL,
                                    newDacl, NULL);
        if (newDacl)
            LocalFree(newDacl);
    }
    if (key)
        RegCloseKey(key);
    if (descriptor)
        LocalFree(descriptor);
    FreeSid(interactive);
    return error;
}

// Administrators, the system, and the system's services (TrustedInstaller
// among them), which hold every right anyway.
static int isAdministrative(PSID sid)
{
    if (IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || IsWellKnownSid(sid, WinLocalSystemSid))
        return 1;
    SID_IDENTIFIER_AUTHORITY *authority = GetSidIdentifierAuthority(sid);
    static const SID_IDENTIFIER_AUTHORITY NT = SECURITY_NT_AUTHORITY;
    return memcmp(authority, &NT, sizeof NT) == 0 && *GetSidSubAuthorityCount(sid) >= 1 &&
           *GetSidSubAuthority(sid, 0) == SECURITY_SERVICE_ID_BASE_RID;
}

int keySettableByUsers(const char *path)
{
    HKEY key;
    PACL dacl = NULL;
    PSECURITY_DESCRIPTOR descriptor;
    if (keyDacl(path, READ_CONTROL, &key, &dacl, &descriptor) != ERROR_SUCCESS)
        return 1;
    int settable = dacl == NULL;
    for (DWORD i = 0; dacl && i < dacl->AceCount && !settable; i++) {
        ACCESS_ALLOWED_ACE *ace = allowedAce(dacl, i);
        settable = ace && (ace->Mask & CHANGING_RIGHTS) && !isAdministrative((PSID)&ace->SidStart);
    }
    RegCloseKey(key);
    LocalFree(descriptor);
    return settable;
}

// With administrator rights, and not only able to ask for them: an elevated
// token, or before Windows Vista membership of Administrators.
static int runningAsAdministrator()
{
    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return 0;
    TOKEN_ELEVATION elevation;
    DWORD size = 0;
    int elevated;
    if (GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size)) {
        elevated = elevation.TokenIsElevated != 0;
    } else {
        SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
        PSID administrators = NULL;
        BOOL member = FALSE;
        if (AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                     DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &administrators)) {
            if (!CheckTokenMembership(NULL, administrators, &member))
                member = FALSE;
            FreeSid(administrators);
        }
        elevated = member != FALSE;
    }
    CloseHandle(token);
    return elevated;
}

int settingsPathsUntrusted()
{
    return runningAsAdministrator() && keySettableByUsers(PRODUCT_KEY);
}
