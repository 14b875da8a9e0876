#pragma once

#include "data_change_tracker.h"
#include "models/note.h"
#include "services/tombstones.h"

#include <QList>

#include <functional>
#include <memory>
#include <stdexcept>

class PreferencesStore;

// A change of the notes list refused because some stored notes could not be read and
// the user has not said yet whether to keep them in the file or move them out.
class UnreadableNotesPending : public std::runtime_error
{
public:
    UnreadableNotesPending()
        : std::runtime_error("Some notes could not be read, and nothing is saved or backed up until you choose on the home "
                             "screen what to do with them.")
    {
    }
};

// The note collection, kept whole as JSON text under "notes". Every operation reads
// the collection, and a changing one writes it back whole and stamps the tracker.
//
// A changing operation does its read-modify-write in memory before it first waits,
// so operations (of this and of FoldersService, on any screen) are applied one at a
// time in call order; the returned task completes when the write is on disk and
// fails when it failed. Malformed stored text fails every operation with
// FormatError before anything is written.
class NotesService
{
public:
    static inline const QString kKey = QStringLiteral("notes");

    NotesService(PreferencesStore &store, Clock clock);

    QCoro::Task<QList<Note>> loadNotes();         // active, stored order
    QCoro::Task<QList<Note>> loadArchivedNotes(); // archived and not deleted, stored order
    QCoro::Task<QList<Note>> loadDeletedNotes();  // deleted, most recently deleted first
    QCoro::Task<QList<Note>> loadAllNotes();      // everything, stored order
    // Decodes the stored notes on a worker if that is not done yet: the loads and
    // changes after it start from memory.
    QCoro::Task<void> decodeStoredNotes();

    // Stored elements that could not be read as notes, in stored order (after the
    // notes were decoded). They are never listed; every write keeps them as their text,
    // but only once the user chose to keep them: until then (pending) every changing
    // operation and loadAllNotes fail with UnreadableNotesPending and nothing is written.
    QList<UnreadableNote> unreadableNotes();
    bool unreadableNotesPending();
    // From now on (this run) writes keep the unreadable notes as they are stored.
    void keepUnreadableNotes();
    // Writes the unreadable notes' texts to a new file beside the preferences file (a
    // JSON array), then drops them from the list. Returns that file's path. Fails
    // with a runtime_error, changing nothing, when the file cannot be written.
    QCoro::Task<QString> moveUnreadableNotes();
    // Where moveUnreadableNotes would write now.
    QString recoveryFilePath() const;

    QCoro::Task<void> upsertNote(Note note);
    // Several notes in one change (one write): each replaces the first note with its id
    // in place, or is inserted at the front, keeping the given order there.
    QCoro::Task<void> upsertNotes(QList<Note> notes);
    QCoro::Task<void> softDeleteNote(QString id);
    QCoro::Task<void> archiveNote(QString id);
    QCoro::Task<void> unarchiveNote(QString id);
    QCoro::Task<void> restoreNote(QString id);
    QCoro::Task<void> togglePin(QString id, bool isPinned);
    QCoro::Task<void> permanentlyDeleteNote(QString id);
    QCoro::Task<void> emptyRecentlyDeleted();
    QCoro::Task<void> purgeExpiredDeletedNotes();
    QCoro::Task<void> removeFolderFromNotes(QString folderId);
    // Sync only: writes the list as given and leaves the tracker alone.
    QCoro::Task<void> replaceAllNotes(QList<Note> notes);
    // Sync only: brings a downloaded (merged) collection into the notes stored now and
    // leaves the tracker alone. `readByRun` is what the run read before it merged: a note
    // changed here since keeps that change, and one the download changed too keeps both
    // versions (the later under its id, the other as a conflict copy). Notes the
    // tombstones removed after their last change go; the tombstones are stored. Applied
    // in memory before it first waits, like every change. Answers the copies made.
    QCoro::Task<int> mergeDownloadedNotes(QList<Note> downloaded, QList<Note> readByRun = {},
                                          QList<Tombstone> deletedNotes = {});
    // Notes removed for good here or learnt of from the backup, kept 90 days.
    QList<Tombstone> tombstones() const;

    // 30 days of elapsed time.
    static constexpr qint64 kPurgeAgeMicros = 2592000LL * 1000000LL;

private:
    QList<Note> readAll();
    // Decodes a collection not read yet on a worker thread.
    QCoro::Task<std::shared_ptr<const QList<Note>>> readAllAsync();
    QCoro::Task<void> changeFirst(const QString &id, const std::function<Note(const Note &)> &change);
    QCoro::Task<void> changeAll(const std::function<bool(const Note &)> &remove,
                                const std::function<std::optional<Note>(const Note &)> &change = {});
    QCoro::Task<void> writeAndTouch(QList<Note> notes);
    // Removes the matching notes and records a tombstone for each.
    QCoro::Task<void> removeForGood(const std::function<bool(const Note &)> &remove);
    // Throws UnreadableNotesPending when the list holds unreadable notes not kept yet.
    void checkWritable(const QList<Note> &notes);
    // The list given, with the unreadable notes of the stored one put back at their places.
    QList<Note> withUnreadableOf(QList<Note> notes);

    PreferencesStore &m_store;
    Clock m_clock;
    DataChangeTracker m_tracker;
};
