/*
 * Turns the members of a record's JSON object into typed values and reports a bad one by record
 * kind and key. One set of functions looks keys up in a complete map; the other takes values from
 * a streaming reader, which must be left just past the value even when it is wrong. Both raise
 * errors through the same helper, so their wording agrees. While streaming, errors can be held per
 * key until the object has been read, then thrown in the order the caller asks. Members the caller
 * does not know are gathered as text to be written back.
 */
#include "record_json.h"

#include <QCborArray>

namespace RecordJson {

namespace {

// The same fault in the words a user reads.
QString plainProblem(QLatin1StringView what)
{
    // These comparisons match the exact texts passed to fail() in this file. If one is reworded
    // there but not here, it falls through to the last line and the user sees the technical
    // wording.
    if (what == QLatin1String("is not a date-time text") || what == QLatin1String("is not a valid date-time"))
        return QStringLiteral("is not a date");
    if (what == QLatin1String("is not a string"))
        return QStringLiteral("is not a text");
    if (what == QLatin1String("is not an integer"))
        return QStringLiteral("is not a whole number");
    if (what == QLatin1String("is not an array") || what == QLatin1String("holds an element that is not a string"))
        return QStringLiteral("is not a list of texts");
    return QString(what);
}

// Builds both texts of the error: the full message with kind and key, and the plain problem alone.
// It never returns, so callers need no return after it.
[[noreturn]] void fail(const char *kind, QLatin1StringView key, const char *what)
{
    throw FieldError(QStringLiteral("%1: \"%2\" %3").arg(QLatin1String(kind), key, QLatin1String(what)), QString(key),
                     plainProblem(QLatin1StringView(what)));
}

bool isAbsent(const QCborValue &v) { return v.isUndefined() || v.isNull(); }

// Callers deal with absent values first, because a null arriving here would be reported as a wrong
// type.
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
    // A key that is not in the map yields an undefined value, so a missing member and an explicit
    // null take the same path below.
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
    // A value held as a double, such as 1.5, is refused rather than rounded.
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
    // Nothing is coerced: 0, 1 or "true" is an error, while an absent value has already read as
    // false.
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
    // The caller cannot tell a missing list from an empty one; both give an empty result.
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

// Gives the required() template in the header a way to reach fail(), which is local to this source
// file.
void failMissing(QLatin1StringView key, const char *kind)
{
    fail(kind, key, "is missing");
}

void failEmpty(QLatin1StringView key, const char *kind)
{
    fail(kind, key, "is empty");
}

// Each reader consumes the whole value before it reports a wrong type, so the caller
// can keep reading the object.
std::optional<QString> readString(JsonText::Reader &r, QLatin1StringView key, const char *kind)
{
    switch (r.peek()) {
    case JsonText::Reader::Kind::String: return r.readString();
    case JsonText::Reader::Kind::Null: r.skipValue(); return std::nullopt;
    default: r.skipValue(); fail(kind, key, "is not a string");
    }
}

std::optional<qint64> readInteger(JsonText::Reader &r, QLatin1StringView key, const char *kind)
{
    // Taking the value out first moves the reader past it, whichever way the checks below end.
    const QCborValue v = r.readValue();
    if (isAbsent(v))
        return std::nullopt;
    if (!v.isInteger())
        fail(kind, key, "is not an integer");
    return v.toInteger();
}

std::optional<DateTime> readDateTime(JsonText::Reader &r, QLatin1StringView key, const char *kind)
{
    // The kind is kept because skipValue() moves on, after which peek() would describe whatever
    // follows.
    const JsonText::Reader::Kind k = r.peek();
    if (k != JsonText::Reader::Kind::String) {
        r.skipValue();
        if (k == JsonText::Reader::Kind::Null)
            return std::nullopt;
        fail(kind, key, "is not a date-time text");
    }
    const auto dt = DateTime::parse(r.readString());
    if (!dt)
        fail(kind, key, "is not a valid date-time");
    return dt;
}

bool readBool(JsonText::Reader &r, QLatin1StringView key, const char *kind)
{
    const JsonText::Reader::Kind k = r.peek();
    // The kind alone tells true from false, so the value can be skipped before it is judged, and
    // the failing case needs no skip of its own.
    r.skipValue();
    switch (k) {
    case JsonText::Reader::Kind::True: return true;
    case JsonText::Reader::Kind::False:
    case JsonText::Reader::Kind::Null: return false;
    default: fail(kind, key, "is not true or false");
    }
}

QStringList readStringList(JsonText::Reader &r, QLatin1StringView key, const char *kind)
{
    if (r.peek() != JsonText::Reader::Kind::Array) {
        const bool null = r.peek() == JsonText::Reader::Kind::Null;
        r.skipValue();
        if (null)
            return {};
        fail(kind, key, "is not an array");
    }
    QStringList list;
    bool allStrings = true;
    r.beginArray();
    // The first element that is not a string clears the flag, and the rest are only skipped. For
    // ["a", 1, "b"] the list stops at "a", the loop still runs to the end of the array, and only
    // then is the error thrown.
    while (r.nextElement()) {
        if (allStrings && r.peek() == JsonText::Reader::Kind::String) {
            list.append(r.readString());
        } else {
            allStrings = false;
            r.skipValue();
        }
    }
    if (!allStrings)
        fail(kind, key, "holds an element that is not a string");
    return list;
}

void FieldErrors::note(QLatin1StringView key, const FormatError &error)
{
    // Errors of the text itself end the read; a wrong value waits, as a later
    // member with the same key replaces it.
    if (error.message().startsWith(QLatin1String("invalid JSON")))
        throw error;
    // A FieldError is kept with its own key and plain wording; another FormatError is wrapped
    // under this key, its message serving as both texts. Inserting replaces an earlier error for
    // the key, and read() removes it after a good value: 5 then a valid date leaves no error, the
    // reverse order leaves one.
    const auto *field = dynamic_cast<const FieldError *>(&error);
    m_errors.insert(key, field ? *field : FieldError(error.message(), QString(key), error.message()));
}

// The hash has no useful order, so which of several errors surfaces depends on the order in which
// the caller asks for keys.
void FieldErrors::throwFirst(QLatin1StringView key) const
{
    const auto it = m_errors.constFind(key);
    if (it != m_errors.constEnd())
        throw *it;
}

void appendBool(QString &out, bool value)
{
    out += value ? QLatin1String("true") : QLatin1String("false");
}

namespace {

// Returns nullopt instead of calling fail(). A text that parses but is not UTC is dropped too,
// since it cannot be taken as the instant.
std::optional<DateTime> utcFrom(const QCborValue &v)
{
    if (!v.isString())
        return std::nullopt;
    const std::optional<DateTime> dt = DateTime::parse(v.toString());
    if (!dt || !dt->isUtc())
        return std::nullopt;
    return dt->toUtc();
}

} // namespace

std::optional<DateTime> utcMember(const QCborMap &o, QLatin1StringView key)
{
    return utcFrom(o.value(QString(key)));
}

std::optional<DateTime> readUtcMember(JsonText::Reader &r)
{
    return utcFrom(r.readValue());
}

// Searches linearly so that a repeated key keeps its first position but takes the new value: a=1,
// b=2, a=3 ends as a=3, b=2.
void OtherMembers::add(const QString &key, const QCborValue &value)
{
    for (auto &member : m_members) {
        if (member.first == key) {
            member.second = value;
            return;
        }
    }
    m_members.append({key, value});
}

// Every member brings its own leading comma, so the result can be appended directly after a member
// already written; with no members it is empty. The list is cleared, so a second call returns
// nothing until more is added.
QString OtherMembers::take()
{
    QString out;
    for (const auto &[key, value] : std::as_const(m_members)) {
        out += QLatin1Char(',');
        JsonText::appendKey(out, key);
        JsonText::appendValue(out, value);
    }
    m_members.clear();
    return out;
}

QString otherMembersOf(const QCborMap &o, const QSet<QString> &known)
{
    OtherMembers other;
    for (auto it = o.cbegin(); it != o.cend(); ++it) {
        const QString key = it.key().toString();
        if (!known.contains(key))
            other.add(key, it.value());
    }
    return other.take();
}

} // namespace RecordJson
