// The thread that waits for changes to either settings key and tells the
// GUI thread once per change.

#include "base/settingswatch.h"
#include "base/settings.h"

#include <atomic>
#include <string.h>

// The policy key, and the keys above it down from SOFTWARE: the nearest
// that exists is watched with its subtree, so that a policy key made later
// is noticed too.
static const char *const POLICY_PATHS[] = {
    POLICY_KEY,
    "SOFTWARE\\Policies\\Quillmere, Inc.",
    "SOFTWARE\\Policies",
    "SOFTWARE",
};
#define POLICY_PATH_COUNT (int)(sizeof POLICY_PATHS / sizeof POLICY_PATHS[0])

static HWND watchWindow;
static UINT watchMessage;
static std::atomic<int> changePosted;

struct WatchedKey {
    HKEY key;
    int depth; // the index in POLICY_PATHS; 0 for PRODUCT_KEY
    HANDLE changed;
};

// The key below HKEY_LOCAL_MACHINE opened for change notifications; null
// when it does not exist.
static HKEY openToWatch(const char *path)
{
    HKEY key = NULL;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_NOTIFY | KEY_READ, &key) != ERROR_SUCCESS)
        return NULL;
    return key;
}

// Opens the deepest of the policy paths that exists now.
static void openPolicyKey(WatchedKey *watched)
{
    if (watched->key)
        RegCloseKey(watched->key);
    watched->key = NULL;
    for (int depth = 0; depth < POLICY_PATH_COUNT && !watched->key; depth++) {
        watched->key = openToWatch(POLICY_PATHS[depth]);
        watched->depth = depth;
    }
}

// Asks for the next change of the key or any key below it; 0 when it cannot.
static int arm(WatchedKey *watched)
{
    if (!watched->key)
        return 0;
    return RegNotifyChangeKeyValue(watched->key, TRUE,
                                   REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET,
                                   watched->changed, TRUE) == ERROR_SUCCESS;
}

// Tells the GUI thread that the settings changed.
static void postChange()
{
    // One message until the GUI thread has taken it: a script that writes
    // ten values costs it one reading of the settings, not ten.
    if (changePosted.exchange(1) == 0 && !PostMessageA(watchWindow, watchMessage, 0, 0))
        changePosted = 0;
}

// The watch thread: rearms each key after every change, and watches for
// the policy key to appear when it is missing.
static DWORD WINAPI watchLoop(LPVOID unused)
{
    (void)unused;
    WatchedKey keys[2];
    memset(keys, 0, sizeof keys);
    keys[0].key = openToWatch(PRODUCT_KEY);
    openPolicyKey(&keys[1]);
    for (int i = 0; i < 2; i++) {
        keys[i].changed = CreateEventA(NULL, FALSE, FALSE, NULL);
        arm(&keys[i]);
    }
    for (;;) {
        HANDLE handles[2] = {keys[0].changed, keys[1].changed};
        DWORD which = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
        if (which == WAIT_OBJECT_0 + 1 && keys[1].depth > 0) {
            // Something changed above the policy key: it may exist now.
            openPolicyKey(&keys[1]);
        } else if (which != WAIT_OBJECT_0 && which != WAIT_OBJECT_0 + 1) {
            Sleep(1000); // should not happen; never spin
            continue;
        }
        WatchedKey *changed = &keys[which - WAIT_OBJECT_0];
        if (!arm(changed) && changed == &keys[1]) {
            // The policy key went away: watch from above it again.
            openPolicyKey(changed);
            arm(changed);
        }
        postChange();
    }
    return 0;
}

int startSettingsWatch(HWND window, UINT message)
{
    watchWindow = window;
    watchMessage = message;
    changePosted = 0;
    HANDLE thread = CreateThread(NULL, 0, watchLoop, NULL, 0, NULL);
    if (!thread)
        return -1;
    CloseHandle(thread);
    return 1;
}

void settingsChangeTaken()
{
    changePosted = 0;
}
