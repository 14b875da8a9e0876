#include "record_json.h"

#include <QCborArray>

namespace RecordJson {

namespace {

[[noreturn]] void fail(const char *kind, QLatin1StringView key, const char *what)
{
    throw FormatError(QStringLiteral("%1: \"%2\" %3").arg(QLatin1String(kind), key, QLatin1String(what)));
}

bool isAbsent(const QCborValue &v) { return v.isUndefined() || v.isNull(); }

DateTime parseDate(const QCborValue &v, QLatin1StringView key, const char *kind)
{
    if (!v.isString())
        fail(kind, key, "is not a date-time text");
    const auto dt = DateTime::parse(v.toString());
    if (!dt)
        fail(kind, key, "is not a valid date-time");
    return *dt;
}

} // namespace

QString requiredString(const QCborMap &o, QLatin1StringView key, const char *kind)
{
    const QCborValue v = o.value(QString(key));
    if (isAbsent(v))
        fail(kind, key, "is missing");
    if (!v.isString())
        fail(kind, key, "is not a string");
    return v.toString();
}

qint64 requiredInteger(const QCborMap &o, QLatin1StringView key, const char *kind)
{
    const QCborValue v = o.value(QString(key));
    if (isAbsent(v))
        fail(kind, key, "is missing");
    if (!v.isInteger())
        fail(kind, key, "is not an integer");
    return v.toInteger();
}

DateTime requiredDateTime(const QCborMap &o, QLatin1StringView key, const char *kind)
{
    const QCborValue v = o.value(QString(key));
    if (isAbsent(v))
        fail(kind, key, "is missing");
    return parseDate(v, key, kind);
}

bool optionalBool(const QCborMap &o, QLatin1StringView key, const char *kind)
{
    const QCborValue v = o.value(QString(key));
    if (isAbsent(v))
        return false;
    if (!v.isBool())
        fail(kind, key, "is not true or false");
    return v.toBool();
}

std::optional<QString> optionalString(const QCborMap &o, QLatin1StringView key, const char *kind)
{
    const QCborValue v = o.value(QString(key));
    if (isAbsent(v))
        return std::nullopt;
    if (!v.isString())
        fail(kind, key, "is not a string");
    return v.toString();
}

std::optional<DateTime> optionalDateTime(const QCborMap &o, QLatin1StringView key, const char *kind)
{
    const QCborValue v = o.value(QString(key));
    if (isAbsent(v))
        return std::nullopt;
    return parseDate(v, key, kind);
}

QStringList optionalStringList(const QCborMap &o, QLatin1StringView key, const char *kind)
{
    const QCborValue v = o.value(QString(key));
    if (isAbsent(v))
        return {};
    if (!v.isArray())
        fail(kind, key, "is not an array");
    const QCborArray a = v.toArray();
    QStringList list;
    list.reserve(a.size());
    for (const QCborValue &e : a) {
        // Rejected on reading rather than failing later where the tag is used.
        if (!e.isString())
            fail(kind, key, "holds an element that is not a string");
        list.append(e.toString());
    }
    return list;
}

void appendBool(QString &out, bool value)
{
    out += value ? QLatin1String("true") : QLatin1String("false");
}

} // namespace RecordJson
