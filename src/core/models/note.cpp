#include "note.h"

#include "record_json.h"

using namespace Qt::Literals::StringLiterals;

Note Note::copyWith(const CopyOptions &options) const
{
    Note n = *this;
    if (options.isArchived)
        n.isArchived = *options.isArchived;
    if (options.isPinned)
        n.isPinned = *options.isPinned;
    if (options.clearDeletedAt)
        n.deletedAt.reset();
    else if (options.deletedAt)
        n.deletedAt = options.deletedAt;
    if (options.clearFolderId)
        n.folderId.reset();
    return n;
}

bool Note::sameStoredForm(const Note &o) const
{
    const bool sameDeleted = deletedAt.has_value() == o.deletedAt.has_value()
        && (!deletedAt || deletedAt->isIdenticalTo(*o.deletedAt));
    return id == o.id && title == o.title && body == o.body && lastEdited.isIdenticalTo(o.lastEdited)
        && colorIndex == o.colorIndex && isArchived == o.isArchived && isPinned == o.isPinned
        && isLocked == o.isLocked && sameDeleted && tags == o.tags && folderId == o.folderId;
}

void Note::appendJson(QString &out) const
{
    using namespace JsonText;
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
    out += "}"_L1;
}

QString Note::toJson() const
{
    QString out;
    out.reserve(body.size() + title.size() + 256);
    appendJson(out);
    return out;
}

Note Note::fromJson(const QCborMap &o)
{
    using namespace RecordJson;
    constexpr const char *kind = "Note";
    Note n;
    n.id = requiredString(o, "id"_L1, kind);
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
    return n;
}
