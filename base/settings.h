// Persistent settings: the registry keys and values of the program, the
// helpers that reach them and the settings held in memory.
#ifndef LW_SETTINGS_H
#define LW_SETTINGS_H

#include <atomic>
#include <windows.h>
#include <winsock2.h>

#include "base/errors.h"

#define PRODUCT_KEY "SOFTWARE\\Quillmere, Inc.\\Lurewatch 1.0"
#define MAKER_KEY "SOFTWARE\\Quillmere, Inc."
#define RUN_KEY "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run"
#define RUN_VALUE_NAME "QMRLW" // under RUN_KEY: the start at log-on

// The boxes' words for a key below HKEY_LOCAL_MACHINE that could not be
// reached; where the program has always given its own reason, that reason
// is ACCESS_DENIED_TEXT, whatever the system said.
#define CANT_OPEN_KEY "Can't open registry key: HKEY_LOCAL_MACHINE\\%s: %s"
#define CANT_CREATE_KEY "Can't create registry key: HKEY_LOCAL_MACHINE\\%s: %s"
#define CANT_WRITE_KEY "Can't write to registry key: HKEY_LOCAL_MACHINE\\%s: %s"
#define CANT_DELETE_KEY "Can't delete registry key: HKEY_LOCAL_MACHINE\\%s: %s"
#define ACCESS_DENIED_TEXT "Access Denied"
#define UNINSTALL_KEY "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Lurewatch 1.0"
// Where Group Policy puts the values a site fixes: only administrators can
// change it, and a value there overrides the same one under PRODUCT_KEY.
#define POLICY_KEY "SOFTWARE\\Policies\\Quillmere, Inc.\\Lurewatch 1.0"

enum { KEY_ACCESS_READ = 1, KEY_ACCESS_WRITE = 2, KEY_ACCESS_CREATE = 4 };

#define INSTALL_PATH_SIZE 275

extern std::atomic<int> quiet; // nonzero: Fake Replies off
// Which servers the decoys' replies imitate; each connection takes the one
// in force when it is accepted.
#define PERSONA_CLASSIC 0
#define PERSONA_WINDOWS 1
#define PERSONA_VALUE "Persona"
extern std::atomic<int> persona;
// The name the records give as their sensor; missing or empty: the computer's.
#define SENSOR_NAME_VALUE "SensorName"
extern int runAtStartup;
extern char installPath[INSTALL_PATH_SIZE];
extern HINSTANCE appInstance; // the program's module, for its resources

// Path texts follow flags; the list ends with a null pointer.
HKEY openKeyPath(HKEY root, int flags, ...);
char *readStringValue(HKEY key, const char *valueName); // caller frees
DWORD readDwordValue(HKEY key, const char *valueName);
int writeDwordValue(HKEY key, const char *valueName, DWORD value);
int writeTextValue(HKEY key, const char *valueName, const char *data, DWORD type);
int writeStringValue(HKEY key, const char *valueName, const char *text);

// The persona a Persona value names: "windows" in any case is the Windows
// Server one; missing (null), empty, "classic" or anything else is classic.
int parsePersona(const char *text);
// The value stored for a persona, and the word the outputs say for it.
const char *personaName(int which);

// The computer's name as the network knows it (the system's name where
// Windows Sockets cannot tell), always terminated; empty when neither can.
void localComputerName(char *out, int size);
// The settings as in force: a value under POLICY_KEY of the type expected,
// else the one under PRODUCT_KEY. Either key may be missing (null).
struct SettingsView {
    HKEY policy;
    HKEY product;
};
// Opens both keys to read; 0 when PRODUCT_KEY cannot be opened.
int openSettingsView(SettingsView *view);
void closeSettingsView(SettingsView *view);
// A text value, or null when neither key has one; the caller frees it.
// *fixed, where given, says whether the policy set it.
char *settingString(const SettingsView *view, const char *name, int *fixed);
// A number value, 0 when neither key has one (*found, where given, says
// whether one did).
DWORD settingDword(const SettingsView *view, const char *name, int *found, int *fixed);
// Whether the policy sets the value (a REG_DWORD where number, else a
// text); the commands that would change it refuse to.
int settingFixed(const char *name, int number);
// The same for a policy key already open (null: no policy), for a reader
// that asks about several values.
int policyFixes(HKEY policy, const char *name, int number);

// PRODUCT_KEY opened to read and change its values and nothing more: what
// the installer lets the users at the desktop do with it, so that a copy
// running without administrator rights keeps the settings changed in it.
// Null on failure, with the reason as the last error.
HKEY openSettingsKey();

#endif
