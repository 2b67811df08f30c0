// The journal: every event appended to a file as one JSON Lines record,
// rotated at a size limit with a few old files kept. Used by the outputs'
// writer thread only.
#ifndef LW_JOURNAL_H
#define LW_JOURNAL_H

#include <string>

#define JOURNAL_ROTATE_SIZE (10 * 1024 * 1024)
#define JOURNAL_OLD_FILES 5 // PATH.1 (the newest) to PATH.5

// Opens the journal at path (making its folder), closing the one before.
// An empty path turns the journal off. A failure is reported in one event
// line and leaves the journal off until the next openJournal.
void openJournal(const char *path);
void closeJournal();
// Whether records are being taken.
int journalWriting();
// Why the journal is off after a failure; empty when it has not failed.
const char *journalFailure();
// Adds a record (with its line feed); records wait in memory until
// flushJournal, except that a record that would take the file past the
// limit rotates the files first.
void appendJournal(const std::string &record);
void flushJournal();

#endif
