#pragma once

#include "models/json_text.h"
#include "platform/preferences_store.h"

#include <QCborArray>
#include <QCborMap>
#include <QList>

#include <memory>

// Reading and writing a whole record list kept as JSON text under one preference key.
// The decoded list is kept with the stored text, so repeated reads of an unchanged
// collection do not parse it again; any change of the key drops it.
namespace RecordListCodec {

template<class Record>
using Shared = std::shared_ptr<const QList<Record>>;

// Throws FormatError for text that is not a JSON array of valid records; absent is empty.
template<class Record>
Shared<Record> read(PreferencesStore &store, const QString &key, const char *what)
{
    if (auto cached = std::static_pointer_cast<const QList<Record>>(store.decoded(key)))
        return cached;
    const std::optional<QString> text = store.getString(key);
    auto list = std::make_shared<QList<Record>>();
    if (text) {
        QCborValue doc;
        try {
            doc = JsonText::parse(*text);
        } catch (const FormatError &e) {
            throw FormatError(QStringLiteral("stored %1: %2").arg(QLatin1String(what), e.message()));
        }
        if (!doc.isArray())
            throw FormatError(QStringLiteral("stored %1 are not a JSON array").arg(QLatin1String(what)));
        const QCborArray array = doc.toArray();
        list->reserve(array.size());
        for (const QCborValue &v : array) {
            if (!v.isMap())
                throw FormatError(QStringLiteral("stored %1 hold an element that is not an object").arg(QLatin1String(what)));
            list->append(Record::fromJson(v.toMap()));
        }
        store.setDecoded(key, list);
    }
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
