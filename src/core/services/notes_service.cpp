/*
 * Reads and changes the stored note list, held as one record list under one key. A change takes a
 * copy of the whole list, edits it and hands it to writeAndTouch, which also stamps the change
 * tracker; the sync entry points replaceAllNotes and mergeDownloadedNotes write without that
 * stamp. QCoro tasks start running at once, so the edit is with the store before the first wait; a
 * co_await between readAll and the write would let another change in, which this one would then
 * overwrite. Elements that could not be decoded travel in the same list and block writing until
 * they are kept or moved out.
 */
#include "notes_service.h"

#include "note_history.h"
#include "platform/checked_save_file.h"
#include "record_list_codec.h"
#include "sync_payload.h"
#include "conflict_copies.h"
#include "tombstones.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

// What the user chose for the unreadable notes, kept with the store for this run.
struct UnreadableChoice
{
    // Starts false, so unreadable notes block writes until keepUnreadableNotes sets it.
    bool kept = false;
};

// Makes the choice on first use and hangs it on the store rather than on the service, so that
// several NotesService objects over one store share one answer.
UnreadableChoice &choiceOf(PreferencesStore &store)
{
    std::shared_ptr<void> &slot = store.attachment(QStringLiteral("unreadable:notes"));
    if (!slot)
        slot = std::make_shared<UnreadableChoice>();
    // The slot is untyped and the cast is unchecked: no other type may be attached under this key.
    return *std::static_pointer_cast<UnreadableChoice>(slot);
}

bool hasUnreadable(const QList<Note> &notes)
{
    return std::any_of(notes.begin(), notes.end(), [](const Note &n) { return n.isUnreadable(); });
}

// The note as it was last, for the version history, before a delete takes it.
void keepBeforeDelete(PreferencesStore &store, const Note &note)
{
    if (NoteHistory *history = NoteHistory::of(store))
        history->keep(note, NoteHistory::Reason::BeforeDelete);
}

} // namespace

// Each task is made in a statement of its own and then awaited: g++ 12 may destroy
// temporaries of a co_await expression (arguments, lambdas) twice.

NotesService::NotesService(PreferencesStore &store, Clock clock)
    : m_store(store), m_clock(clock), m_tracker(store, clock)
{
}

QList<Note> NotesService::readAll()
{
    return *RecordListCodec::read<Note>(m_store, kKey, "notes");
}

// Hands out the decoded list as shared and const: callers copy the notes they want and leave the
// list itself alone.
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
        // Unreadable elements are in the decoded list too, so each listing has to filter them out
        // itself.
        if (!n.isArchived && !n.deletedAt && !n.isUnreadable())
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
        // Deletion outranks archiving: a note with both marks is listed as deleted only.
        if (n.isArchived && !n.deletedAt && !n.isUnreadable())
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
    // The filter above let in only notes with deletedAt set, which is what makes the dereference
    // in the comparison valid. Being stable, the sort leaves notes deleted at the same instant in
    // stored order.
    std::stable_sort(result.begin(), result.end(),
                     [](const Note &a, const Note &b) { return *a.deletedAt > *b.deletedAt; });
    co_return result;
}

QCoro::Task<QList<Note>> NotesService::loadAllNotes()
{
    auto reading = readAllAsync();
    const auto all = co_await reading;
    // A backup made now would leave out notes the user has not decided about.
    checkWritable(*all);
    QList<Note> result;
    result.reserve(all->size());
    for (const Note &n : *all) {
        if (!n.isUnreadable())
            result.append(n);
    }
    co_return result;
}

QList<UnreadableNote> NotesService::unreadableNotes()
{
    QList<UnreadableNote> result;
    for (const Note &n : readAll()) {
        if (n.isUnreadable())
            result.append(*n.unreadable);
    }
    return result;
}

bool NotesService::unreadableNotesPending()
{
    // The flag is tested first, so once the choice is made the list is not read at all.
    return !choiceOf(m_store).kept && hasUnreadable(readAll());
}

void NotesService::keepUnreadableNotes()
{
    choiceOf(m_store).kept = true;
}

void NotesService::checkWritable(const QList<Note> &notes)
{
    // Looks at the list passed in, not at the stored one. A list from which the unreadable notes
    // were already taken passes without a choice, which is how moveUnreadableNotes gets its write
    // through.
    if (!choiceOf(m_store).kept && hasUnreadable(notes))
        throw UnreadableNotesPending();
}

// For lists that come from outside and hold no unreadable notes of their own. Throws before
// anything is inserted if the user has not chosen yet.
QList<Note> NotesService::withUnreadableOf(QList<Note> notes)
{
    const QList<Note> stored = readAll();
    checkWritable(stored);
    for (const Note &n : stored) {
        // Going through the stored order, each insertion counts the ones before it. With notes [A,
        // B], an unreadable X at position 1 gives [A, X, B]; at position 5 it is clamped to the
        // size, 2, and goes to the end.
        if (n.isUnreadable())
            notes.insert(std::min(n.unreadable->position, notes.size()), n);
    }
    return notes;
}

QString NotesService::recoveryFilePath() const
{
    const QFileInfo prefs(m_store.filePath());
    // The clock counts microseconds and Qt wants milliseconds, hence the division.
    const QString stamp = QDateTime::fromMSecsSinceEpoch(m_clock.nowMicros() / 1000).toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString stem = prefs.completeBaseName() + QStringLiteral(".unreadable-notes-") + stamp;
    QString path = prefs.dir().filePath(stem + QStringLiteral(".json"));
    // A second file within the same second gets "-2" before the extension, then "-3" and so on, so
    // an earlier recovery file is not overwritten.
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = prefs.dir().filePath(stem + QStringLiteral("-%1.json").arg(n));
    return path;
}

// Returns an empty path when there is nothing to move, and then writes nothing. There is no wait
// between reading the list and handing back the shortened one, so no other change can fall in
// between.
QCoro::Task<QString> NotesService::moveUnreadableNotes()
{
    QList<Note> notes = readAll();
    QStringList texts;
    for (const Note &n : std::as_const(notes)) {
        if (n.isUnreadable())
            texts.append(n.unreadable->text);
    }
    if (texts.isEmpty())
        co_return QString();
    // The notes leave the list only once their text is on disk elsewhere.
    const QString path = recoveryFilePath();
    // The stored texts are joined as they are, without parsing them: two elements a and b become
    // "[", "a,", "b", "]" on lines of their own.
    const QByteArray content = (QStringLiteral("[\n") + texts.join(QStringLiteral(",\n")) + QStringLiteral("\n]\n")).toUtf8();
    const QString error = CheckedSaveFile::writeWhole(path, content);
    // Leaving here keeps the stored list as it was; the exception reaches the caller through the
    // task.
    if (!error.isEmpty())
        throw std::runtime_error(QStringLiteral("%1 could not be written: %2").arg(QDir::toNativeSeparators(path), error).toStdString());
    notes.removeIf([](const Note &n) { return n.isUnreadable(); });
    auto task = writeAndTouch(std::move(notes));
    co_await task;
    co_return path;
}

QCoro::Task<void> NotesService::decodeStoredNotes()
{
    // The notes themselves are dropped. The wait is for the decoding, and a failure of it comes
    // out of this task.
    auto reading = readAllAsync();
    co_await reading;
}

// The common end of the local changes. The check comes before either write, so a refused list
// changes neither the notes nor the stamp.
QCoro::Task<void> NotesService::writeAndTouch(QList<Note> notes)
{
    checkWritable(notes);
    // Both changes are in memory before either write is awaited, so one write of
    // the file usually carries the notes and the stamp together.
    auto written = RecordListCodec::write(m_store, kKey, std::move(notes));
    auto touched = m_tracker.touch();
    co_await written;
    co_await touched;
}

// Not a coroutine itself: lookup and change are finished when it returns, so `change` may capture
// the caller's locals by reference. An id that matches nothing leaves the list as it is, but it
// still goes through writeAndTouch.
QCoro::Task<void> NotesService::changeFirst(const QString &id,
                                            const std::function<Note(const Note &)> &change)
{
    QList<Note> notes = readAll();
    // Unreadable elements are passed over whatever their id field holds, so that a change is not
    // applied to one.
    const auto it = std::find_if(notes.begin(), notes.end(), [&](const Note &n) { return !n.isUnreadable() && n.id == id; });
    if (it != notes.end())
        *it = change(*it);
    return writeAndTouch(std::move(notes));
}

// Removal runs first, so `change` does not see removed notes. Both callbacks are done when this
// returns, as in changeFirst.
QCoro::Task<void> NotesService::changeAll(const std::function<bool(const Note &)> &remove,
                                          const std::function<std::optional<Note>(const Note &)> &change)
{
    QList<Note> notes = readAll();
    notes.removeIf([&](const Note &n) { return !n.isUnreadable() && remove(n); });
    if (change) {
        for (Note &n : notes) {
            if (n.isUnreadable())
                continue;
            // An empty optional means the note stays as it is.
            if (auto changed = change(n))
                n = std::move(*changed);
        }
    }
    return writeAndTouch(std::move(notes));
}

QCoro::Task<void> NotesService::upsertNote(Note note)
{
    auto task = upsertNotes(QList<Note>{std::move(note)});
    co_await task;
}

QCoro::Task<void> NotesService::upsertNotes(QList<Note> changed)
{
    QList<Note> notes = readAll();
    QList<Note> inserted;
    for (Note &note : changed) {
        const auto it = std::find_if(notes.begin(), notes.end(),
                                     [&](const Note &n) { return !n.isUnreadable() && n.id == note.id; });
        if (it != notes.end()) {
            // The history needs the old and the new note together, so this has to come before the
            // move that overwrites the old one.
            if (NoteHistory *history = NoteHistory::of(m_store))
                history->noteReplaced(*it, note);
            *it = std::move(note);
        } else {
            inserted.append(std::move(note));
        }
    }
    // With [A, B] stored, the changes C, A', D give [C, D, A', B]: A is replaced in its place, and
    // the new ones lead in the order given.
    notes = inserted + notes;
    auto task = writeAndTouch(std::move(notes));
    co_await task;
}

QCoro::Task<void> NotesService::softDeleteNote(QString id)
{
    const DateTime now = m_clock.nowLocal();
    auto task = changeFirst(id, [&](const Note &n) {
        keepBeforeDelete(m_store, n);
        // The archive mark is cleared along with the deletion, so the note does not carry both
        // states.
        return n.copyWith({.isArchived = false, .deletedAt = now});
    });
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
    // A restore is a change of its own: stamped now, so that the older deletion still in
    // the backup does not win it back at the next run.
    const DateTime now = m_clock.nowLocal();
    auto task = changeFirst(id, [&](const Note &n) {
        Note restored = n.copyWith({.isArchived = false, .clearDeletedAt = true});
        restored.setLastEdited(now);
        return restored;
    });
    co_await task;
}

QCoro::Task<void> NotesService::togglePin(QString id, bool isPinned)
{
    auto task = changeFirst(id, [&](const Note &n) { return n.copyWith({.isPinned = isPinned}); });
    co_await task;
}

// Used by the single, bulk and expiry deletions. Unlike softDeleteNote it takes the note off the
// list, leaving a tombstone with its id and the time of removal.
QCoro::Task<void> NotesService::removeForGood(const std::function<bool(const Note &)> &remove)
{
    QList<Note> notes = readAll();
    // Checked here as well as in writeAndTouch, whose check would come only after the history and
    // the tombstones had been written.
    checkWritable(notes);
    const DateTime now = m_clock.nowUtc();
    QList<Tombstone> gone;
    notes.removeIf([&](const Note &n) {
        if (n.isUnreadable() || !remove(n))
            return false;
        // The history copy has to be made inside the predicate, while the note still exists.
        keepBeforeDelete(m_store, n);
        gone.append({n.id, now});
        return true;
    });
    // The tombstones go with the removal, in memory before the first wait, so one write
    // usually carries both; only a removal writes them.
    std::optional<QCoro::Task<void>> marked;
    if (!gone.isEmpty())
        marked.emplace(Tombstones::write(m_store, Tombstones::merged(Tombstones::read(m_store), gone, now.instantMicros())));
    auto written = writeAndTouch(std::move(notes));
    if (marked)
        co_await *marked;
    co_await written;
}

QCoro::Task<void> NotesService::permanentlyDeleteNote(QString id)
{
    auto task = removeForGood([&](const Note &n) { return n.id == id; });
    co_await task;
}

QCoro::Task<void> NotesService::emptyRecentlyDeleted()
{
    auto task = removeForGood([](const Note &n) { return n.deletedAt.has_value(); });
    co_await task;
}

QCoro::Task<void> NotesService::purgeExpiredDeletedNotes()
{
    // Elapsed time, instants compared: daylight-saving changes do not move the cutoff.
    const qint64 cutoff = m_clock.nowMicros() - kPurgeAgeMicros;
    // The comparison is strict: a note deleted exactly 30 days (30 * 86400 = 2592000 seconds) ago
    // stays until a later run.
    auto task = removeForGood([&](const Note &n) { return n.deletedAt && n.deletedAt->instantMicros() < cutoff; });
    co_await task;
}

QList<Tombstone> NotesService::tombstones() const
{
    return Tombstones::read(m_store);
}

QCoro::Task<void> NotesService::removeFolderFromNotes(QString folderId)
{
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
    // The notes the downloaded list could not hold stay where they are.
    auto task = RecordListCodec::write(m_store, kKey, withUnreadableOf(std::move(notes)));
    co_await task;
}

// A three-way merge by id: `readByRun` is the common base, `current` the local side and
// `downloaded` the other. Tombstones are applied to the merged list afterwards, and conflict
// copies are added last.
QCoro::Task<int> NotesService::mergeDownloadedNotes(QList<Note> downloaded, QList<Note> readByRun,
                                                   QList<Tombstone> deletedNotes)
{
    QList<Note> current = readAll();
    checkWritable(current);
    current.removeIf([](const Note &n) { return n.isUnreadable(); });
    const qint64 now = m_clock.nowMicros();
    const QList<Tombstone> tombstones = Tombstones::merged(Tombstones::read(m_store), deletedNotes, now);

    // The pointers lead into readByRun, which must not be changed while this map is in use;
    // as_const keeps the loop from detaching the list.
    QHash<QString, const Note *> base;
    base.reserve(readByRun.size());
    for (const Note &n : std::as_const(readByRun))
        base.insert(n.id, &n);
    QHash<QString, qsizetype> at;
    at.reserve(current.size());
    for (qsizetype i = 0; i < current.size(); ++i)
        at.insert(current.at(i).id, i);

    // The run merged the notes as it read them. A note changed here since then keeps
    // that change; where the run brought a change of it too, the later wins and the other
    // is kept as a conflict copy.
    QList<Note> result;
    result.reserve(std::max(current.size(), downloaded.size()));
    QSet<QString> placed;
    QList<Note> losers;
    for (Note &d : downloaded) {
        const auto here = at.constFind(d.id);
        if (here == at.constEnd()) {
            // New, or removed for good here during the run: its tombstone decides below.
            result.append(std::move(d));
            continue;
        }
        const Note &mine = current.at(*here);
        const Note *was = base.value(d.id);
        placed.insert(d.id);
        // Without a base version there is no sign of a local change, so the downloaded note is
        // taken; with the default empty readByRun this holds for each note found on both sides.
        if (!was || mine.sameStoredForm(*was)) {
            result.append(std::move(d)); // unchanged here: the run's version stands
            continue;
        }
        // Example: the base was v1 and the note here is now v2. A download still at v1, or also at
        // v2, ends here; a v3 with different content goes on as a conflict.
        if (d.sameStoredForm(*was) || d.sameStoredForm(mine) || d.sameContent(mine)) {
            result.append(mine); // only changed here
            continue;
        }
        // Local wins unless the download changed later. The loser is a reference to one of the
        // two, so neither may be moved from below.
        const bool theirsWins = d.changedLaterThan(mine);
        const Note &loser = theirsWins ? mine : d;
        losers.append(loser);
        if (NoteHistory *history = NoteHistory::of(m_store))
            history->keep(loser, NoteHistory::Reason::Conflict);
        result.append(theirsWins ? d : mine);
    }
    // Notes made here during the run go first, as new notes do.
    QList<Note> made;
    // This takes in each local note the download lacks, not only new ones. Those deleted elsewhere
    // are dropped by the tombstones next.
    for (const Note &n : std::as_const(current))
        if (!placed.contains(n.id))
            made.append(n);
    if (!made.isEmpty())
        result = made + result;

    const QHash<QString, qint64> removed = Tombstones::byId(tombstones);
    if (!removed.isEmpty())
        result.removeIf([&](const Note &n) {
            // A tombstone alone does not remove a note: its time is weighed against the note, so
            // one changed after the deletion can survive.
            const auto it = removed.constFind(n.id);
            return it != removed.constEnd() && tombstoneRemoves(*it, n);
        });

    int copies = 0;
    if (!losers.isEmpty()) {
        QSet<QString> used;
        for (const Note &n : std::as_const(result))
            used.insert(n.id);
        // Ids of removed notes count as taken too, so that a copy is not given an id that has a
        // tombstone.
        for (const Tombstone &t : tombstones)
            used.insert(t.id);
        const DateTime stamp = m_clock.nowLocal();
        for (const Note &loser : std::as_const(losers)) {
            // A deleted loser gets no copy in the list, though the history above has it. The check
            // runs against the growing result, so copies made earlier in this loop count as well.
            if (loser.isDeleted() || ConflictCopies::alreadyKept(loser, result))
                continue;
            result.prepend(ConflictCopies::make(loser, used, stamp));
            ++copies;
        }
    }

    // Both writes are begun before the first wait. withUnreadableOf reads the stored list again,
    // which is still the one read at the top because nothing has been awaited since.
    auto marked = Tombstones::write(m_store, tombstones);
    auto task = RecordListCodec::write(m_store, kKey, withUnreadableOf(std::move(result)));
    co_await marked;
    co_await task;
    co_return copies;
}
