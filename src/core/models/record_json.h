#pragma once

#include "date_time.h"
#include "json_text.h"

#include <QCborMap>
#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>

#include <optional>

// Strict readers for the keys of a record's JSON object; each throws FormatError
// naming the record kind and key.
namespace RecordJson {

// A record's key whose value is missing or wrong; `problem` says what is wrong with
// it in plain words ("is not a date"), for telling the user which record failed.
class FieldError : public FormatError
{
public:
    FieldError(const QString &message, QString key, QString problem)
        : FormatError(message), m_key(std::move(key)), m_problem(std::move(problem)) {}
    QString key() const { return m_key; }
    QString problem() const { return m_problem; }

private:
    QString m_key;
    QString m_problem;
};

QString requiredString(const QCborMap &o, QLatin1StringView key, const char *kind);
qint64 requiredInteger(const QCborMap &o, QLatin1StringView key, const char *kind);
DateTime requiredDateTime(const QCborMap &o, QLatin1StringView key, const char *kind);
bool optionalBool(const QCborMap &o, QLatin1StringView key, const char *kind);
std::optional<QString> optionalString(const QCborMap &o, QLatin1StringView key, const char *kind);
std::optional<DateTime> optionalDateTime(const QCborMap &o, QLatin1StringView key, const char *kind);
QStringList optionalStringList(const QCborMap &o, QLatin1StringView key, const char *kind);

// The same rules for a value read from a JsonText::Reader, where a record is decoded
// member by member: null reads as absent (nullopt, false or empty).
std::optional<QString> readString(JsonText::Reader &r, QLatin1StringView key, const char *kind);
std::optional<qint64> readInteger(JsonText::Reader &r, QLatin1StringView key, const char *kind);
std::optional<DateTime> readDateTime(JsonText::Reader &r, QLatin1StringView key, const char *kind);
bool readBool(JsonText::Reader &r, QLatin1StringView key, const char *kind);
QStringList readStringList(JsonText::Reader &r, QLatin1StringView key, const char *kind);
// The wrong values met while reading an object member by member, by key: a repeated
// key takes its last value, so an error only counts if no good value follows it.
class FieldErrors
{
public:
    // Reads one member with `read`, keeping a wrong value's error for its key.
    template<class Read>
    void read(QLatin1StringView key, Read &&read)
    {
        try {
            read();
            m_errors.remove(key);
        } catch (const FormatError &e) {
            note(key, e);
        }
    }
    // Throws the error kept for the key, if any (called in the record's field order).
    void throwFirst(QLatin1StringView key) const;

private:
    void note(QLatin1StringView key, const FormatError &error);
    QHash<QLatin1StringView, FieldError> m_errors;
};

// A required member's value, or FormatError "is missing".
template<class T>
T required(std::optional<T> &&value, QLatin1StringView key, const char *kind);

void appendBool(QString &out, bool value);

// A UTC instant this app writes beside a local time ("lastEditedUtc"); anything else
// there (missing, null, not a UTC date-time text) reads as none, never as an error:
// the local time it goes with stays the record's own.
std::optional<DateTime> utcMember(const QCborMap &o, QLatin1StringView key);
std::optional<DateTime> readUtcMember(JsonText::Reader &r);

// Another writer's members, kept to be written back: compact text of the form
// ,"key":value,... in their first order; a repeated key takes its last value.
class OtherMembers
{
public:
    void add(const QString &key, const QCborValue &value);
    QString take();

private:
    QList<std::pair<QString, QCborValue>> m_members;
};
QString otherMembersOf(const QCborMap &o, const QSet<QString> &known);

[[noreturn]] void failMissing(QLatin1StringView key, const char *kind);
// FieldError "is empty" (an id must name something).
[[noreturn]] void failEmpty(QLatin1StringView key, const char *kind);

template<class T>
T required(std::optional<T> &&value, QLatin1StringView key, const char *kind)
{
    if (!value)
        failMissing(key, kind);
    return std::move(*value);
}

} // namespace RecordJson
