/*
 * Treats the stored notes as one list that is read whole, filtered or changed, and written back
 * whole. The loads decode through readAllAsync() and copy out the notes they want. Changes read
 * synchronously, so nothing suspends between reading the list and handing the new one to the
 * codec; an await placed there would let another change slip in and be overwritten. User changes
 * end in writeAndTouch(), while the sync operations write without a stamp.
 */
#include "notes_service.h"

#include "record_list_codec.h"
#include "sync_payload.h"

#include <algorithm>

// Each task is made in a statement of its own and then awaited: g++ 12 may destroy
// temporaries of a co_await expression (arguments, lambdas) twice.

NotesService::NotesService(PreferencesStore &store, Clock clock)
    : m_store(store), m_clock(clock), m_tracker(store, clock)
{
}

QList<Note> NotesService::readAll()
{
    // Copies the list, so callers edit their own notes and not the list behind the codec's
    // pointer.
    return *RecordListCodec::read<Note>(m_store, kKey, "notes");
}

QCoro::Task<std::shared_ptr<const QList<Note>>> NotesService::readAllAsync()
{
    auto reading = RecordListCodec::readAsync<Note>(m_store, kKey, "notes");
    co_return co_await reading;
}

QCoro::Task<QList<Note>> NotesService::loadNotes()
{
    auto reading = readAllAsync();
    const auto all = co_await reading;
    QList<Note> result;
    result.reserve(all->size());
    for (const Note &n : *all) {
        // deletedAt outranks isArchived in the three filtered loads: a note with both set shows up
        // only among the deleted ones, so each note belongs to exactly one list.
        if (!n.isArchived && !n.deletedAt)
            result.append(n);
    }
    co_return result;
}

QCoro::Task<QList<Note>> NotesService::loadArchivedNotes()
{
    auto reading = readAllAsync();
    const auto all = co_await reading;
    QList<Note> result;
    for (const Note &n : *all) {
        if (n.isArchived && !n.deletedAt)
            result.append(n);
    }
    co_return result;
}

QCoro::Task<QList<Note>> NotesService::loadDeletedNotes()
{
    auto reading = readAllAsync();
    const auto all = co_await reading;
    QList<Note> result;
    for (const Note &n : *all) {
        if (n.deletedAt)
            result.append(n);
    }
    // The filter above guarantees that deletedAt is set, so both dereferences are valid. The
    // stable sort keeps notes deleted at the same moment in stored order.
    std::stable_sort(result.begin(), result.end(),
                     [](const Note &a, const Note &b) { return *a.deletedAt > *b.deletedAt; });
    co_return result;
}

QCoro::Task<QList<Note>> NotesService::loadAllNotes()
{
    auto reading = readAllAsync();
    const auto all = co_await reading;
    co_return *all;
}

QCoro::Task<void> NotesService::decodeStoredNotes()
{
    // The result is dropped, but malformed text still fails this task with FormatError.
    auto reading = readAllAsync();
    co_await reading;
}

QCoro::Task<void> NotesService::writeAndTouch(QList<Note> notes)
{
    // Both changes are in memory before either write is awaited, so one write of
    // the file usually carries the notes and the stamp together.
    auto written = RecordListCodec::write(m_store, kKey, std::move(notes));
    auto touched = m_tracker.touch();
    co_await written;
    co_await touched;
}

// A plain function, not a coroutine: id and change are used up before it returns, so callers may
// pass a temporary lambda that captures their locals by reference. Turned into a coroutine that
// waits before using them, it could be left with dangling references. An unknown id changes
// nothing, but the list is still written and stamped.
QCoro::Task<void> NotesService::changeFirst(const QString &id,
                                            const std::function<Note(const Note &)> &change)
{
    QList<Note> notes = readAll();
    const auto it = std::find_if(notes.begin(), notes.end(), [&](const Note &n) { return n.id == id; });
    if (it != notes.end())
        *it = change(*it);
    return writeAndTouch(std::move(notes));
}

// Also a plain function, for the same reason as changeFirst(). Removal comes first, so change sees
// only the notes that stay; it returns nullopt to leave a note as it is, and an empty change skips
// the second pass.
QCoro::Task<void> NotesService::changeAll(const std::function<bool(const Note &)> &remove,
                                          const std::function<std::optional<Note>(const Note &)> &change)
{
    QList<Note> notes = readAll();
    notes.removeIf(remove);
    if (change) {
        for (Note &n : notes) {
            if (auto changed = change(n))
                n = std::move(*changed);
        }
    }
    return writeAndTouch(std::move(notes));
}

QCoro::Task<void> NotesService::upsertNote(Note note)
{
    QList<Note> notes = readAll();
    const auto it = std::find_if(notes.begin(), notes.end(), [&](const Note &n) { return n.id == note.id; });
    // A known note is replaced in place and keeps its position; a new one goes to the front,
    // unlike folders, which are appended.
    if (it != notes.end())
        *it = std::move(note);
    else
        notes.prepend(std::move(note));
    auto task = writeAndTouch(std::move(notes));
    co_await task;
}

QCoro::Task<void> NotesService::softDeleteNote(QString id)
{
    const DateTime now = m_clock.nowLocal();
    // The archive flag is dropped with the deletion.
    auto task = changeFirst(id, [&](const Note &n) { return n.copyWith({.isArchived = false, .deletedAt = now}); });
    co_await task;
}

QCoro::Task<void> NotesService::archiveNote(QString id)
{
    auto task = changeFirst(id, [](const Note &n) { return n.copyWith({.isArchived = true}); });
    co_await task;
}

QCoro::Task<void> NotesService::unarchiveNote(QString id)
{
    auto task = changeFirst(id, [](const Note &n) { return n.copyWith({.isArchived = false}); });
    co_await task;
}

QCoro::Task<void> NotesService::restoreNote(QString id)
{
    // With both states cleared the note is back in loadNotes(), even if it was archived before it
    // was deleted.
    auto task = changeFirst(id, [](const Note &n) { return n.copyWith({.isArchived = false, .clearDeletedAt = true}); });
    co_await task;
}

QCoro::Task<void> NotesService::togglePin(QString id, bool isPinned)
{
    auto task = changeFirst(id, [&](const Note &n) { return n.copyWith({.isPinned = isPinned}); });
    co_await task;
}

QCoro::Task<void> NotesService::permanentlyDeleteNote(QString id)
{
    // Removes every note with this id, whereas changeFirst() alters only the first match.
    auto task = changeAll([&](const Note &n) { return n.id == id; });
    co_await task;
}

QCoro::Task<void> NotesService::emptyRecentlyDeleted()
{
    auto task = changeAll([](const Note &n) { return n.deletedAt.has_value(); });
    co_await task;
}

QCoro::Task<void> NotesService::purgeExpiredDeletedNotes()
{
    // Elapsed time, instants compared: daylight-saving changes do not move the cutoff.
    const qint64 cutoff = m_clock.nowMicros() - kPurgeAgeMicros;
    // The comparison is strict: a note deleted exactly 30 days ago equals the cutoff and stays,
    // one deleted a microsecond earlier goes. Notes without a deletion date are never removed
    // here.
    auto task = changeAll([&](const Note &n) { return n.deletedAt && n.deletedAt->instantMicros() < cutoff; });
    co_await task;
}

QCoro::Task<void> NotesService::removeFolderFromNotes(QString folderId)
{
    // The first function keeps every note; the second changes only those in this folder. The notes
    // themselves survive the loss of their folder.
    auto task = changeAll([](const Note &) { return false; },
                     [&](const Note &n) -> std::optional<Note> {
                         if (n.folderId && *n.folderId == folderId)
                             return n.copyWith({.clearFolderId = true});
                         return std::nullopt;
                     });
    co_await task;
}

QCoro::Task<void> NotesService::replaceAllNotes(QList<Note> notes)
{
    auto task = RecordListCodec::write(m_store, kKey, std::move(notes));
    co_await task;
}

QCoro::Task<void> NotesService::mergeDownloadedNotes(QList<Note> downloaded)
{
    // The local side is read now, not when the download began, so edits made in the meantime take
    // part in the merge.
    SyncPayload local{readAll(), {}, {}};
    SyncPayload remote{std::move(downloaded), {}, {}};
    auto task = RecordListCodec::write(m_store, kKey, mergePayloads(local, remote, m_clock).notes);
    co_await task;
}
