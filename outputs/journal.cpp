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
static unsigned long long rotateSize = JOURNAL_ROTATE_SIZE;
static int oldFiles = JOURNAL_OLD_FILES;
// After a rotation that failed, the size at which it is tried again, and
// whether that was said; 0 when the last one went well.
static unsigned long long retryRotationAt;
static int rotationFailureTold;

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
    retryRotationAt = 0;
    rotationFailureTold = 0;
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

void setJournalLimits(unsigned long long size, int files)
{
    rotateSize = size ? size : JOURNAL_ROTATE_SIZE;
    oldFiles = files < 1 ? 1 : files > JOURNAL_MOST_OLD_FILES ? JOURNAL_MOST_OLD_FILES : files;
}

// A rotation the system refused: the journal goes on in the same file, so
// that no record is lost, and the rotation is tried again a little later.
static void rotationFailed(DWORD error)
{
    unsigned long long step = rotateSize / 8 ? rotateSize / 8 : 1;
    retryRotationAt = journalSize + journalBuffer.size() + step;
    if (!openFile())
        return;
    if (rotationFailureTold)
        return;
    rotationFailureTold = 1;
    char reason[256];
    describeError(error, reason, sizeof reason);
    LogTimestamp stamp;
    takeLogTimestamp(&stamp);
    logEvent("%s    unable to rotate journal %s: %s; it grows past its size until it can be",
             stamp.text, journalPath, reason);
}

// The journal first moves aside (PATH.rotating), so that one another
// program holds open stays as it is with the older files untouched; then
// the oldest kept file goes (and any past the count, left by a larger one),
// PATH.N-1 to PATH.N and so on down, the journal to PATH.1, and a new
// journal begun.
static void rotateJournal()
{
    flushJournal();
    if (journalFile == INVALID_HANDLE_VALUE)
        return;
    CloseHandle(journalFile);
    journalFile = INVALID_HANDLE_VALUE;
    char from[MAX_PATH + 16], to[MAX_PATH + 16], aside[MAX_PATH + 16];
    snprintf(aside, sizeof aside, "%s.rotating", journalPath);
    // Never over another: a journal left aside by an end in mid-rotation
    // keeps its records, and the line says why this one is not rotated.
    if (!MoveFileExA(journalPath, aside, 0)) {
        rotationFailed(GetLastError());
        return;
    }
    for (int n = JOURNAL_MOST_OLD_FILES; n >= oldFiles; n--) {
        snprintf(to, sizeof to, "%s.%d", journalPath, n);
        DeleteFileA(to);
    }
    for (int n = oldFiles - 1; n >= 1; n--) {
        snprintf(from, sizeof from, "%s.%d", journalPath, n);
        snprintf(to, sizeof to, "%s.%d", journalPath, n + 1);
        MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING);
    }
    snprintf(to, sizeof to, "%s.1", journalPath);
    if (!MoveFileExA(aside, to, MOVEFILE_REPLACE_EXISTING)) {
        // Its records stay in the file aside, which the line names.
        DWORD error = GetLastError();
        char reason[256];
        describeError(error, reason, sizeof reason);
        LogTimestamp stamp;
        takeLogTimestamp(&stamp);
        logEvent("%s    unable to rotate journal %s: %s; its records are in %s", stamp.text,
                 journalPath, reason, aside);
    }
    retryRotationAt = 0;
    rotationFailureTold = 0;
    openFile();
}

void appendJournal(const std::string &record)
{
    if (journalFile == INVALID_HANDLE_VALUE)
        return;
    unsigned long long size = journalSize + journalBuffer.size();
    if (size > 0 && size + record.size() > rotateSize &&
        (!retryRotationAt || size >= retryRotationAt)) {
        rotateJournal();
        if (journalFile == INVALID_HANDLE_VALUE)
            return;
    }
    journalBuffer.append(record);
}
