#include "folder.h"

#include "record_json.h"

using namespace Qt::Literals::StringLiterals;

Folder Folder::makeUnreadable(UnreadableFolder what)
{
    Folder f;
    // Ids read from a list are never empty, and a control character keeps this one
    // apart from anything a user could type.
    f.id = QStringLiteral("\x01unreadable:%1").arg(what.position);
    // Moved only now, since the id above still needs what.position.
    f.unreadable = std::make_shared<const UnreadableFolder>(std::move(what));
    return f;
}

void Folder::appendJson(QString &out) const
{
    using namespace JsonText;
    if (unreadable) {
        out += unreadable->text;
        return;
    }
    out += "{"_L1;
    appendKey(out, u"id"); appendString(out, id);
    out += ","_L1; appendKey(out, u"name"); appendString(out, name);
    out += ","_L1; appendKey(out, u"colorIndex"); out += QString::number(colorIndex);
    out += ","_L1; appendKey(out, u"isLocked"); RecordJson::appendBool(out, isLocked);
    // Added with no separator, so it must be empty or start with its own comma.
    out += otherMembers;
    out += "}"_L1;
}

QString Folder::toJson() const
{
    QString out;
    appendJson(out);
    return out;
}

Folder Folder::fromJson(const QCborMap &o)
{
    using namespace RecordJson;
    constexpr const char *kind = "Folder";
    Folder f;
    f.id = requiredString(o, "id"_L1, kind);
    f.name = requiredString(o, "name"_L1, kind);
    f.colorIndex = requiredInteger(o, "colorIndex"_L1, kind);
    f.isLocked = optionalBool(o, "isLocked"_L1, kind);
    // Must match the keys appendJson writes: one left out would also land in otherMembers and be
    // written twice.
    static const QSet<QString> known = {u"id"_s, u"name"_s, u"colorIndex"_s, u"isLocked"_s};
    f.otherMembers = otherMembersOf(o, known);
    return f;
}

Folder Folder::read(JsonText::Reader &r)
{
    using namespace RecordJson;
    constexpr const char *kind = "Folder";
    Folder f;
    // Optionals tell a missing member from an empty name or a colorIndex of 0.
    std::optional<QString> id, name;
    std::optional<qint64> colorIndex;
    FieldErrors errors;
    OtherMembers other;
    QString key;
    r.beginObject();
    // Each branch has to consume the value, or the next nextMember call finds no ',' or '}'.
    while (r.nextMember(key)) {
        if (key == "id"_L1)
            errors.read("id"_L1, [&] { id = readString(r, "id"_L1, kind); });
        else if (key == "name"_L1)
            errors.read("name"_L1, [&] { name = readString(r, "name"_L1, kind); });
        else if (key == "colorIndex"_L1)
            errors.read("colorIndex"_L1, [&] { colorIndex = readInteger(r, "colorIndex"_L1, kind); });
        else if (key == "isLocked"_L1)
            errors.read("isLocked"_L1, [&] { f.isLocked = readBool(r, "isLocked"_L1, kind); });
        else
            other.add(key, r.readValue());
    }
    // Checked in fromJson's order, not the text's: with a bad name stored before a missing id, the
    // id is reported.
    errors.throwFirst("id"_L1);
    f.id = required(std::move(id), "id"_L1, kind);
    errors.throwFirst("name"_L1);
    f.name = required(std::move(name), "name"_L1, kind);
    errors.throwFirst("colorIndex"_L1);
    f.colorIndex = required(std::move(colorIndex), "colorIndex"_L1, kind);
    errors.throwFirst("isLocked"_L1);
    f.otherMembers = other.take();
    return f;
}
