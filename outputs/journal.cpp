// Appends records to the journal file and rotates it at its size limit.

#include "outputs/journal.h"
#include "base/errors.h"
#include "base/events.h"

#include <stdio.h>
#include <string.h>
#include <windows.h>

static HANDLE journalFile = INVALID_HANDLE_VALUE;
static char journalPath[MAX_PATH + 1];
static unsigned long long journalSize; // bytes in the file, not counting the buffer
static std::string journalBuffer;
static char failure[256]; // the last failure's reason, until the journal is opened again

// One line for the first failure; the journal then stays off, so that a
// full disk is reported once rather than at every event.
static void journalFailed(const char *path, DWORD error)
{
    describeError(error, failure, sizeof failure);
    if (journalFile != INVALID_HANDLE_VALUE)
        CloseHandle(journalFile);
    journalFile = INVALID_HANDLE_VALUE;
    journalBuffer.clear();
    LogTimestamp stamp;
    takeLogTimestamp(&stamp);
    logEvent("%s    unable to write journal %s: %s", stamp.text, path, failure);
}

// Every folder on the way to the file; those that exist already are fine,
// and a folder that cannot be made shows up as the file's failure.
static void makeFolders(const char *path)
{
    char folder[MAX_PATH + 1];
    size_t length = strlen(path);
    if (length > MAX_PATH)
        return;
    for (size_t i = 1; i < length; i++) {
        if (path[i] != '\\' && path[i] != '/')
            continue;
        if (path[i - 1] == ':' || path[i - 1] == '\\' || path[i - 1] == '/')
            continue; // a drive's root, or the server part of a share
        memcpy(folder, path, i);
        folder[i] = 0;
        CreateDirectoryA(folder, NULL);
    }
}

// Opens (or makes) the journal at its path for appending; 0 after the line
// that says why it could not.
static int openFile()
{
    // Only the right to write, which the installer lets the users have on
    // the files of the default folder: asking for more (GENERIC_WRITE also
    // asks to write attributes) would fail on a journal an elevated copy
    // began. The writes go to the end, where the pointer is put below.
    journalFile = CreateFileA(journalPath, FILE_WRITE_DATA | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (journalFile == INVALID_HANDLE_VALUE) {
        journalFailed(journalPath, GetLastError());
        return 0;
    }
    LARGE_INTEGER size;
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    if (!SetFilePointerEx(journalFile, zero, &size, FILE_END)) {
        journalFailed(journalPath, GetLastError());
        return 0;
    }
    journalSize = (unsigned long long)size.QuadPart;
    return 1;
}

void openJournal(const char *path)
{
    closeJournal();
    journalPath[0] = 0;
    failure[0] = 0;
    if (!path || !path[0])
        return;
    if (strlen(path) >= MAX_PATH) {
        journalFailed(path, ERROR_FILENAME_EXCED_RANGE);
        return;
    }
    strcpy(journalPath, path);
    makeFolders(journalPath);
    openFile();
}

void closeJournal()
{
    flushJournal();
    if (journalFile != INVALID_HANDLE_VALUE)
        CloseHandle(journalFile);
    journalFile = INVALID_HANDLE_VALUE;
    journalBuffer.clear();
}

int journalWriting()
{
    return journalFile != INVALID_HANDLE_VALUE;
}

const char *journalFailure()
{
    return failure;
}

void flushJournal()
{
    if (journalFile == INVALID_HANDLE_VALUE || journalBuffer.empty())
        return;
    const char *data = journalBuffer.data();
    size_t left = journalBuffer.size();
    while (left > 0) {
        DWORD written = 0;
        DWORD chunk = left > 0x100000 ? 0x100000 : (DWORD)left;
        if (!WriteFile(journalFile, data, chunk, &written, NULL) || written == 0) {
            DWORD error = GetLastError();
            journalFailed(journalPath, error ? error : ERROR_WRITE_FAULT);
            return;
        }
        data += written;
        left -= written;
        journalSize += written;
    }
    journalBuffer.clear();
}

// PATH.4 to PATH.5 and so on down, then the journal itself to PATH.1, and a
// new journal begun.
static void rotateJournal()
{
    flushJournal();
    if (journalFile == INVALID_HANDLE_VALUE)
        return;
    CloseHandle(journalFile);
    journalFile = INVALID_HANDLE_VALUE;
    char from[MAX_PATH + 16], to[MAX_PATH + 16];
    snprintf(to, sizeof to, "%s.%d", journalPath, JOURNAL_OLD_FILES);
    DeleteFileA(to);
    for (int n = JOURNAL_OLD_FILES - 1; n >= 1; n--) {
        snprintf(from, sizeof from, "%s.%d", journalPath, n);
        snprintf(to, sizeof to, "%s.%d", journalPath, n + 1);
        MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING);
    }
    snprintf(to, sizeof to, "%s.1", journalPath);
    if (!MoveFileExA(journalPath, to, MOVEFILE_REPLACE_EXISTING)) {
        journalFailed(journalPath, GetLastError());
        return;
    }
    openFile();
}

void appendJournal(const std::string &record)
{
    if (journalFile == INVALID_HANDLE_VALUE)
        return;
    unsigned long long size = journalSize + journalBuffer.size();
    if (size > 0 && size + record.size() > JOURNAL_ROTATE_SIZE) {
        rotateJournal();
        if (journalFile == INVALID_HANDLE_VALUE)
            return;
    }
    journalBuffer.append(record);
}
