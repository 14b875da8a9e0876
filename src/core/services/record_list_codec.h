#pragma once

#include "models/json_text.h"
#include "platform/preferences_store.h"

#include <QCborArray>
#include <QCborMap>
#include <QList>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <memory>

// Reading and writing a whole record list kept as JSON text under one preference key.
// The decoded list is kept with the stored text, so repeated reads of an unchanged
// collection do not parse it again; any change of the key drops it.
namespace RecordListCodec {

template<class Record>
using Shared = std::shared_ptr<const QList<Record>>;

// Throws FormatError for text that is not a JSON array of valid records.
template<class Record>
QList<Record> decode(const QString &text, const char *what)
{
    QCborValue doc;
    try {
        doc = JsonText::parse(text);
    } catch (const FormatError &e) {
        throw FormatError(QStringLiteral("stored %1: %2").arg(QLatin1String(what), e.message()));
    }
    if (!doc.isArray())
        throw FormatError(QStringLiteral("stored %1 are not a JSON array").arg(QLatin1String(what)));
    const QCborArray array = doc.toArray();
    QList<Record> list;
    list.reserve(array.size());
    for (const QCborValue &v : array) {
        if (!v.isMap())
            throw FormatError(QStringLiteral("stored %1 hold an element that is not an object").arg(QLatin1String(what)));
        list.append(Record::fromJson(v.toMap()));
    }
    return list;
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
    auto decoding = QtConcurrent::run([text = source->text, what]() -> Decoded {
        try {
            return {std::make_shared<const QList<Record>>(decode<Record>(text(), what)), {}};
        } catch (const FormatError &e) {
            return {nullptr, e.message()};
        }
    });
    const Decoded decoded = co_await decoding;
    if (!decoded.list)
        throw FormatError(decoded.error);
    const Shared<Record> list = decoded.list;
    if (alive)
        alive->setDecodedIfUnchanged(key, source->version, list);
    // A change made meanwhile wins: read what is stored now.
    if (alive && alive->decoded(key) != list)
        co_return read<Record>(*alive, key, what);
    co_return list;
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

// Puts the list in memory at once; the task completes when it is on disk. The JSON
// text is built on the store's writer thread, so the UI thread never encodes a
// large collection.
template<class Record>
QCoro::Task<void> write(PreferencesStore &store, const QString &key, QList<Record> records)
{
    auto shared = std::make_shared<const QList<Record>>(std::move(records));
    return store.setEncodedString(key, shared, [shared] { return encode(*shared); });
}

} // namespace RecordListCodec
