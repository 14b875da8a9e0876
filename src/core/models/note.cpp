/*
 * Copies, compares, writes and reads note records, keeping a local time and its UTC instant side
 * by side. JSON comes in either as a parsed map through fromJson or straight from a reader through
 * read, and both must yield the same record and report the same first error. It goes out through
 * appendJson, which toJson wraps. Members with unknown keys and elements that could not be read
 * travel along as raw text, so that a rewrite keeps them. Code that sets a time must set its UTC
 * partner too, because the comparison of two notes relies on the pair.
 */
#include "note.h"

#include "record_json.h"

#include <QSet>

using namespace Qt::Literals::StringLiterals;

// Starts from a full copy, so whatever the options leave unset carries over, otherMembers
// included. lastEdited is not advanced here; that is left to setLastEdited.
Note Note::copyWith(const CopyOptions &options) const
{
    Note n = *this;
    if (options.isArchived)
        n.isArchived = *options.isArchived;
    if (options.isPinned)
        n.isPinned = *options.isPinned;
    // Clearing wins when both clearDeletedAt and deletedAt are given. Either way the UTC partner
    // changes in the same step, so a stale deletion instant can't outlive its local time.
    if (options.clearDeletedAt) {
        n.deletedAt.reset();
        n.deletedAtUtc.reset();
    } else if (options.deletedAt) {
        n.deletedAt = options.deletedAt;
        n.deletedAtUtc = options.deletedAt->toUtc();
    }
    if (options.clearFolderId)
        n.folderId.reset();
    return n;
}

// Both fields must move together. If lastEdited alone moved by exactly 30 minutes, the old UTC
// value would still pass fits as another zone's offset, and the note would be ordered by its old
// instant.
void Note::setLastEdited(const DateTime &now)
{
    lastEdited = now;
    lastEditedUtc = now.toUtc();
}

namespace {

// A UTC instant fits a local text when the two differ by a zone offset: whole quarter
// hours within ±14 h (every zone in use), same seconds and fraction.
bool fits(const DateTime &local, const DateTime &utc)
{
    // A time already in UTC leaves no room for an offset, so the two instants must be equal.
    if (local.isUtc())
        return local.instantMicros() == utc.instantMicros();
    constexpr qint64 kQuarter = 15LL * 60 * 1000000;
    constexpr qint64 kMaxOffset = 14LL * 3600 * 1000000;
    // The local clock reading minus the UTC instant gives the offset. For 14:00 against 12:00 UTC
    // it is 7,200,000,000 microseconds, or eight quarters, and fits; 14:07 leaves a remainder of
    // seven minutes and does not. Offsets west of UTC are negative, and their remainder is zero in
    // the same way.
    const qint64 offset = local.fieldMicros() - utc.instantMicros();
    return offset % kQuarter == 0 && offset >= -kMaxOffset && offset <= kMaxOffset;
}

} // namespace

std::optional<qint64> Note::exactEffectiveMicros() const
{
    // A deleted note is timed by its deletion alone: if that pair is missing or doesn't fit, the
    // result is empty rather than the instant of the last edit.
    if (deletedAt) {
        if (deletedAtUtc && fits(*deletedAt, *deletedAtUtc))
            return deletedAtUtc->instantMicros();
        return std::nullopt;
    }
    if (lastEditedUtc && fits(lastEdited, *lastEditedUtc))
        return lastEditedUtc->instantMicros();
    return std::nullopt;
}

bool Note::changedLaterThan(const Note &other) const
{
    const std::optional<qint64> mine = exactEffectiveMicros();
    const std::optional<qint64> theirs = other.exactEffectiveMicros();
    // The exact instants count only as a pair. When one side lacks its own, both fall back to
    // their local texts, so that the two are measured the same way. The comparison is strict: of
    // two notes with equal times, neither is later.
    if (mine && theirs)
        return *mine > *theirs;
    return effectiveTime().instantMicros() > other.effectiveTime().instantMicros();
}

// Deletion counts by presence only: deleting or restoring a note is a difference, while two
// deletions at different times are not.
bool Note::sameContent(const Note &o) const
{
    return title == o.title && body == o.body && tags == o.tags && colorIndex == o.colorIndex && folderId == o.folderId
        && isArchived == o.isArchived && isPinned == o.isPinned && isLocked == o.isLocked
        && deletedAt.has_value() == o.deletedAt.has_value();
}

Note Note::makeUnreadable(UnreadableNote what)
{
    Note n;
    // Ids read from a list are never empty, and a control character keeps this one
    // apart from anything a user could type.
    n.id = QStringLiteral("\x01unreadable:%1").arg(what.position);
    // The move must come after the id is built, since the id takes its number from what.position.
    // Copies of the note share this one constant record.
    n.unreadable = std::make_shared<const UnreadableNote>(std::move(what));
    return n;
}

bool Note::sameStoredForm(const Note &o) const
{
    if (unreadable || o.unreadable)
        return unreadable && o.unreadable && unreadable->text == o.unreadable->text;
    const bool sameDeleted = deletedAt.has_value() == o.deletedAt.has_value()
        && (!deletedAt || deletedAt->isIdenticalTo(*o.deletedAt));
    auto same = [](const std::optional<DateTime> &a, const std::optional<DateTime> &b) {
        return a.has_value() == b.has_value() && (!a || a->isIdenticalTo(*b));
    };
    // A field added to appendJson must be compared here as well, or a change to it would pass as
    // the same stored form.
    return id == o.id && title == o.title && body == o.body && lastEdited.isIdenticalTo(o.lastEdited)
        && colorIndex == o.colorIndex && isArchived == o.isArchived && isPinned == o.isPinned
        && isLocked == o.isLocked && sameDeleted && tags == o.tags && folderId == o.folderId
        && same(lastEditedUtc, o.lastEditedUtc) && same(deletedAtUtc, o.deletedAtUtc) && otherMembers == o.otherMembers;
}

void Note::appendJson(QString &out) const
{
    using namespace JsonText;
    if (unreadable) {
        out += unreadable->text;
        return;
    }
    out += "{"_L1;
    appendKey(out, u"id"); appendString(out, id);
    out += ","_L1; appendKey(out, u"title"); appendString(out, title);
    out += ","_L1; appendKey(out, u"body"); appendString(out, body);
    out += ","_L1; appendKey(out, u"lastEdited"); appendString(out, lastEdited.toIso8601());
    out += ","_L1; appendKey(out, u"colorIndex"); out += QString::number(colorIndex);
    out += ","_L1; appendKey(out, u"isArchived"); RecordJson::appendBool(out, isArchived);
    out += ","_L1; appendKey(out, u"isPinned"); RecordJson::appendBool(out, isPinned);
    out += ","_L1; appendKey(out, u"isLocked"); RecordJson::appendBool(out, isLocked);
    out += ","_L1; appendKey(out, u"deletedAt");
    if (deletedAt)
        appendString(out, deletedAt->toIso8601());
    else
        out += "null"_L1;
    out += ","_L1; appendKey(out, u"tags"); out += "["_L1;
    // The comma goes before every tag but the first, so two tags give ["a","b"] and an empty list
    // gives [].
    for (qsizetype i = 0; i < tags.size(); ++i) {
        if (i)
            out += ","_L1;
        appendString(out, tags.at(i));
    }
    out += "]"_L1;
    out += ","_L1; appendKey(out, u"folderId");
    if (folderId)
        appendString(out, *folderId);
    else
        out += "null"_L1;
    // Unlike deletedAt and folderId, a missing UTC time is left out rather than written as null,
    // so a note stored without the key doesn't gain it.
    if (lastEditedUtc) {
        out += ","_L1; appendKey(out, u"lastEditedUtc"); appendString(out, lastEditedUtc->toIso8601());
    }
    if (deletedAtUtc) {
        out += ","_L1; appendKey(out, u"deletedAtUtc"); appendString(out, deletedAtUtc->toIso8601());
    }
    // This text brings its own leading comma and is empty when there are no such members, so no
    // separator is added.
    out += otherMembers;
    out += "}"_L1;
}

QString Note::toJson() const
{
    QString out;
    out.reserve(body.size() + title.size() + 256);
    appendJson(out);
    return out;
}

// The order of these reads decides which fault is reported when several fields are bad; read
// repeats the same order.
Note Note::fromJson(const QCborMap &o)
{
    using namespace RecordJson;
    constexpr const char *kind = "Note";
    Note n;
    n.id = requiredString(o, "id"_L1, kind);
    if (n.id.isEmpty())
        failEmpty("id"_L1, kind);
    n.title = requiredString(o, "title"_L1, kind);
    n.body = requiredString(o, "body"_L1, kind);
    n.lastEdited = requiredDateTime(o, "lastEdited"_L1, kind);
    n.colorIndex = requiredInteger(o, "colorIndex"_L1, kind);
    n.isArchived = optionalBool(o, "isArchived"_L1, kind);
    n.isPinned = optionalBool(o, "isPinned"_L1, kind);
    n.isLocked = optionalBool(o, "isLocked"_L1, kind);
    n.deletedAt = optionalDateTime(o, "deletedAt"_L1, kind);
    n.tags = optionalStringList(o, "tags"_L1, kind);
    n.folderId = optionalString(o, "folderId"_L1, kind);
    n.lastEditedUtc = utcMember(o, "lastEditedUtc"_L1);
    // A live note drops a stored deletedAtUtc. As the key is listed as known below, it isn't kept
    // among the other members either.
    n.deletedAtUtc = n.deletedAt ? utcMember(o, "deletedAtUtc"_L1) : std::nullopt;
    // Must list the keys appendJson writes by itself: one left out would be kept in otherMembers
    // too and written twice.
    static const QSet<QString> known = {u"id"_s, u"title"_s, u"body"_s, u"lastEdited"_s, u"colorIndex"_s,
                                        u"isArchived"_s, u"isPinned"_s, u"isLocked"_s, u"deletedAt"_s,
                                        u"tags"_s, u"folderId"_s, u"lastEditedUtc"_s, u"deletedAtUtc"_s};
    n.otherMembers = otherMembersOf(o, known);
    return n;
}

Note Note::read(JsonText::Reader &r)
{
    using namespace RecordJson;
    constexpr const char *kind = "Note";
    Note n;
    // Optional holders tell a missing key from an empty string or a zero, which the plain fields
    // of the note could not.
    std::optional<QString> id, title, body, folderId;
    std::optional<DateTime> lastEdited, deletedAt;
    std::optional<qint64> colorIndex;
    // Keys may come in any order, so field faults are held back until the whole object is read.
    // With a bad colorIndex written first and no title at all, the title is still reported first,
    // as in fromJson.
    FieldErrors errors;
    OtherMembers other;
    QString key;
    r.beginObject();
    while (r.nextMember(key)) {
        // As the object reader: a repeated key takes its last value.
        if (key == "id"_L1)
            errors.read("id"_L1, [&] { id = readString(r, "id"_L1, kind); });
        else if (key == "title"_L1)
            errors.read("title"_L1, [&] { title = readString(r, "title"_L1, kind); });
        else if (key == "body"_L1)
            errors.read("body"_L1, [&] { body = readString(r, "body"_L1, kind); });
        else if (key == "lastEdited"_L1)
            errors.read("lastEdited"_L1, [&] { lastEdited = readDateTime(r, "lastEdited"_L1, kind); });
        else if (key == "colorIndex"_L1)
            errors.read("colorIndex"_L1, [&] { colorIndex = readInteger(r, "colorIndex"_L1, kind); });
        else if (key == "isArchived"_L1)
            errors.read("isArchived"_L1, [&] { n.isArchived = readBool(r, "isArchived"_L1, kind); });
        else if (key == "isPinned"_L1)
            errors.read("isPinned"_L1, [&] { n.isPinned = readBool(r, "isPinned"_L1, kind); });
        else if (key == "isLocked"_L1)
            errors.read("isLocked"_L1, [&] { n.isLocked = readBool(r, "isLocked"_L1, kind); });
        else if (key == "deletedAt"_L1)
            errors.read("deletedAt"_L1, [&] { deletedAt = readDateTime(r, "deletedAt"_L1, kind); });
        else if (key == "tags"_L1)
            errors.read("tags"_L1, [&] { n.tags = readStringList(r, "tags"_L1, kind); });
        else if (key == "folderId"_L1)
            errors.read("folderId"_L1, [&] { folderId = readString(r, "folderId"_L1, kind); });
        else if (key == "lastEditedUtc"_L1)
            n.lastEditedUtc = readUtcMember(r);
        else if (key == "deletedAtUtc"_L1)
            n.deletedAtUtc = readUtcMember(r);
        else
            other.add(key, r.readValue());
    }
    // Checked in the order fromJson checks them, so both report the same first fault.
    errors.throwFirst("id"_L1);
    n.id = required(std::move(id), "id"_L1, kind);
    if (n.id.isEmpty())
        failEmpty("id"_L1, kind);
    errors.throwFirst("title"_L1);
    n.title = required(std::move(title), "title"_L1, kind);
    errors.throwFirst("body"_L1);
    n.body = required(std::move(body), "body"_L1, kind);
    errors.throwFirst("lastEdited"_L1);
    n.lastEdited = required(std::move(lastEdited), "lastEdited"_L1, kind);
    errors.throwFirst("colorIndex"_L1);
    n.colorIndex = required(std::move(colorIndex), "colorIndex"_L1, kind);
    // These keys may be absent, so only held faults are raised; an absent flag stays false and
    // absent tags stay empty.
    for (QLatin1StringView k : {"isArchived"_L1, "isPinned"_L1, "isLocked"_L1, "deletedAt"_L1, "tags"_L1, "folderId"_L1})
        errors.throwFirst(k);
    n.deletedAt = deletedAt;
    n.folderId = folderId;
    // Decided after the loop because deletedAtUtc may stand before deletedAt in the text.
    if (!n.deletedAt)
        n.deletedAtUtc.reset(); // a live note has no deletion to time
    n.otherMembers = other.take();
    return n;
}
