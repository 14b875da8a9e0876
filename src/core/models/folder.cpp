#include "folder.h"

#include "record_json.h"

using namespace Qt::Literals::StringLiterals;

void Folder::appendJson(QString &out) const
{
    using namespace JsonText;
    out += "{"_L1;
    appendKey(out, u"id"); appendString(out, id);
    out += ","_L1; appendKey(out, u"name"); appendString(out, name);
    out += ","_L1; appendKey(out, u"colorIndex"); out += QString::number(colorIndex);
    out += ","_L1; appendKey(out, u"isLocked"); RecordJson::appendBool(out, isLocked);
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
    return f;
}
