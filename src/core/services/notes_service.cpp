#include "notes_service.h"

#include "platform/checked_save_file.h"
#include "record_list_codec.h"
#include "sync_payload.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

// What the user chose for the unreadable notes, kept with the store for this run.
struct UnreadableChoice
{
    bool kept = false;
};

UnreadableChoice &choiceOf(PreferencesStore &store)
{
    std::shared_ptr<void> &slot = store.attachment(QStringLiteral("unreadable:notes"));
    if (!slot)
        slot = std::make_shared<UnreadableChoice>();
    return *std::static_pointer_cast<UnreadableChoice>(slot);
}

bool hasUnreadable(const QList<Note> &notes)
{
    return std::any_of(notes.begin(), notes.end(), [](const Note &n) { return n.isUnreadable(); });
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
    return !choiceOf(m_store).kept && hasUnreadable(readAll());
}

void NotesService::keepUnreadableNotes()
{
    choiceOf(m_store).kept = true;
}

void NotesService::checkWritable(const QList<Note> &notes)
{
    if (!choiceOf(m_store).kept && hasUnreadable(notes))
        throw UnreadableNotesPending();
}

QList<Note> NotesService::withUnreadableOf(QList<Note> notes)
{
    const QList<Note> stored = readAll();
    checkWritable(stored);
    for (const Note &n : stored) {
        if (n.isUnreadable())
            notes.insert(std::min(n.unreadable->position, notes.size()), n);
    }
    return notes;
}

QString NotesService::recoveryFilePath() const
{
    const QFileInfo prefs(m_store.filePath());
    const QString stamp = QDateTime::fromMSecsSinceEpoch(m_clock.nowMicros() / 1000).toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString stem = prefs.completeBaseName() + QStringLiteral(".unreadable-notes-") + stamp;
    QString path = prefs.dir().filePath(stem + QStringLiteral(".json"));
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = prefs.dir().filePath(stem + QStringLiteral("-%1.json").arg(n));
    return path;
}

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
    const QByteArray content = (QStringLiteral("[\n") + texts.join(QStringLiteral(",\n")) + QStringLiteral("\n]\n")).toUtf8();
    const QString error = CheckedSaveFile::writeWhole(path, content);
    if (!error.isEmpty())
        throw std::runtime_error(QStringLiteral("%1 could not be written: %2").arg(QDir::toNativeSeparators(path), error).toStdString());
    notes.removeIf([](const Note &n) { return n.isUnreadable(); });
    auto task = writeAndTouch(std::move(notes));
    co_await task;
    co_return path;
}

QCoro::Task<void> NotesService::decodeStoredNotes()
{
    auto reading = readAllAsync();
    co_await reading;
}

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

QCoro::Task<void> NotesService::changeFirst(const QString &id,
                                            const std::function<Note(const Note &)> &change)
{
    QList<Note> notes = readAll();
    const auto it = std::find_if(notes.begin(), notes.end(), [&](const Note &n) { return !n.isUnreadable() && n.id == id; });
    if (it != notes.end())
        *it = change(*it);
    return writeAndTouch(std::move(notes));
}

QCoro::Task<void> NotesService::changeAll(const std::function<bool(const Note &)> &remove,
                                          const std::function<std::optional<Note>(const Note &)> &change)
{
    QList<Note> notes = readAll();
    notes.removeIf([&](const Note &n) { return !n.isUnreadable() && remove(n); });
    if (change) {
        for (Note &n : notes) {
            if (n.isUnreadable())
                continue;
            if (auto changed = change(n))
                n = std::move(*changed);
        }
    }
    return writeAndTouch(std::move(notes));
}

QCoro::Task<void> NotesService::upsertNote(Note note)
{
    QList<Note> notes = readAll();
    const auto it = std::find_if(notes.begin(), notes.end(),
                                 [&](const Note &n) { return !n.isUnreadable() && n.id == note.id; });
    if (it != notes.end())
        *it = std::move(note);
    else
        notes.prepend(std::move(note));
    auto task = writeAndTouch(std::move(notes));
    co_await task;
}

QCoro::Task<void> NotesService::upsertNotes(QList<Note> changed)
{
    QList<Note> notes = readAll();
    QList<Note> inserted;
    for (Note &note : changed) {
        const auto it = std::find_if(notes.begin(), notes.end(),
                                     [&](const Note &n) { return !n.isUnreadable() && n.id == note.id; });
        if (it != notes.end())
            *it = std::move(note);
        else
            inserted.append(std::move(note));
    }
    notes = inserted + notes;
    auto task = writeAndTouch(std::move(notes));
    co_await task;
}

QCoro::Task<void> NotesService::softDeleteNote(QString id)
{
    const DateTime now = m_clock.nowLocal();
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

QCoro::Task<void> NotesService::permanentlyDeleteNote(QString id)
{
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
    auto task = changeAll([&](const Note &n) { return n.deletedAt && n.deletedAt->instantMicros() < cutoff; });
    co_await task;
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

QCoro::Task<void> NotesService::mergeDownloadedNotes(QList<Note> downloaded)
{
    QList<Note> readable = readAll();
    checkWritable(readable);
    readable.removeIf([](const Note &n) { return n.isUnreadable(); });
    SyncPayload local{std::move(readable), {}, {}};
    SyncPayload remote{std::move(downloaded), {}, {}};
    auto task = RecordListCodec::write(m_store, kKey, withUnreadableOf(mergePayloads(local, remote, m_clock).notes));
    co_await task;
}
