#pragma once

#include "models/date_time.h"

#include <QCborValue>
#include <QHash>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

class PreferencesStore;

// A note removed for good (deleted forever, Recently Deleted emptied, purged) and when:
// a backup or another machine still holding the note must not bring it back.
struct Tombstone
{
    QString id;
    DateTime deletedAt; // UTC
};

namespace Tombstones {

inline const QString kKey = QStringLiteral("deleted_notes");
// Kept this long after the deletion, on both sides.
constexpr qint64 kKeepMicros = 90LL * 24 * 3600 * 1000000;

// [{"id":"…","deletedAt":"…Z"},…]
QString toJson(const QList<Tombstone> &tombstones);
void appendJson(QString &out, const QList<Tombstone> &tombstones);
// Entries that are not an object with a string id and a date-time are left out: a
// tombstone only ever keeps a note away, so a bad one is safer dropped than fatal.
QList<Tombstone> fromJson(const QCborValue &array);

// Both lists as one: one entry per id with its latest deletion, none older than the
// keeping time before now; in first-seen order.
QList<Tombstone> merged(const QList<Tombstone> &a, const QList<Tombstone> &b, qint64 nowMicros);

// When each id was removed for good, for lookups.
QHash<QString, qint64> byId(const QList<Tombstone> &tombstones);

// The stored list (empty when absent or unreadable), and writing it.
QList<Tombstone> read(const PreferencesStore &store);
QCoro::Task<void> write(PreferencesStore &store, const QList<Tombstone> &tombstones);

} // namespace Tombstones
