/*
 * Turns deletion records into JSON and back, folds two lists of them into one, and loads and saves
 * them under one preferences key. Writing goes from toJson through appendJson to the store; read
 * takes the way back through JsonText::parse and fromJson. Stored text that is missing, of the
 * wrong type or unparsable gives an empty list. Only merged drops expired records.
 */
#include "tombstones.h"

#include "models/json_text.h"
#include "platform/debug_log.h"
#include "platform/preferences_store.h"

#include <QCborArray>
#include <QCborMap>
#include <QHash>

#include <algorithm>
#include <limits>

namespace Tombstones {

void appendJson(QString &out, const QList<Tombstone> &tombstones)
{
    out += QLatin1Char('[');
    for (qsizetype i = 0; i < tombstones.size(); ++i) {
        if (i)
            out += QLatin1Char(',');
        out += QLatin1Char('{');
        JsonText::appendKey(out, u"id");
        JsonText::appendString(out, tombstones.at(i).id);
        out += QLatin1Char(',');
        JsonText::appendKey(out, u"deletedAt");
        JsonText::appendString(out, tombstones.at(i).deletedAt.toUtc().toIso8601());
        out += QLatin1Char('}');
    }
    out += QLatin1Char(']');
}

QString toJson(const QList<Tombstone> &tombstones)
{
    QString out;
    appendJson(out, tombstones);
    return out;
}

QList<Tombstone> fromJson(const QCborValue &array)
{
    QList<Tombstone> list;
    if (!array.isArray())
        return list;
    for (const QCborValue &element : array.toArray()) {
        // An element that is not an object becomes an empty map here, so its id is no string and
        // the check below skips it alone.
        const QCborMap entry = element.toMap();
        const QCborValue id = entry.value(QStringLiteral("id"));
        const QCborValue at = entry.value(QStringLiteral("deletedAt"));
        const std::optional<DateTime> when = at.isString() ? DateTime::parse(at.toString()) : std::nullopt;
        if (!id.isString() || id.toString().isEmpty() || !when)
            continue;
        list.append({id.toString(), when->toUtc()});
    }
    return list;
}

QList<Tombstone> merged(const QList<Tombstone> &a, const QList<Tombstone> &b, qint64 nowMicros)
{
    const qint64 oldest = nowMicros - kKeepMicros;
    QList<Tombstone> out;
    // Index in out of each id, so a later deletion replaces the entry where it stands and the
    // order holds. On equal times the entry already there stays.
    QHash<QString, qsizetype> at;
    for (const QList<Tombstone> *list : {&a, &b}) {
        for (const Tombstone &t : *list) {
            // A record exactly kKeepMicros (90 days) old is still kept; one microsecond older is
            // dropped.
            if (t.deletedAt.instantMicros() < oldest)
                continue;
            const auto it = at.constFind(t.id);
            if (it == at.constEnd()) {
                at.insert(t.id, out.size());
                out.append(t);
            } else if (t.deletedAt > out.at(*it).deletedAt) {
                out[*it] = t;
            }
        }
    }
    return out;
}

QHash<QString, qint64> byId(const QList<Tombstone> &tombstones)
{
    QHash<QString, qint64> ids;
    ids.reserve(tombstones.size());
    // The lowest value as default lets the first entry of an id win even with a negative time.
    for (const Tombstone &t : tombstones)
        ids.insert(t.id, std::max(ids.value(t.id, std::numeric_limits<qint64>::min()), t.deletedAt.instantMicros()));
    return ids;
}

QList<Tombstone> read(const PreferencesStore &store)
{
    std::optional<QString> text;
    try {
        text = store.getString(kKey);
    } catch (const PreferenceTypeError &) {
        debugLog(QStringLiteral("Notes: %1 is not text; ignored").arg(kKey));
    }
    if (!text)
        return {};
    try {
        return fromJson(JsonText::parse(*text));
    } catch (const FormatError &error) {
        debugLog(QStringLiteral("Notes: %1 cannot be read (%2); ignored").arg(kKey, error.message()));
        return {};
    }
}

QCoro::Task<void> write(PreferencesStore &store, const QList<Tombstone> &tombstones)
{
    // With nothing to store no key is created, but an existing one is overwritten with an empty
    // list.
    if (tombstones.isEmpty() && !store.contains(kKey))
        return []() -> QCoro::Task<void> { co_return; }();
    return store.setString(kKey, toJson(tombstones));
}

} // namespace Tombstones
