#pragma once

#include "date_time.h"
#include "json_text.h"

#include <QCborMap>
#include <QStringList>

#include <optional>

// Strict readers for the keys of a record's JSON object; each throws FormatError
// naming the record kind and key.
namespace RecordJson {

QString requiredString(const QCborMap &o, QLatin1StringView key, const char *kind);
qint64 requiredInteger(const QCborMap &o, QLatin1StringView key, const char *kind);
DateTime requiredDateTime(const QCborMap &o, QLatin1StringView key, const char *kind);
bool optionalBool(const QCborMap &o, QLatin1StringView key, const char *kind);
std::optional<QString> optionalString(const QCborMap &o, QLatin1StringView key, const char *kind);
std::optional<DateTime> optionalDateTime(const QCborMap &o, QLatin1StringView key, const char *kind);
QStringList optionalStringList(const QCborMap &o, QLatin1StringView key, const char *kind);

void appendBool(QString &out, bool value);

} // namespace RecordJson
