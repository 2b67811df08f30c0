// Reads and changes who may write the settings key and the journal's
// folder.

#include "base/keyaccess.h"
#include "base/errors.h"
#include "base/settings.h"

#include <aclapi.h>
#include <stdio.h>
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

// Whether an allowing entry of the list already gives sid all of access.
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

// A well-known account or group of the NT authority by its one RID, for
// FreeSid; NULL with the last error set.
static PSID ntSid(DWORD rid)
{
    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    PSID sid = NULL;
    if (!AllocateAndInitializeSid(&ntAuthority, 1, rid, 0, 0, 0, 0, 0, 0, 0, &sid))
        return NULL;
    return sid;
}

// The group INTERACTIVE, for FreeSid; NULL with the last error set.
static PSID interactiveSid()
{
    return ntSid(SECURITY_INTERACTIVE_RID);
}

// A copy of the list with one ACE more, allowing the well-known group the
// access with the inheritance given; for LocalFree.
static DWORD withGroupGranted(PACL dacl, PSID group, DWORD access, DWORD inheritance, PACL *updated)
{
    EXPLICIT_ACCESSA grant;
    memset(&grant, 0, sizeof grant);
    grant.grfAccessPermissions = access;
    grant.grfAccessMode = GRANT_ACCESS;
    grant.grfInheritance = inheritance;
    grant.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    grant.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    grant.Trustee.ptstrName = (LPSTR)group;
    return SetEntriesInAclA(1, &grant, dacl, updated);
}

// Gives the interactive users the right to set the values of the key at
// path; ERROR_SUCCESS, or the system's code.
static DWORD settingsGrantError(const char *path)
{
    // INTERACTIVE: whoever is signed in at this computer (also over Remote
    // Desktop), which is where the copy started at sign-in runs; not
    // services, batch jobs or network log-ons.
    PSID interactive = interactiveSid();
    if (!interactive)
        return GetLastError();
    HKEY key;
    PACL dacl = NULL;
    PSECURITY_DESCRIPTOR descriptor;
    DWORD error = keyDacl(path, READ_CONTROL | WRITE_DAC, &key, &dacl, &descriptor);
    // Installed again over an earlier installation: the ACE is there.
    if (error == ERROR_SUCCESS && !alreadyGranted(dacl, interactive, USERS_SETTINGS_ACCESS)) {
        PACL newDacl = NULL;
        error =
            withGroupGranted(dacl, interactive, USERS_SETTINGS_ACCESS, NO_INHERITANCE, &newDacl);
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

int grantUsersSettingsAccess(const char *path)
{
    return failureResult(settingsGrantError(path));
}

// An explicit ACE of the folder's own with at least this access and exactly
// this inheritance: what an earlier installation added.
static int grantedOnFolder(PACL dacl, PSID sid, DWORD access, BYTE inheritance)
{
    if (!dacl)
        return 1;
    for (DWORD i = 0; i < dacl->AceCount; i++) {
        ACCESS_ALLOWED_ACE *ace;
        if (!GetAce(dacl, i, (void **)&ace) || ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        if ((ace->Header.AceFlags & VALID_INHERIT_FLAGS) == inheritance &&
            (ace->Mask & access) == access && EqualSid((PSID)&ace->SidStart, sid))
            return 1;
    }
    return 0;
}

// The path the system resolves the handle to, links followed, without the
// "\\?\" in front; 0 when it cannot tell.
static int finalPath(HANDLE handle, char *path, DWORD size)
{
    DWORD n = GetFinalPathNameByHandleA(handle, path, size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0 || n >= size)
        return 0;
    if (strncmp(path, "\\\\?\\", 4) == 0)
        memmove(path, path + 4, n - 4 + 1);
    return 1;
}

// The folder at path itself (never what a link there points to), with the
// access asked for.
static HANDLE openFolder(const char *path, DWORD access)
{
    // Not following a link in the last step: the link itself is opened and
    // then refused.
    return CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                       NULL);
}

// The folder ROOT\BELOW as opened, when it is one and is where it says: a
// user who may make folders below ROOT could have put a link there, through
// which the grant would open a folder of the system, or the program's own.
static DWORD openGrantedFolder(const char *root, const char *below, HANDLE *folder)
{
    char expected[MAX_PATH + 1], actual[MAX_PATH + 1];
    HANDLE handle = openFolder(root, FILE_READ_ATTRIBUTES);
    if (handle == INVALID_HANDLE_VALUE)
        return GetLastError();
    int known = finalPath(handle, expected, sizeof expected);
    CloseHandle(handle);
    if (!known || strlen(expected) + 1 + strlen(below) >= sizeof expected)
        return ERROR_FILENAME_EXCED_RANGE;
    strcat(expected, "\\");
    strcat(expected, below);

    char path[MAX_PATH + 1];
    if ((size_t)snprintf(path, sizeof path, "%s\\%s", root, below) >= sizeof path)
        return ERROR_FILENAME_EXCED_RANGE;
    handle = openFolder(path, READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES);
    if (handle == INVALID_HANDLE_VALUE)
        return GetLastError();
    BY_HANDLE_FILE_INFORMATION information;
    DWORD error = ERROR_SUCCESS;
    if (!GetFileInformationByHandle(handle, &information))
        error = GetLastError();
    else if (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        error = ERROR_CANT_ACCESS_FILE;
    else if (!(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        error = ERROR_DIRECTORY;
    else if (!finalPath(handle, actual, sizeof actual))
        error = GetLastError() ? GetLastError() : ERROR_FILENAME_EXCED_RANGE;
    else if (_stricmp(actual, expected) != 0)
        error = ERROR_CANT_ACCESS_FILE;
    if (error != ERROR_SUCCESS) {
        CloseHandle(handle);
        return error;
    }
    *folder = handle;
    return ERROR_SUCCESS;
}

// The list with the ACE added goes onto the folder alone. The functions of
// the access-control API would also rewrite the lists of the files in it,
// among which a user may have placed a link to a file of the system's.
static DWORD setFolderDacl(HANDLE folder, PACL dacl, PSECURITY_DESCRIPTOR old)
{
    SECURITY_DESCRIPTOR descriptor;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision;
    const SECURITY_DESCRIPTOR_CONTROL KEPT = SE_DACL_AUTO_INHERITED | SE_DACL_PROTECTED;
    if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor, TRUE, dacl, FALSE) ||
        !GetSecurityDescriptorControl(old, &control, &revision) ||
        !SetSecurityDescriptorControl(&descriptor, KEPT, control & KEPT) ||
        !SetKernelObjectSecurity(folder, DACL_SECURITY_INFORMATION, &descriptor))
        return GetLastError();
    return ERROR_SUCCESS;
}

// The folder's list with the grantee's right to the journal added
// (null in *updated when they have it already); ERROR_SUCCESS or the code.
static DWORD journalDaclError(PACL dacl, DWORD rid, PACL *updated)
{
    *updated = NULL;
    PSID grantee = ntSid(rid);
    if (!grantee)
        return GetLastError();
    DWORD error = ERROR_SUCCESS;
    // Installed again over an earlier installation: the ACE is there.
    if (!grantedOnFolder(dacl, grantee, USERS_JOURNAL_ACCESS, OBJECT_INHERIT_ACE)) {
        // The folder and the files in it; folders in it only pass it on.
        error = withGroupGranted(dacl, grantee, USERS_JOURNAL_ACCESS, SUB_OBJECTS_ONLY_INHERIT,
                                 updated);
    }
    FreeSid(grantee);
    return error;
}

int journalFolderDacl(PACL dacl, PACL *updated)
{
    return failureResult(journalDaclError(dacl, SECURITY_INTERACTIVE_RID, updated));
}

// Gives the account or group of the RID its right to the journal's folder
// ROOT\BELOW; ERROR_SUCCESS, or the system's code.
static DWORD journalGrantError(const char *root, const char *below, DWORD rid)
{
    HANDLE folder = INVALID_HANDLE_VALUE;
    PSECURITY_DESCRIPTOR descriptor = NULL;
    PACL dacl = NULL;
    DWORD error = openGrantedFolder(root, below, &folder);
    if (error == ERROR_SUCCESS)
        error = GetSecurityInfo(folder, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, NULL, NULL,
                                &dacl, NULL, &descriptor);
    PACL newDacl = NULL;
    if (error == ERROR_SUCCESS)
        error = journalDaclError(dacl, rid, &newDacl);
    if (error == ERROR_SUCCESS && newDacl)
        error = setFolderDacl(folder, newDacl, descriptor);
    if (newDacl)
        LocalFree(newDacl);
    if (folder != INVALID_HANDLE_VALUE)
        CloseHandle(folder);
    if (descriptor)
        LocalFree(descriptor);
    return error;
}

int grantUsersJournalAccess(const char *root, const char *below)
{
    return failureResult(journalGrantError(root, below, SECURITY_INTERACTIVE_RID));
}

int grantServiceJournalAccess(const char *root, const char *below)
{
    return failureResult(journalGrantError(root, below, SECURITY_LOCAL_SERVICE_RID));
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

static int asService;

void setRunningAsService(int on)
{
    asService = on;
}

int runningAsService()
{
    return asService;
}

int settingsPathsUntrusted()
{
    return (asService || runningAsAdministrator()) && keySettableByUsers(PRODUCT_KEY);
}
