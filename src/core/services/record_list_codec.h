#pragma once

#include "models/json_text.h"
#include "models/note.h"
#include "models/record_json.h"
#include "platform/debug_log.h"
#include "platform/decode_hold.h"
#include "platform/content_hash.h"
#include "platform/idle_priority.h"
#include "platform/preferences_store.h"

#include <QCborArray>
#include <QCborMap>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QScopeGuard>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

// Reading and writing a whole record list kept as JSON text under one preference key.
// The decoded list is kept with the stored text, so repeated reads of an unchanged
// collection do not parse it again; any change of the key drops it.
namespace RecordListCodec {

template<class Record>
using Shared = std::shared_ptr<const QList<Record>>;

namespace detail {

// Records that can stand in for an element that cannot be read (notes).
template<class Record>
constexpr bool kKeepsUnreadable = requires(UnreadableNote u) { Record::makeUnreadable(u); };

// The stand-in for the element text[from, to), which failed with `error` (none: it is
// not an object). Its title and the value at fault are read from its text, which is
// JSON (a text error fails the whole read before this).
template<class Record>
Record unreadable(QStringView text, qsizetype from, qsizetype to, qsizetype position, const RecordJson::FieldError *error)
{
    UnreadableNote u;
    u.text = text.sliced(from, to - from).trimmed().toString();
    u.position = position;
    const QCborValue parsed = JsonText::parse(u.text);
    if (error) {
        u.field = error->key();
        u.problem = error->problem();
        const QCborMap object = parsed.toMap();
        QString titleKey = QStringLiteral("title");
        if constexpr (requires { Record::kUnreadableTitleKey; })
            titleKey = Record::kUnreadableTitleKey;
        const QCborValue title = object.value(titleKey);
        if (title.isString())
            u.title = title.toString();
        const QCborValue value = object.value(u.field);
        if (!value.isUndefined()) {
            JsonText::appendValue(u.value, value);
            constexpr qsizetype kShown = 60;
            if (u.value.size() > kShown)
                u.value = u.value.left(kShown - 1) + QChar(0x2026);
        }
    } else {
        QString kind = QStringLiteral("note");
        if constexpr (requires { Record::kUnreadableKind; })
            kind = Record::kUnreadableKind;
        u.problem = QStringLiteral("is not a %1").arg(kind);
    }
    return Record::makeUnreadable(std::move(u));
}

// A note whose id an earlier note has takes a new one, so that each acts on itself: the
// same form as new ids (milliseconds in decimal), just after the old id where that is a
// number, else after its last edit, and not used by any note. The same stored text
// always gives the same ids. Only ids are logged, never note text. Folders keep the ids
// they are stored with.
template<class Record>
void renumberRepeatedIds(QList<Record> &list)
{
    if constexpr (kKeepsUnreadable<Record> && requires(Record r) { r.lastEdited; }) {
        QSet<QStringView> seen;
        seen.reserve(list.size());
        std::vector<qsizetype> repeated;
        for (qsizetype i = 0; i < list.size(); ++i) {
            const Record &r = list.at(i);
            if (r.isUnreadable())
                continue;
            if (seen.contains(r.id))
                repeated.push_back(i);
            else
                seen.insert(r.id);
        }
        if (repeated.empty())
            return;
        QSet<QString> used;
        for (const Record &r : std::as_const(list))
            used.insert(r.id);
        for (qsizetype i : repeated) {
            Record &r = list[i];
            bool isNumber = false;
            qint64 next = r.id.toLongLong(&isNumber);
            constexpr qint64 kFarFuture = 1LL << 50; // ms: far beyond any clock, far from overflow
            if (!isNumber || next < 0 || next > kFarFuture)
                next = r.lastEdited.instantMicros() / 1000;
            QString id;
            do
                id = QString::number(++next);
            while (used.contains(id));
            debugLog(QStringLiteral("Notes: the note at position %2 repeats id %1 and now has id %3")
                         .arg(r.id).arg(i + 1).arg(id));
            used.insert(id);
            r.id = id;
        }
    }
}

template<class Record>
QList<Record> decodeWhole(const QString &text, const char *what)
{
    QList<Record> list;
    try {
        JsonText::Reader reader(text);
        if (reader.peek() != JsonText::Reader::Kind::Array) {
            reader.skipValue(); // text that is not JSON at all says so first
            reader.finish();
            throw FormatError(QStringLiteral("stored %1 are not a JSON array").arg(QLatin1String(what)));
        }
        reader.beginArray();
        while (reader.nextElement()) {
            if constexpr (kKeepsUnreadable<Record>) {
                // One bad element does not hide the others: it is kept as its text.
                const qsizetype from = reader.position();
                try {
                    if (reader.peek() != JsonText::Reader::Kind::Object) {
                        reader.skipValue();
                        list.append(unreadable<Record>(text, from, reader.position(), list.size(), nullptr));
                        continue;
                    }
                    list.append(Record::read(reader));
                } catch (const RecordJson::FieldError &e) {
                    list.append(unreadable<Record>(text, from, reader.position(), list.size(), &e));
                }
                continue;
            }
            if (reader.peek() != JsonText::Reader::Kind::Object)
                throw FormatError(QStringLiteral("stored %1 hold an element that is not an object").arg(QLatin1String(what)));
            list.append(Record::read(reader));
        }
        reader.finish();
    } catch (const FormatError &e) {
        if (e.message().startsWith(QLatin1String("invalid JSON")))
            throw FormatError(QStringLiteral("stored %1: %2").arg(QLatin1String(what), e.message()));
        throw;
    }
    return list;
}

// What the start of a list element looks like where the list splits: records are
// written with their id first. Note bodies hold "},{" of their own, but not this.
inline constexpr QStringView kElementBoundary = u"},{\"id\":";

// Lists longer than this (characters) are read by two threads.
constexpr qsizetype kReadInTwoAbove = 1 << 20;

// A second thread reads from an element boundary guessed near the middle while this one
// reads from the start. This one confirms the guess when it gets there (it must stand on
// that very comma after an element), and otherwise reads on to the end itself. Anything
// else (no guess, an error in either half) gives nothing, and the caller reads the whole
// text again: results and errors are always those of one plain read.
template<class Record>
std::optional<QList<Record>> decodeInTwo(QStringView text)
{
    using Kind = JsonText::Reader::Kind;
    const qsizetype brace = text.indexOf(kElementBoundary, text.size() / 2);
    if (brace < 0)
        return std::nullopt;
    const qsizetype comma = brace + 1;
    std::atomic<bool> stop{false};
    std::optional<QList<Record>> tail;
    std::thread second;
    try {
        second = std::thread([&] {
            try {
                JsonText::Reader reader(text.mid(comma));
                reader.resumeArray();
                QList<Record> records;
                while (!stop.load(std::memory_order_relaxed) && reader.nextElement()) {
                    if (reader.peek() != Kind::Object)
                        return;
                    records.append(Record::read(reader));
                }
                if (stop.load(std::memory_order_relaxed))
                    return;
                reader.finish();
                tail = std::move(records);
            } catch (...) {
                // the guess or the text is bad: the caller reads the whole again
            }
        });
    } catch (const std::system_error &) {
        return std::nullopt; // no thread to be had: one plain read
    }
    QList<Record> list;
    bool confirmed = false;
    bool failed = false;
    try {
        JsonText::Reader reader(text);
        if (reader.peek() != Kind::Array)
            throw FormatError(QString());
        reader.beginArray();
        bool pastGuess = false;
        for (;;) {
            if (!pastGuess && reader.position() >= comma) {
                if (reader.position() == comma) {
                    confirmed = true;
                    break;
                }
                pastGuess = true; // the guess lay inside a value
                stop.store(true, std::memory_order_relaxed);
            }
            if (!reader.nextElement())
                break;
            if (reader.peek() != Kind::Object)
                throw FormatError(QString());
            list.append(Record::read(reader));
        }
        if (!confirmed)
            reader.finish();
    } catch (...) {
        failed = true;
    }
    if (!confirmed)
        stop.store(true, std::memory_order_relaxed);
    second.join();
    if (failed || (confirmed && !tail))
        return std::nullopt;
    if (confirmed)
        list.append(std::move(*tail));
    return list;
}

// Stored text is unescaped and read a block at a time (blocks end at an element boundary
// found past every step bytes), into one small buffer per thread, instead of unescaping the whole
// list first: at 50,000 notes that text alone is over 100 MB of fresh memory.
constexpr qsizetype kBlockStep = 1 << 20;

// Where the blocks of an escaped list start: the comma of an element boundary (as the
// file holds it) at or after each step. A guess may lie inside a value; reading the
// block before it then fails.
inline std::vector<qsizetype> blockStarts(QByteArrayView escaped, qsizetype step)
{
    std::vector<qsizetype> starts;
    const QByteArrayView boundary("},{\\\"id\\\":");
    for (qsizetype from = step; from < escaped.size();) {
        const qsizetype brace = escaped.indexOf(boundary, from);
        if (brace < 0)
            break;
        starts.push_back(brace + 1);
        from = std::max(brace + 2, qsizetype(starts.size() + 1) * step);
    }
    return starts;
}

// Reads blocks [first, end) into records. False on anything but a clean read of whole
// elements that ends exactly at each block's end (and the list's end in the last block).
template<class Record>
bool readBlocks(QByteArrayView escaped, const std::vector<qsizetype> &starts, size_t first, size_t end,
                QList<Record> &records, const std::atomic<bool> &stop, QString &text)
{
    using Kind = JsonText::Reader::Kind;
    try {
        for (size_t b = first; b < end; ++b) {
            if (stop.load(std::memory_order_relaxed))
                return false;
            const qsizetype from = b == 0 ? 0 : starts[b - 1];
            const qsizetype to = b < starts.size() ? starts[b] : escaped.size();
            const bool last = b == starts.size();
            JsonText::unescapeInto(escaped.sliced(from, to - from), text);
            JsonText::Reader reader(text);
            if (b == 0) {
                if (reader.peek() != Kind::Array)
                    return false;
                reader.beginArray();
            } else {
                reader.resumeArray();
            }
            for (;;) {
                if (!last && reader.position() == text.size())
                    break; // an element ended right at the block's end
                if (!reader.nextElement()) {
                    if (!last)
                        return false; // the list closed inside a block
                    reader.finish();
                    break;
                }
                if (reader.peek() != Kind::Object)
                    return false;
                records.append(Record::read(reader));
            }
        }
    } catch (...) {
        return false;
    }
    return true;
}

// Threads that read a long stored list at most: past four, the UI and render threads
// that start-up also needs would only wait longer for a core.
constexpr int kMaxReadThreads = 4;

// The records of an escaped stored list, read in blocks by up to `threads` threads (0: as
// many as the machine has cores, up to kMaxReadThreads, with two blocks each at least);
// nothing when anything is not a clean read, and the caller reads the whole unescaped
// text instead: results and errors are always those of one plain read. Each thread takes
// the next block not taken yet. The calling thread's helpers run at idle priority: on a
// machine with few cores the first frame's rendering goes first, and the calling thread
// reads whatever blocks they have not taken.
template<class Record>
std::optional<QList<Record>> decodeEscapedInBlocks(QByteArrayView escaped, qsizetype step = kBlockStep, int threads = 0)
{
    const std::vector<qsizetype> starts = blockStarts(escaped, step);
    const size_t blocks = starts.size() + 1;
    if (threads <= 0)
        threads = std::min(QThread::idealThreadCount(), kMaxReadThreads);
    const size_t helpers = std::clamp<size_t>(blocks / 2, 1, size_t(std::max(threads, 1))) - 1;
    std::atomic<bool> stop{false};
    if (helpers == 0) {
        QList<Record> all;
        QString text;
        if (!readBlocks(escaped, starts, 0, blocks, all, stop, text))
            return std::nullopt;
        return all;
    }
    std::vector<QList<Record>> lists(blocks);
    std::atomic<size_t> next{0};
    auto read = [&] {
        QString text; // one buffer per thread, reused block after block
        for (size_t b = next.fetch_add(1); b < blocks && !stop.load(std::memory_order_relaxed); b = next.fetch_add(1)) {
            if (!readBlocks(escaped, starts, b, b + 1, lists[b], stop, text))
                stop.store(true, std::memory_order_relaxed);
        }
    };
    std::vector<std::thread> workers;
    try {
        for (size_t h = 0; h < helpers; ++h)
            workers.emplace_back([&read] {
                makeCurrentThreadIdle();
                read();
            });
    } catch (const std::system_error &) {
        // fewer helpers, or none: the blocks are taken by those there are
    }
    read();
    for (std::thread &w : workers)
        w.join();
    if (stop.load())
        return std::nullopt;
    qsizetype total = 0;
    for (const QList<Record> &l : lists)
        total += l.size();
    QList<Record> all = std::move(lists[0]);
    all.reserve(total);
    for (size_t b = 1; b < blocks; ++b)
        all.append(std::move(lists[b]));
    return all;
}

} // namespace detail

// Throws FormatError for text that is not a JSON array of valid records. Records are
// read straight into their fields, without building a value tree of the whole text.
template<class Record>
QList<Record> decode(const QString &text, const char *what)
{
    if (text.size() > detail::kReadInTwoAbove && QThread::idealThreadCount() > 1) {
        if (std::optional<QList<Record>> list = detail::decodeInTwo<Record>(text)) {
            detail::renumberRepeatedIds(*list);
            return std::move(*list);
        }
    }
    QList<Record> list = detail::decodeWhole<Record>(text, what);
    detail::renumberRepeatedIds(list);
    return list;
}

// The same for a list as the file holds it (the JSON string's escaped UTF-8).
template<class Record>
QList<Record> decodeEscaped(QByteArrayView escaped, const char *what, qsizetype step = detail::kBlockStep)
{
    if (std::optional<QList<Record>> list = detail::decodeEscapedInBlocks<Record>(escaped, step)) {
        detail::renumberRepeatedIds(*list);
        return std::move(*list);
    }
    return decode<Record>(JsonText::unescape(escaped), what);
}

// Throws FormatError for text that is not a JSON array of valid records; absent is empty.
template<class Record>
Shared<Record> read(PreferencesStore &store, const QString &key, const char *what)
{
    if (auto cached = std::static_pointer_cast<const QList<Record>>(store.decoded(key)))
        return cached;
    const std::optional<QString> text = store.getString(key);
    if (!text)
        return std::make_shared<QList<Record>>();
    auto list = std::make_shared<const QList<Record>>(decode<Record>(*text, what));
    store.setDecoded(key, list);
    return list;
}

template<class Record>
QString encode(const QList<Record> &records)
{
    QString out;
    qsizetype estimate = 2;
    for (const Record &r : records)
        estimate += r.jsonSizeHint();
    out.reserve(estimate);
    out += QLatin1Char('[');
    for (qsizetype i = 0; i < records.size(); ++i) {
        if (i)
            out += QLatin1Char(',');
        records.at(i).appendJson(out);
    }
    out += QLatin1Char(']');
    return out;
}

// Where each record's text lies in the preferences file (inside the list's JSON string,
// as UTF-8), kept by id with the list it was made from and a hash of that text. A write
// copies the text of records unchanged since the last one from the file it replaces and
// encodes only the others, without keeping a copy of the collection's text in memory.
// Copied text whose hash does not match (a file changed behind the app's back) is
// encoded again, so nothing but the records themselves reaches the file.
template<class Record>
struct RecordPlaces
{
    struct Place
    {
        qsizetype index = 0; // in the list the places were made from
        qint64 offset = 0;
        qsizetype length = 0;
        quint64 hash = 0;
    };
    using Places = QHash<QString, Place>;
    std::mutex mutex;
    // The list is the one the store holds decoded until the next change, so keeping it
    // here costs nothing while it is current.
    Shared<Record> list;
    Places byId;
    std::atomic<int> encoding{0}; // writes encoding now
    std::atomic<bool> made{false}; // byId has been filled

    // Unchanged records lying back to back are read from the old file in runs of up to this.
    static constexpr qsizetype kRunBytes = 1 << 20;

    static QByteArray pieceOf(const Record &record)
    {
        QString json;
        json.reserve(record.jsonSizeHint());
        record.appendJson(json);
        QString quoted;
        quoted.reserve(json.size() + json.size() / 4 + 2);
        JsonText::appendString(quoted, json);
        return QStringView(quoted).mid(1, quoted.size() - 2).toUtf8();
    }

    // Where the records of a list just read lie in that file, so the first write after it
    // copies rather than encodes them. Only text exactly as this app writes it counts: the
    // walk ends at the first record written otherwise. For a worker thread.
    static Places find(const QList<Record> &records, QByteArrayView listText, qint64 listOffset)
    {
        Places found;
        if (!listText.startsWith('['))
            return found;
        found.reserve(records.size());
        qsizetype at = 1;
        for (qsizetype i = 0; i < records.size(); ++i) {
            const Record &r = records.at(i);
            const QByteArray piece = pieceOf(r);
            if (listText.size() - at < piece.size() + 1 || listText.sliced(at, piece.size()) != piece)
                break;
            found.insert(r.id, {i, listOffset + at, piece.size(), ContentHash::of(piece)});
            at += piece.size();
            if (listText.at(at) != ',')
                break;
            ++at;
        }
        return found;
    }
    // Takes places found in the file as read, unless a write has noted places already.
    // Only while the file is still the one read.
    void adopt(Shared<Record> records, Places &&found)
    {
        const std::lock_guard lock(mutex);
        if (madeOrMaking())
            return;
        list = std::move(records);
        byId = std::move(found);
        made.store(true);
    }

    // Whether a write has noted places or is making them now: then a seed has nothing to add.
    // Never waits for the lock: a write holds it while the file takes the text.
    bool madeOrMaking() const { return made.load() || encoding.load() > 0; }

    // Appends the list's text as the file holds it, calling write.handOn after each record
    // so the file takes it. Runs on the store's writer thread. The places it notes replace
    // the old ones only once the file is replaced: until then the old file is the one that
    // holds the text.
    void encode(const Shared<Record> &shared, QByteArray &out, const PreferencesStore::FileWrite &write)
    {
        const QList<Record> &records = *shared;
        Places next;
        next.reserve(records.size());
        const std::lock_guard lock(mutex);
        ++encoding;
        const auto done = qScopeGuard([this] { --encoding; });
        auto append = [&](qsizetype i, QByteArrayView piece, quint64 hash) {
            if (i)
                out += ',';
            const qint64 at = write.position ? write.position() : -1;
            out += piece;
            next.insert(records.at(i).id, {i, at, piece.size(), hash});
            if (write.handOn)
                write.handOn();
        };
        auto appendEncoded = [&](qsizetype i) {
            const QByteArray piece = pieceOf(records.at(i));
            append(i, piece, ContentHash::of(piece));
        };
        // A run of unchanged records whose texts lie one comma apart in the old file.
        std::vector<std::pair<qsizetype, const Place *>> run;
        qint64 runFrom = 0;
        qint64 runTo = 0;
        QByteArray chunk;
        auto appendRun = [&] {
            if (run.empty())
                return;
            chunk.resize(qsizetype(runTo - runFrom));
            const bool read = write.readPrevious(runFrom, chunk.size(), chunk.data());
            for (const auto &[i, place] : run) {
                const QByteArrayView piece = read ? QByteArrayView(chunk).sliced(qsizetype(place->offset - runFrom), place->length)
                                                  : QByteArrayView();
                if (read && ContentHash::of(piece) == place->hash)
                    append(i, piece, place->hash);
                else
                    appendEncoded(i);
            }
            run.clear();
        };
        out += '[';
        for (qsizetype i = 0; i < records.size(); ++i) {
            const Record &r = records.at(i);
            const auto it = write.readPrevious ? byId.constFind(r.id) : byId.constEnd();
            if (it == byId.constEnd() || it->offset < 0 || !list->at(it->index).sameStoredForm(r)) {
                appendRun();
                appendEncoded(i);
                continue;
            }
            if (!run.empty() && (it->offset != runTo + 1 || it->offset + it->length - runFrom > kRunBytes))
                appendRun();
            if (run.empty())
                runFrom = it->offset;
            run.emplace_back(i, &*it);
            runTo = it->offset + it->length;
        }
        appendRun();
        out += ']';
        if (write.whenReplaced) {
            auto noted = std::make_shared<Places>(std::move(next));
            write.whenReplaced([this, shared, noted] {
                const std::lock_guard lock(mutex);
                list = shared;
                byId = std::move(*noted); // records gone since are forgotten
                made.store(true);
            });
        }
    }
};

constexpr int kSeedAfterMs = 3000;

template<class Record>
std::shared_ptr<RecordPlaces<Record>> placesFor(PreferencesStore &store, const QString &key)
{
    std::shared_ptr<void> &slot = store.attachment(QStringLiteral("places:") + key);
    if (!slot)
        slot = std::make_shared<RecordPlaces<Record>>();
    return std::static_pointer_cast<RecordPlaces<Record>>(slot);
}

// Puts the list in memory at once; the task completes when it is on disk. The JSON
// text is built on the store's writer thread, so the UI thread never encodes a
// large collection, and only records that changed are encoded again.
template<class Record>
QCoro::Task<void> write(PreferencesStore &store, const QString &key, QList<Record> records)
{
    auto shared = std::make_shared<const QList<Record>>(std::move(records));
    auto places = placesFor<Record>(store, key);
    return store.setEncodedString(
        key, shared, [shared] { return encode(*shared); },
        [shared, places](QByteArray &out, const PreferencesStore::FileWrite &write) { places->encode(shared, out, write); });
}

// Like read, but a list not decoded yet is decoded on a worker thread, so a large
// collection never holds up the UI thread. Completes on the calling thread.
template<class Record>
QCoro::Task<Shared<Record>> readAsync(PreferencesStore &store, QString key, const char *what)
{
    if (auto cached = std::static_pointer_cast<const QList<Record>>(store.decoded(key)))
        co_return cached;
    const std::optional<PreferencesStore::TextSource> source = store.textSource(key);
    if (!source)
        co_return std::make_shared<QList<Record>>();
    QPointer<PreferencesStore> alive(&store);
    struct Decoded
    {
        Shared<Record> list;
        QString error; // a FormatError's message, passed back to be thrown here
    };
    auto decoding = QtConcurrent::run([source = *source, what]() -> Decoded {
        DecodeHold::waitWhileHeld();
        try {
            if (source.hasEscaped())
                return {std::make_shared<const QList<Record>>(decodeEscaped<Record>(source.escaped(), what)), {}};
            return {std::make_shared<const QList<Record>>(decode<Record>(source.text(), what)), {}};
        } catch (const FormatError &e) {
            return {nullptr, e.message()};
        }
    });
    const Decoded decoded = co_await decoding;
    if (!decoded.list)
        throw FormatError(decoded.error);
    const Shared<Record> list = decoded.list;
    if (alive) {
        alive->setDecodedIfUnchanged(key, source->version, list);
        // Noting where every record lies in the file, at idle priority, makes later writes
        // cheap. Not at once: a write soon after the read (the home screen's start-up purge)
        // notes the same places, and two encodings of a large collection would race for
        // the CPU. Only while the file is still the one read: the places are offsets in it.
        QTimer::singleShot(kSeedAfterMs, alive.data(), [store = alive, key, version = source->version, list,
                                                         places = placesFor<Record>(*alive, key)] {
            if (!store || places->madeOrMaking() || store->writesStarted() > 0)
                return;
            std::optional<PreferencesStore::TextSource> now;
            try {
                now = store->textSource(key);
            } catch (const PreferenceTypeError &) {
            }
            if (!now || now->version != version || !now->hasEscaped())
                return;
            using Found = typename RecordPlaces<Record>::Places;
            auto *watcher = new QFutureWatcher<Found>(store.data()); // gone with the store
            QObject::connect(watcher, &QFutureWatcher<Found>::finished, store.data(), [store, places, list, watcher] {
                // On the store's thread, where writes start: none may have begun since.
                if (store->writesStarted() == 0)
                    places->adopt(list, watcher->future().takeResult());
                watcher->deleteLater();
            });
            // Off the shared pool, so seeding never holds up decoding or other work there.
            watcher->setFuture(runIdle([list, now = std::move(*now)] {
                return RecordPlaces<Record>::find(*list, now.escaped(), now.escapedFrom);
            }));
        });
    }

    // A change made meanwhile wins: read what is stored now.
    if (alive && alive->decoded(key) != list)
        co_return read<Record>(*alive, key, what);
    co_return list;
}

} // namespace RecordListCodec
