// Reads and writes the program's registry values, the policy key's over the
// program's own, and keeps the settings in memory.

#include "base/settings.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

std::atomic<int> quiet;
std::atomic<int> persona;
int runAtStartup;
char installPath[INSTALL_PATH_SIZE];
HINSTANCE appInstance;

#define COMPONENT_SIZE 255

static int isSeparator(char c)
{
    return c == '/' || c == '\\';
}

HKEY openKeyPath(HKEY root, int flags, ...)
{
    if (!root)
        return NULL;
    REGSAM access = 0;
    if (flags & KEY_ACCESS_READ)
        access |= KEY_READ;
    if (flags & KEY_ACCESS_WRITE)
        access |= KEY_WRITE;

    va_list paths;
    va_start(paths, flags);
    const char *path = va_arg(paths, const char *);
    if (!path) {
        va_end(paths);
        return root;
    }

    HKEY current = root;
    for (; path; path = va_arg(paths, const char *)) {
        const char *p = path;
        for (;;) {
            while (isSeparator(*p))
                p++;
            if (!*p)
                break;
            const char *end = p;
            while (*end && !isSeparator(*end))
                end++;
            size_t len = (size_t)(end - p);
            // A component that does not fit the buffer cannot be a key
            // name the registry accepts (255 characters at most) and would
            // otherwise open some other key: the path fails.
            HKEY next = NULL;
            // The registry functions return their error rather than setting
            // the thread's last error; callers report GetLastError().
            LONG rc = ERROR_FILENAME_EXCED_RANGE;
            if (len < COMPONENT_SIZE) {
                char component[COMPONENT_SIZE];
                memcpy(component, p, len);
                component[len] = 0;
                rc = RegOpenKeyExA(current, component, 0, access, &next);
                if (rc != ERROR_SUCCESS) {
                    next = NULL;
                    if (flags & KEY_ACCESS_CREATE) {
                        DWORD disposition;
                        rc = RegCreateKeyExA(current, component, 0, NULL, REG_OPTION_NON_VOLATILE,
                                             access, NULL, &next, &disposition);
                        if (rc != ERROR_SUCCESS)
                            next = NULL;
                    }
                }
            }
            if (current != root)
                RegCloseKey(current);
            if (!next) {
                va_end(paths);
                SetLastError((DWORD)rc);
                return NULL;
            }
            current = next;
            p = end;
        }
    }
    va_end(paths);
    return current;
}

static int isTextType(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

char *readStringValue(HKEY key, const char *valueName)
{
    BYTE buffer[260];
    DWORD size = sizeof buffer;
    DWORD type = 0;
    LONG rc = RegQueryValueExA(key, valueName, NULL, &type, buffer, &size);
    BYTE *data = buffer;
    BYTE *large = NULL;
    if (rc == ERROR_MORE_DATA) {
        // Longer than the buffer: the query gave the size it needs and no
        // data, so read the whole value into room of that size.
        for (int tries = 0; tries < 4 && rc == ERROR_MORE_DATA; tries++) {
            free(large);
            large = (BYTE *)malloc(size + 1);
            if (!large)
                return NULL;
            type = 0;
            rc = RegQueryValueExA(key, valueName, NULL, &type, large, &size);
        }
        if (rc != ERROR_SUCCESS)
            size = 0; // present all the same, but its text cannot be had
        data = large;
    } else if (rc != ERROR_SUCCESS) {
        size = 0;
    }
    char *copy = NULL;
    if (isTextType(type)) {
        copy = (char *)malloc(size + 1);
        if (copy) {
            memcpy(copy, data, size);
            copy[size] = 0;
        }
    }
    free(large);
    return copy;
}

DWORD readDwordValue(HKEY key, const char *valueName)
{
    DWORD value = 0;
    DWORD size = sizeof value;
    DWORD type = 0;
    RegQueryValueExA(key, valueName, NULL, &type, (BYTE *)&value, &size);
    return type == REG_DWORD ? value : 0;
}

int writeDwordValue(HKEY key, const char *valueName, DWORD value)
{
    LONG rc = RegSetValueExA(key, valueName, 0, REG_DWORD, (const BYTE *)&value, sizeof value);
    if (rc != ERROR_SUCCESS)
        SetLastError((DWORD)rc); // for the caller's report
    return rc == ERROR_SUCCESS;
}

int writeTextValue(HKEY key, const char *valueName, const char *data, DWORD type)
{
    static const char emptyText[2] = {0, 0};
    if (!data)
        data = emptyText;
    DWORD size;
    if (type == REG_MULTI_SZ) {
        // Every string of the list with its NUL (the first one always, even
        // when empty), then the NUL that ends the list.
        const char *p = data;
        do
            p += strlen(p) + 1;
        while (*p);
        size = (DWORD)(p - data) + 1;
    } else {
        size = (DWORD)strlen(data) + 1;
    }
    LONG rc = RegSetValueExA(key, valueName, 0, type, (const BYTE *)data, size);
    if (rc != ERROR_SUCCESS)
        SetLastError((DWORD)rc); // for the caller's report, as above
    return rc == ERROR_SUCCESS;
}

int writeStringValue(HKEY key, const char *valueName, const char *text)
{
    return writeTextValue(key, valueName, text, REG_SZ);
}

HKEY openSettingsKey()
{
    // In one call: the keys above it need not let the user open them.
    HKEY key = NULL;
    LONG rc =
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, PRODUCT_KEY, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key);
    if (rc != ERROR_SUCCESS) {
        SetLastError((DWORD)rc);
        return NULL;
    }
    return key;
}

int parsePersona(const char *text)
{
    return text && _stricmp(text, "windows") == 0 ? PERSONA_WINDOWS : PERSONA_CLASSIC;
}

const char *personaName(int which)
{
    return which == PERSONA_WINDOWS ? "windows" : "classic";
}

void localComputerName(char *out, int size)
{
    if (size <= 0)
        return;
    if (gethostname(out, size) != 0 || !out[0]) {
        DWORD length = (DWORD)size;
        if (!GetComputerNameA(out, &length))
            out[0] = 0;
    }
    out[size - 1] = 0;
}

// The value's type under the key; 0 when the key or the value is missing.
static DWORD valueType(HKEY key, const char *name)
{
    DWORD type = 0;
    if (!key || RegQueryValueExA(key, name, NULL, &type, NULL, NULL) != ERROR_SUCCESS)
        return 0;
    return type;
}

int openSettingsView(SettingsView *view)
{
    view->policy = openKeyPath(HKEY_LOCAL_MACHINE, KEY_ACCESS_READ, POLICY_KEY, NULL);
    view->product = openKeyPath(HKEY_LOCAL_MACHINE, KEY_ACCESS_READ, PRODUCT_KEY, NULL);
    return view->product != NULL;
}

void closeSettingsView(SettingsView *view)
{
    if (view->policy)
        RegCloseKey(view->policy);
    if (view->product)
        RegCloseKey(view->product);
    view->policy = view->product = NULL;
}

char *settingString(const SettingsView *view, const char *name, int *fixed)
{
    int byPolicy = isTextType(valueType(view->policy, name));
    if (fixed)
        *fixed = byPolicy;
    HKEY key = byPolicy ? view->policy : view->product;
    return key ? readStringValue(key, name) : NULL;
}

DWORD settingDword(const SettingsView *view, const char *name, int *found, int *fixed)
{
    int byPolicy = valueType(view->policy, name) == REG_DWORD;
    if (fixed)
        *fixed = byPolicy;
    HKEY key = byPolicy ? view->policy : view->product;
    if (found)
        *found = valueType(key, name) == REG_DWORD;
    return key ? readDwordValue(key, name) : 0;
}

int policyFixes(HKEY policy, const char *name, int number)
{
    DWORD type = valueType(policy, name);
    return number ? type == REG_DWORD : isTextType(type);
}

int settingFixed(const char *name, int number)
{
    HKEY policy = openKeyPath(HKEY_LOCAL_MACHINE, KEY_ACCESS_READ, POLICY_KEY, NULL);
    if (!policy)
        return 0;
    int fixed = policyFixes(policy, name, number);
    RegCloseKey(policy);
    return fixed;
}

