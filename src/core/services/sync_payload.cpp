/*
 * Turns a backup into JSON text and back, and merges a local and a remote payload into one.
 * Reading checks each record against the size limits as soon as it is decoded, and the first bad
 * or oversized one ends the whole read with an exception. Merging runs in a fixed order: notes are
 * matched by id, tombstones then remove notes, conflict copies are added to what remains, and
 * folders come last. JSON members this code does not know travel as raw text in otherMembers, so a
 * read followed by a write keeps them.
 */
#include "sync_payload.h"

#include "models/json_text.h"
#include "services/conflict_copies.h"
#include "models/record_json.h"

#include <QCborArray>
#include <QHash>
#include <QLocale>
#include <QSet>

using namespace Qt::Literals::StringLiterals;

namespace {

// The English locale is fixed so that error messages read the same on every machine: 1000000
// becomes "1,000,000".
QString number(qint64 n)
{
    return QLocale(QLocale::English).toString(n);
}

// place: "note 3", counted from 1 in the backup's list.
void checkLength(qsizetype length, qsizetype limit, const QString &place, const QString &what)
{
    // The limit itself is allowed. Lengths are QString sizes, so a character outside the basic
    // plane, such as most emoji, counts as two.
    if (length > limit)
        throw OversizeError(QStringLiteral("%1 in the backup has %2 of %3 characters, more than the %4 allowed")
                                .arg(place, what, number(length), number(limit)));
}

void checkSizes(const Note &note, const QString &place)
{
    checkLength(note.id.size(), BackupLimits::kMaxId, place, QStringLiteral("an id"));
    checkLength(note.title.size(), BackupLimits::kMaxTitle, place, QStringLiteral("a title"));
    checkLength(note.body.size(), BackupLimits::kMaxBody, place, QStringLiteral("a body"));
    if (note.folderId)
        checkLength(note.folderId->size(), BackupLimits::kMaxId, place, QStringLiteral("a folder id"));
    if (note.tags.size() > BackupLimits::kMaxTagsPerNote)
        throw OversizeError(QStringLiteral("%1 in the backup has %2 tags, more than the %3 allowed")
                                .arg(place, number(note.tags.size()), number(BackupLimits::kMaxTagsPerNote)));
    for (const QString &tag : note.tags)
        checkLength(tag.size(), BackupLimits::kMaxTag, place, QStringLiteral("a tag"));
}

void checkSizes(const Folder &folder, const QString &place)
{
    checkLength(folder.id.size(), BackupLimits::kMaxId, place, QStringLiteral("an id"));
    checkLength(folder.name.size(), BackupLimits::kMaxFolderName, place, QStringLiteral("a name"));
}

template<class Record>
QList<Record> readList(const QCborMap &object, QLatin1StringView key, QLatin1StringView itemName)
{
    const QCborValue value = object.value(QString(key));
    if (!value.isArray())
        throw FormatError(QStringLiteral("backup: \"%1\" is missing or not an array").arg(key));
    const QCborArray array = value.toArray();
    QList<Record> list;
    list.reserve(array.size());
    for (const QCborValue &element : array) {
        if (!element.isMap())
            throw FormatError(QStringLiteral("backup: \"%1\" holds an element that is not an object").arg(key));
        list.append(Record::fromJson(element.toMap()));
        // Checked after the append, so list.size() is already the position counted from 1: the
        // third note is reported as "note 3".
        checkSizes(list.constLast(), QStringLiteral("%1 %2").arg(itemName).arg(list.size()));
    }
    return list;
}

template<class Record>
void appendList(QString &out, const QList<Record> &records)
{
    out += u'[';
    for (qsizetype i = 0; i < records.size(); ++i) {
        if (i)
            out += u',';
        records.at(i).appendJson(out);
    }
    out += u']';
}

// The note's last change as an instant: the UTC one it carries where it has one.
qint64 changedAt(const Note &note)
{
    return note.exactEffectiveMicros().value_or(note.effectiveTime().instantMicros());
}

// An insertion-ordered map: a repeated id replaces the value and keeps its place.
template<class Record>
class OrderedById
{
public:
    // Both containers are sized for the case where no id repeats; callers pass the sum of both
    // sides.
    void reserve(qsizetype n)
    {
        m_records.reserve(n);
        m_index.reserve(n);
    }
    const QList<Record> &records() const { return m_records; }
    // Null when the id is unknown. The pointer leads into m_records, so it must not be used after
    // a put that appends, which may move the records.
    Record *find(const QString &id)
    {
        const auto it = m_index.constFind(id);
        return it == m_index.constEnd() ? nullptr : &m_records[*it];
    }
    void put(const Record &record)
    {
        if (Record *existing = find(record.id)) {
            *existing = record;
            return;
        }
        m_index.insert(record.id, m_records.size());
        m_records.append(record);
    }
    // Leaves m_index pointing at records that are gone, so this has to be the last call on the
    // map.
    QList<Record> take() { return std::move(m_records); }

private:
    QList<Record> m_records;
    // Position in m_records by id. Positions stay valid because records are only appended or
    // replaced in place, never removed.
    QHash<QString, qsizetype> m_index;
};

} // namespace

QString SyncPayload::toJson() const
{
    QString out;
    // Room for the fixed text; with the notes' hints this is only an estimate, and the string
    // still grows if folders, tombstones or other members need more.
    qsizetype size = 64;
    for (const Note &n : notes)
        size += n.jsonSizeHint();
    out.reserve(size);
    out += "{\"version\":1,\"lastModified\":"_L1;
    JsonText::appendString(out, lastModified.toUtc().toIso8601());
    out += ",\"notes\":"_L1;
    appendList(out, notes);
    out += ",\"folders\":"_L1;
    appendList(out, folders);
    out += ",\"deletedNotes\":"_L1;
    Tombstones::appendJson(out, deletedNotes);
    // Appended as it stands: when not empty, this text brings its own leading comma.
    out += otherMembers;
    out += u'}';
    return out;
}

SyncPayload SyncPayload::fromJson(const QCborMap &object)
{
    SyncPayload payload;
    payload.notes = readList<Note>(object, "notes"_L1, "note"_L1);
    payload.folders = readList<Folder>(object, "folders"_L1, "folder"_L1);
    const QCborValue time = object.value(QStringLiteral("lastModified"));
    const auto parsed = time.isString() ? DateTime::parse(time.toString()) : std::nullopt;
    if (!parsed)
        throw FormatError(QStringLiteral("backup: \"lastModified\" is missing or not a date-time"));
    payload.lastModified = parsed->toUtc();
    payload.deletedNotes = Tombstones::fromJson(object.value(QStringLiteral("deletedNotes")));
    for (const Tombstone &t : std::as_const(payload.deletedNotes))
        checkLength(t.id.size(), BackupLimits::kMaxId, QStringLiteral("a tombstone"), QStringLiteral("an id"));
    // These must match the names toJson writes itself. One left out here would also be kept in
    // otherMembers and then appear twice in the next backup.
    static const QSet<QString> known = {u"version"_s, u"lastModified"_s, u"notes"_s, u"folders"_s, u"deletedNotes"_s};
    payload.otherMembers = RecordJson::otherMembersOf(object, known);
    return payload;
}

SyncPayload SyncPayload::fromJsonText(QStringView text)
{
    const QCborValue value = JsonText::parse(text);
    if (!value.isMap())
        throw FormatError(QStringLiteral("backup: not a JSON object"));
    return fromJson(value.toMap());
}

// The winner's other members, with the loser's that the winner lacks after them: a
// writer that added a member without a newer edit time does not lose it to a tie.
QString unionOfOtherMembers(const QString &winner, const QString &loser)
{
    if (loser.isEmpty() || loser == winner)
        return winner;
    // The stored text begins with a comma, which mid(1) drops before braces make it an object that
    // can be parsed.
    const auto asMap = [](const QString &members) {
        return members.isEmpty() ? QCborMap() : JsonText::parse(QLatin1Char('{') + members.mid(1) + QLatin1Char('}')).toMap();
    };
    try {
        const QCborMap mine = asMap(winner);
        const QCborMap theirs = asMap(loser);
        RecordJson::OtherMembers out;
        // The winner's members go first and win on a shared name: with a=1 on its side and a=2,
        // b=3 on the loser's, the result holds a=1, b=3.
        for (auto it = mine.cbegin(); it != mine.cend(); ++it)
            out.add(it.key().toString(), it.value());
        for (auto it = theirs.cbegin(); it != theirs.cend(); ++it)
            if (!mine.contains(it.key()))
                out.add(it.key().toString(), it.value());
        return out.take();
    } catch (const FormatError &) {
        // If either text does not parse, the winner's is kept unchanged and the loser's extra
        // members are given up.
        return winner;
    }
}

bool tombstoneRemoves(qint64 deletedAtMicros, const Note &note)
{
    // A tie goes to the deletion: a note changed in the same microsecond is removed, one changed a
    // microsecond later stays.
    return deletedAtMicros >= changedAt(note);
}

SyncPayload mergePayloads(const SyncPayload &local, const SyncPayload &remote, const Clock &clock,
                          std::optional<qint64> changedAfter, MergeReport *report)
{
    // By the note's own time: a version dated before this machine's last run was in the
    // backup then and merged here already. (No allowance for another machine's clock
    // running behind: it made copies of what this machine had merged minutes before.)
    const auto changedSince = [&](const Note &n) { return changedAt(n) > *changedAfter; };
    OrderedById<Note> notes;
    notes.reserve(local.notes.size() + remote.notes.size());
    for (const Note &n : local.notes)
        notes.put(n);
    QList<Note> toCopy;
    QList<Note> losers;
    for (const Note &n : remote.notes) {
        Note *mine = notes.find(n.id);
        if (!mine) {
            notes.put(n);
            continue;
        }
        const bool theirsWins = n.changedLaterThan(*mine); // a tie stays local
        // A conflict needs differing content and a change on both sides strictly after
        // changedAfter. With changedAfter at 100, edits at 120 and 150 conflict and the one at 120
        // loses; edits at 120 and 90 do not. The test of changedAfter must come first, since
        // changedSince dereferences it.
        if (changedAfter && !mine->isUnreadable() && changedSince(*mine) && changedSince(n) && !mine->sameContent(n)) {
            // May refer to the record inside the map, so both lists take their copies before that
            // record is overwritten below.
            const Note &loser = theirsWins ? *mine : n;
            losers.append(loser);
            if (!loser.isDeleted())
                toCopy.append(loser);
        }
        // Worked out before the assignment below, which would wipe the local note's other members.
        const QString members = theirsWins ? unionOfOtherMembers(n.otherMembers, mine->otherMembers)
                                            : unionOfOtherMembers(mine->otherMembers, n.otherMembers);
        if (theirsWins)
            *mine = n;
        mine->otherMembers = members;
    }

    const qint64 now = clock.nowMicros();
    SyncPayload merged;
    merged.deletedNotes = Tombstones::merged(local.deletedNotes, remote.deletedNotes, now);
    merged.notes = notes.take();
    if (!merged.deletedNotes.isEmpty()) {
        const QHash<QString, qint64> removed = Tombstones::byId(merged.deletedNotes);
        // Applies to notes from both sides. An unreadable note stays whatever its tombstone says.
        merged.notes.removeIf([&](const Note &n) {
            const auto it = removed.constFind(n.id);
            return it != removed.constEnd() && !n.isUnreadable() && tombstoneRemoves(*it, n);
        });
    }

    int copies = 0;
    if (!toCopy.isEmpty()) {
        // Ids a copy must not take. Tombstone ids count too, as a copy under one of them could be
        // removed as deleted by a later merge.
        QSet<QString> used;
        for (const Note &n : std::as_const(merged.notes))
            used.insert(n.id);
        for (const Tombstone &t : std::as_const(merged.deletedNotes))
            used.insert(t.id);
        const DateTime stamp = clock.nowLocal();
        for (const Note &loser : std::as_const(toCopy)) {
            // Looks at the list as it grows, so copies appended earlier in this loop are seen as
            // well.
            if (ConflictCopies::alreadyKept(loser, merged.notes))
                continue;
            merged.notes.append(ConflictCopies::make(loser, used, stamp));
            ++copies;
        }
    }
    // Adds to what the report already holds. There can be more losers than copies, because deleted
    // losers and those already kept get no copy.
    if (report) {
        report->losers += losers;
        report->conflictCopies += copies;
    }

    // Remote folders go in first and local ones replace them by id, so the local version wins
    // without comparing times. The order is the remote one, with folders known only locally at the
    // end.
    OrderedById<Folder> folders;
    folders.reserve(local.folders.size() + remote.folders.size());
    for (const Folder &f : remote.folders)
        folders.put(f);
    for (const Folder &f : local.folders) {
        Folder mine = f;
        if (const Folder *theirs = folders.find(f.id))
            mine.otherMembers = unionOfOtherMembers(f.otherMembers, theirs->otherMembers);
        folders.put(mine);
    }

    merged.folders = folders.take();
    merged.lastModified = clock.nowUtc();
    // Taken whole from one side, the remote one unless it has none; unlike those of notes and
    // folders, these are not united.
    merged.otherMembers = remote.otherMembers.isEmpty() ? local.otherMembers : remote.otherMembers;
    return merged;
}
