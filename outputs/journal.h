// The journal: every event appended to a file as one JSON Lines record,
// rotated at a size limit with a few old files kept. Used by the outputs'
// writer thread only.
#ifndef LW_JOURNAL_H
#define LW_JOURNAL_H

#include <string>

// Until setJournalLimits says otherwise: 10 MB a file, PATH.1 (the newest)
// to PATH.5 kept.
#define JOURNAL_ROTATE_SIZE (10 * 1024 * 1024)
#define JOURNAL_OLD_FILES 5
// Rotated files past the count kept are deleted up to this number, so that
// a smaller count leaves exactly that many.
#define JOURNAL_MOST_OLD_FILES 99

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
// The size at which the journal is rotated and the rotated files kept
// (1 to JOURNAL_MOST_OLD_FILES); from the next record on. A journal that
// cannot be rotated (another program holds it without letting it be
// renamed) keeps every record in the file it has, says so once, and is
// rotated when it can be.
void setJournalLimits(unsigned long long rotateSize, int oldFiles);

#endif
