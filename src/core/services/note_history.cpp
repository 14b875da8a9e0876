/*
 * Keeps earlier versions of notes in memory, oldest first per note id, and mirrors them to one
 * JSON file. keep() queues requests until the file is read; takeRead() then indexes the file's
 * versions and replays the queue through apply(), which decides, appends and enforces the caps.
 * Each change raises m_generation; startWrite() gives the worker a snapshot and writeDone()
 * records that generation as saved or failed, which flush() and the destructor compare. The worker
 * runs only static functions on copies, so the members need no lock. m_totalSize and m_noteSizes
 * must change together with m_versions.
 */
#include "note_history.h"

#include "models/json_text.h"
#include "platform/checked_save_file.h"
#include "platform/debug_log.h"
#include "platform/file_read.h"
#include "platform/preferences_store.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QStringDecoder>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorosignal.h>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kAttachment = u"note-history"_s;
// readFile() refuses a higher number, so a file written in a later form is moved aside instead of
// being misread and overwritten.
constexpr int kFormat = 1;
// Room a version takes in the file beside its note's text.
constexpr qsizetype kVersionOverhead = 64;

// What a restore brings back; times, flags and ids are not part of it.
bool sameText(const Note &a, const Note &b)
{
    return a.title == b.title && a.body == b.body && a.tags == b.tags && a.colorIndex == b.colorIndex
        && a.folderId == b.folderId;
}

// Measures by writing the note out once. For versions read from the file, readFile() takes the
// size from the reader's positions instead.
qsizetype storedSize(const Note &note)
{
    QString text;
    text.reserve(note.jsonSizeHint());
    note.appendJson(text);
    return text.size() + kVersionOverhead;
}

} // namespace

NoteHistory::NoteHistory(QString filePath, Clock clock, QObject *parent)
    : QObject(parent), m_path(std::move(filePath)), m_clock(std::move(clock))
{
    // One thread makes the read and the writes run one after another, so two jobs never work on
    // the file at the same time.
    m_worker.setMaxThreadCount(1);
    m_retryTimer.setSingleShot(true);
    m_retryTimer.setInterval(5000);
    connect(&m_retryTimer, &QTimer::timeout, this, &NoteHistory::startWrite);
    connect(&m_reading, &QFutureWatcher<ReadResult>::finished, this, [this] { takeRead(m_reading.result()); });
}

NoteHistory::~NoteHistory()
{
    // What was kept reaches the disk even when the app ends right after.
    if (m_state == State::Loading) {
        // The result is taken by hand below; a finished signal still under way must not deliver it
        // a second time.
        m_reading.disconnect(this);
        m_reading.waitForFinished();
        takeRead(m_reading.result());
    }
    // A write in flight is waited for but not recorded, since writeDone() no longer runs. Its
    // generation still counts as unsaved and is written again below.
    m_writing.disconnect(this);
    m_writing.waitForFinished();
    if (m_state == State::Loaded && m_generation > m_savedGeneration && !m_writesBlocked) {
        dropExpired(m_clock.nowMicros());
        const QString error = writeFile(m_path, m_versions);
        if (!error.isEmpty())
            debugLog(u"History: the last versions could not be written: "_s + error);
    }
}

QString NoteHistory::pathBeside(const QString &preferencesPath)
{
    return QFileInfo(preferencesPath).dir().filePath(kFileName);
}

void NoteHistory::attachTo(PreferencesStore &store)
{
    // The store gets a guarded pointer, not ownership: once the history is destroyed, of() returns
    // null. of() casts the slot without a check, so nothing of another type may be stored under
    // this key.
    store.attachment(kAttachment) = std::make_shared<QPointer<NoteHistory>>(this);
}

NoteHistory *NoteHistory::of(PreferencesStore &store)
{
    const std::shared_ptr<void> &slot = store.attachment(kAttachment);
    return slot ? std::static_pointer_cast<QPointer<NoteHistory>>(slot)->data() : nullptr;
}

// These strings are stored in the file. Changing one makes existing files unreadable, because
// readFile() rejects a version whose reason it cannot map back.
QString NoteHistory::reasonKey(Reason reason)
{
    switch (reason) {
    case Reason::Edit: return u"edit"_s;
    case Reason::BeforeSync: return u"before-sync"_s;
    case Reason::Conflict: return u"conflict"_s;
    case Reason::BeforeDelete: return u"before-delete"_s;
    case Reason::Restore: return u"restore"_s;
    }
    return {};
}

std::optional<NoteHistory::Reason> NoteHistory::reasonFromKey(QStringView key)
{
    // A new Reason has to be added to this list as well as to reasonKey(); otherwise its versions
    // are written but the whole file is rejected at the next read.
    for (Reason r : {Reason::Edit, Reason::BeforeSync, Reason::Conflict, Reason::BeforeDelete, Reason::Restore}) {
        if (key == reasonKey(r))
            return r;
    }
    return std::nullopt;
}

QString NoteHistory::reasonLabel(Reason reason)
{
    switch (reason) {
    case Reason::Edit: return u"kept while editing"_s;
    case Reason::BeforeSync: return u"kept before a sync"_s;
    case Reason::Conflict: return u"kept from a sync conflict"_s;
    case Reason::BeforeDelete: return u"kept before deleting"_s;
    case Reason::Restore: return u"kept before restoring a version"_s;
    }
    return {};
}

QString NoteHistory::problem() const
{
    // A problem from reading hides a later write error, and it stays for the life of the object.
    if (!m_problem.isEmpty() || m_writeError.isEmpty())
        return m_problem;
    return u"The newest versions could not be saved (%1). They are kept while the app runs and saving is tried again."_s
        .arg(m_writeError);
}

void NoteHistory::noteReplaced(const Note &stored, const Note &replacement)
{
    if (sameText(stored, replacement))
        return; // a save that only moved the cursor or the time
    keep(stored, Reason::Edit);
}

void NoteHistory::keep(const Note &note, Reason reason)
{
    if (note.isUnreadable() || note.id.isEmpty())
        return;
    // The time is taken now, not when the request is applied, so versions that waited for the file
    // carry the moment they were kept.
    Request request{note, reason, m_clock.nowMicros()};
    if (m_state != State::Loaded) {
        m_pending.append(std::move(request));
        ensureLoaded();
        return;
    }
    if (apply(request))
        scheduleWrite();
}

void NoteHistory::ensureLoaded()
{
    if (m_state != State::NotLoaded)
        return;
    // The state only moves forward, NotLoaded to Loading to Loaded, so the file is read once per
    // object.
    m_state = State::Loading;
    const QString path = m_path;
    const qint64 now = m_clock.nowMicros();
    m_reading.setFuture(QtConcurrent::run(&m_worker, [path, now] { return readFile(path, now); }));
}

QCoro::Task<void> NoteHistory::whenLoaded()
{
    ensureLoaded();
    if (m_state != State::Loaded) {
        auto signal = qCoro(this, &NoteHistory::loaded);
        co_await signal;
    }
}

// Runs on the worker. A missing file gives an empty result without a problem, a fully parsed one
// gives its versions, and any failure between the two ends in the move aside below.
NoteHistory::ReadResult NoteHistory::readFile(const QString &path, qint64 nowMicros)
{
    ReadResult result;
    QFile file(path);
    if (!file.exists())
        return result;
    QString problem;
    if (!file.open(QIODevice::ReadOnly)) {
        problem = file.errorString();
    } else {
        const QByteArray bytes = readWholeFile(file, problem);
        file.close();
        if (problem.isEmpty()) {
            QStringDecoder decoder(QStringDecoder::Utf8);
            // Decoding has to come before hasError(), which reports on the bytes converted so far.
            const QString text = decoder(bytes);
            try {
                if (decoder.hasError())
                    throw FormatError(u"it is not UTF-8 text"_s);
                JsonText::Reader reader(text);
                reader.beginObject();
                QString key;
                while (reader.nextMember(key)) {
                    if (key == "format"_L1) {
                        const QCborValue format = reader.readValue();
                        if (!format.isInteger() || format.toInteger() > kFormat)
                            throw FormatError(u"it was written in a form this version does not know"_s);
                    } else if (key == "versions"_L1) {
                        reader.beginArray();
                        while (reader.nextElement()) {
                            // The distance from here to the end of the element becomes the
                            // version's size.
                            const qsizetype from = reader.position();
                            Version v;
                            std::optional<DateTime> keptAt;
                            std::optional<Reason> reason;
                            bool hasNote = false;
                            QString member;
                            reader.beginObject();
                            while (reader.nextMember(member)) {
                                if (member == "keptAt"_L1)
                                    keptAt = DateTime::parse(reader.readString());
                                else if (member == "reason"_L1)
                                    reason = reasonFromKey(reader.readString());
                                else if (member == "note"_L1) {
                                    v.note = Note::read(reader);
                                    hasNote = true;
                                } else {
                                    // Unknown members are skipped, here and at the top level, so
                                    // additions that keep the format number do not make the file
                                    // unreadable.
                                    reader.skipValue();
                                }
                            }
                            if (!keptAt || !reason || !hasNote)
                                throw FormatError(u"a version lacks its time, reason or note"_s);
                            v.keptAt = keptAt->toUtc();
                            v.reason = *reason;
                            v.size = reader.position() - from;
                            result.versions.append(std::move(v));
                        }
                    } else {
                        reader.skipValue();
                    }
                }
                reader.finish();
                return result;
            } catch (const std::exception &e) {
                problem = QString::fromUtf8(e.what());
            }
        }
    }
    // Never written over: moved aside, or left alone with writes off.
    result.versions.clear();
    const QFileInfo info(path);
    const QString stamp = QDateTime::fromMSecsSinceEpoch(nowMicros / 1000).toString(u"yyyyMMdd-HHmmss"_s);
    const QString stem = info.completeBaseName() + u".unreadable-"_s + stamp;
    QString aside = info.dir().filePath(stem + u".json"_s);
    // Two unreadable files within the same second would share a name, so the second gets "-2", the
    // next "-3".
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = info.dir().filePath(stem + u"-%1.json"_s.arg(n));
    const QString moveError = CheckedSaveFile::moveAside(path, aside);
    if (moveError.isEmpty()) {
        result.movedAside = aside;
        result.problem = u"The version history could not be read (%1). It was moved to %2 and a new one was started."_s
                             .arg(problem, QDir::toNativeSeparators(aside));
    } else {
        result.blocked = true;
        result.problem = u"The version history could not be read (%1) nor moved aside (%2), so no versions are kept."_s
                             .arg(problem, moveError);
    }
    return result;
}

// The order matters: the file's versions are indexed, sorted and expired before the waiting
// requests are applied, because apply() compares with the newest version and the last edit mark.
// loaded comes last, so whoever waits for it sees the replayed requests too.
void NoteHistory::takeRead(ReadResult &&result)
{
    m_state = State::Loaded;
    m_problem = result.problem;
    m_movedAside = result.movedAside;
    m_writesBlocked = result.blocked;
    if (!m_problem.isEmpty())
        debugLog(u"History: "_s + m_problem);
    for (Version &v : result.versions) {
        const QString id = v.note.id;
        m_totalSize += v.size;
        m_noteSizes[id] += v.size;
        m_versions[id].append(std::move(v));
    }
    for (auto it = m_versions.begin(); it != m_versions.end(); ++it) {
        QList<Version> &list = it.value();
        // Puts the oldest first, which the caps and the expiry rely on when they look only at
        // first(). Equal times keep their order from the file.
        std::stable_sort(list.begin(), list.end(), [](const Version &a, const Version &b) { return a.keptAt < b.keptAt; });
        // Restores the edit mark from the newest edit version, so the spacing holds across a
        // restart: with one kept at 12:00, an edit at 12:05 in the next run is still skipped.
        for (auto v = list.crbegin(); v != list.crend(); ++v) {
            if (v->reason == Reason::Edit) {
                m_editMarks.insert(it.key(), v->keptAt.instantMicros());
                break;
            }
        }
    }
    dropExpired(m_clock.nowMicros());
    bool changed = false;
    // apply() stands left of the "||" so that it runs for every request; the other way round, the
    // first success would skip the rest.
    for (const Request &r : std::exchange(m_pending, {}))
        changed = apply(r) || changed;
    if (changed)
        scheduleWrite();
    Q_EMIT loaded();
}

// Returns true when a version was added, which tells the caller to schedule a write.
bool NoteHistory::apply(const Request &r)
{
    const QString &id = r.note.id;
    if (r.reason == Reason::Edit) {
        const auto mark = m_editMarks.constFind(id);
        // With a mark at 12:00 an edit at 12:06 is skipped and does not move the mark; one at
        // 12:10 is kept. A time before the mark, after the clock was set back, does not count as
        // within the spacing.
        if (mark != m_editMarks.cend() && r.atMicros >= *mark && r.atMicros - *mark < m_limits.editSpacingMicros)
            return false;
        // The session starts here even when its version is already kept.
        m_editMarks.insert(id, r.atMicros);
    } else if (r.reason == Reason::Restore) {
        // The restored text is saved as an edit next: the text it replaced is kept here.
        m_editMarks.insert(id, r.atMicros);
    }
    auto it = m_versions.find(id);
    // Only the newest version is compared, whatever its reason: keeping A, B, A gives three
    // versions, A, A gives one.
    if (it != m_versions.end() && !it->isEmpty() && sameText(it->last().note, r.note))
        return false;
    if (it == m_versions.end())
        it = m_versions.insert(id, {});
    Version v{r.note, DateTime::fromInstant(r.atMicros, true), r.reason, storedSize(r.note)};
    m_totalSize += v.size;
    m_noteSizes[id] += v.size;
    it->append(std::move(v));
    // The caps may erase this note's entry, even with the version just added, so the iterator must
    // not be used after this call.
    applyCaps(id, r.atMicros);
    Q_EMIT changed(id);
    return true;
}

// Removes one version and keeps both size counters in step. An emptied entry is erased, so an id
// found in m_versions has a first() for the loops below. The edit mark stays, and no signal is
// sent from here.
void NoteHistory::dropOldest(const QString &noteId)
{
    auto it = m_versions.find(noteId);
    if (it == m_versions.end() || it->isEmpty())
        return;
    const qsizetype size = it->first().size;
    it->removeFirst();
    m_totalSize -= size;
    if (it->isEmpty()) {
        m_versions.erase(it);
        m_noteSizes.remove(noteId);
    } else {
        m_noteSizes[noteId] -= size;
    }
}

void NoteHistory::applyCaps(const QString &noteId, qint64 nowMicros)
{
    const qint64 cutoff = nowMicros - m_limits.maxAgeMicros;
    while (m_versions.contains(noteId)) {
        // Fetched anew on each pass, because dropOldest() may erase the entry behind the
        // reference.
        const QList<Version> &list = m_versions[noteId];
        if (list.size() <= m_limits.perNote && list.first().keptAt.instantMicros() >= cutoff)
            break;
        dropOldest(noteId);
    }
    // Over the total: the largest histories give up their oldest versions first.
    QSet<QString> touched;
    while (m_totalSize > m_limits.totalSize && !m_noteSizes.isEmpty()) {
        // Looked up again after each drop. With notes of 12 and 9 million characters and a cap of
        // 20 million, the first gives up versions until the total fits or the second has become
        // the larger.
        auto largest = std::max_element(m_noteSizes.cbegin(), m_noteSizes.cend());
        const QString id = largest.key();
        touched.insert(id);
        dropOldest(id);
    }
    // apply() announces this note itself; the others are announced once each, after all sizes have
    // settled.
    touched.remove(noteId);
    for (const QString &id : std::as_const(touched))
        Q_EMIT changed(id);
}

void NoteHistory::dropExpired(qint64 nowMicros)
{
    const qint64 cutoff = nowMicros - m_limits.maxAgeMicros;
    // The ids are collected first, because dropOldest() erases emptied entries and would
    // invalidate the iterator of a running loop.
    QStringList expired;
    for (auto it = m_versions.cbegin(); it != m_versions.cend(); ++it) {
        if (!it->isEmpty() && it->first().keptAt.instantMicros() < cutoff)
            expired.append(it.key());
    }
    for (const QString &id : std::as_const(expired)) {
        while (m_versions.contains(id) && m_versions[id].first().keptAt.instantMicros() < cutoff)
            dropOldest(id);
    }
}

QList<NoteHistory::Version> NoteHistory::versionsOf(const QString &noteId) const
{
    QList<Version> list = m_versions.value(noteId);
    const qint64 cutoff = m_clock.nowMicros() - m_limits.maxAgeMicros;
    // Expired versions stay in memory until the next drop, so they are filtered out of this copy.
    // One exactly at the age limit still counts.
    list.removeIf([&](const Version &v) { return v.keptAt.instantMicros() < cutoff; });
    std::reverse(list.begin(), list.end());
    return list;
}

qsizetype NoteHistory::versionCount() const
{
    qsizetype n = 0;
    for (const QList<Version> &list : m_versions)
        n += list.size();
    return n;
}

void NoteHistory::scheduleWrite()
{
    // Raised even when a write is already scheduled, so flush() can tell this change from earlier
    // ones.
    ++m_generation;
    if (m_writeScheduled)
        return;
    m_writeScheduled = true;
    // Everything kept in this turn of the event loop goes in one write.
    QTimer::singleShot(0, this, &NoteHistory::startWrite);
}

void NoteHistory::startWrite()
{
    m_writeScheduled = false;
    // While a write is in flight nothing is started; writeDone() starts the next one if changes
    // came in meanwhile. A retry that fires after a successful write ends here too.
    if (m_writeInFlight || m_generation <= m_savedGeneration)
        return;
    const quint64 generation = m_generation;
    m_startedGeneration = generation;
    if (m_writesBlocked) {
        // Reported as a failed write, so that flush() throws instead of waiting for a write that
        // will not come.
        writeDone(generation, m_problem);
        return;
    }
    dropExpired(m_clock.nowMicros());
    m_writeInFlight = true;
    const QString path = m_path;
    // An implicitly shared copy: the worker keeps seeing this state while later changes detach the
    // member.
    const QHash<QString, QList<Version>> snapshot = m_versions;
    // Removes the previous write's lambda, which would otherwise run again with its old
    // generation. The new connection is made before setFuture() so that a quick finish is not
    // missed.
    m_writing.disconnect(this);
    connect(&m_writing, &QFutureWatcher<QString>::finished, this,
            [this, generation] { writeDone(generation, m_writing.result()); });
    m_writing.setFuture(QtConcurrent::run(&m_worker, [path, snapshot] { return writeFile(path, snapshot); }));
}

void NoteHistory::writeDone(quint64 generation, const QString &error)
{
    m_writeInFlight = false;
    if (error.isEmpty()) {
        m_savedGeneration = std::max(m_savedGeneration, generation);
        m_writeError.clear();
    } else {
        m_failedGeneration = generation;
        // A retry that fails with the same text is not logged again.
        if (error != m_writeError)
            debugLog(u"History: the versions could not be written: "_s + error);
        m_writeError = error;
        // Blocked writes stay blocked for good, so only other failures are tried again, five
        // seconds later.
        if (!m_writesBlocked)
            m_retryTimer.start();
        Q_EMIT writeFailed(error);
    }
    // Emitted on success and failure alike, after the counters are updated, because flush() wakes
    // on it and reads them.
    Q_EMIT writeFinished();
    // Covers changes made during the write: if generation 3 was saved while 4 was made, 4 is
    // written now. After a failure the timer does this.
    if (error.isEmpty() && m_generation > m_savedGeneration)
        startWrite();
}

QCoro::Task<void> NoteHistory::flush()
{
    // The history may be destroyed during a wait; flush() then ends without an error.
    QPointer<NoteHistory> self(this);
    auto loading = whenLoaded();
    co_await loading;
    if (!self)
        co_return;
    // Read only after loading, since waiting requests raise the generation when they are applied.
    // Changes made later are not waited for.
    const quint64 target = m_generation;
    while (self && m_savedGeneration < target) {
        // With a target of 5, a failure of generation 4 is not final, as 5 may still be written. A
        // retry waiting on the timer does not count as under way, so the failure is thrown without
        // waiting for it.
        if (m_failedGeneration >= target && !m_writeInFlight && !m_writeScheduled)
            throw std::runtime_error(m_writeError.toStdString());
        auto finished = qCoro(this, &NoteHistory::writeFinished);
        co_await finished;
    }
}

QString NoteHistory::writeFile(const QString &path, const QHash<QString, QList<Version>> &versions)
{
    QStringList ids = versions.keys();
    // A hash has no fixed order; sorting the ids gives the same versions the same text each time.
    std::sort(ids.begin(), ids.end());
    QString text;
    qsizetype room = 64;
    for (const QList<Version> &list : versions) {
        for (const Version &v : list)
            room += v.size;
    }
    text.reserve(room);
    text += u"{\"format\":%1,\"versions\":["_s.arg(kFormat);
    bool first = true;
    for (const QString &id : std::as_const(ids)) {
        // Each version takes one line, oldest first. The three member names must match those in
        // readFile(), which rejects a version lacking one of them.
        for (const Version &v : versions.value(id)) {
            text += first ? u"\n"_s : u",\n"_s;
            first = false;
            text += "{"_L1;
            JsonText::appendKey(text, u"keptAt");
            JsonText::appendString(text, v.keptAt.toIso8601());
            text += ","_L1;
            JsonText::appendKey(text, u"reason");
            JsonText::appendString(text, reasonKey(v.reason));
            text += ","_L1;
            JsonText::appendKey(text, u"note");
            v.note.appendJson(text);
            text += "}"_L1;
        }
    }
    text += "\n]}\n"_L1;
    const QString error = CheckedSaveFile::writeWhole(path, text.toUtf8());
    if (!error.isEmpty())
        return u"%1: %2"_s.arg(QDir::toNativeSeparators(path), error);
    return {};
}
