#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QCborValue>
#include <QList>
#include <QString>
#include <QStringView>

#include <memory>
#include <stdexcept>

// Compact JSON writing with a fixed key order (QJsonObject sorts its keys, so
// records and payloads are written by hand through these helpers).
namespace JsonText {

// Appends s as a quoted JSON string: '"' and '\' escaped, control characters as
// \b \t \n \f \r or \u00xx, lone surrogates as \udxxx, everything else as is.
void appendString(QString &out, QStringView s);
QString quoted(QStringView s);

// Appends `"key":` (key written as a JSON string).
void appendKey(QString &out, QStringView key);

// Parses JSON text into a value tree that keeps what QJsonDocument loses: object
// keys in their written order, and integers apart from other numbers (3 is an
// integer, 3.0 and 3e0 are not). A repeated key keeps its first place and last value.
// Throws FormatError with the position for anything that is not JSON.
// An integer beyond qint64 is read as a double, or with AsWritten as its text (a tagged
// string that appendValue writes back as is): for values kept only to be written again.
enum class LargeIntegers { AsDouble, AsWritten };
QCborValue parse(QStringView text, LargeIntegers largeIntegers = LargeIntegers::AsDouble);

// A top-level object read member by member from UTF-8 bytes, for a file whose large
// string values are only needed later: those are checked (syntax and UTF-8) but kept as
// written, escaped and without the quotes, as a view into the file's bytes (shared, not
// copied), so reading the file costs one scan of them rather than building them.
struct Member
{
    QString key;
    QCborValue value;      // when !isEscaped
    QByteArray source;     // when isEscaped: the whole text read...
    qsizetype from = 0;    // ...and where the escaped string lies in it
    qsizetype length = 0;
    bool isEscaped = false;
    QByteArrayView escaped() const { return QByteArrayView(source).sliced(from, length); }
};
// Members in written order (a repeated key appears again). Strings longer than
// keepEscapedAbove bytes are kept escaped. A leading byte order mark is skipped.
// Throws FormatError for text that is not a JSON object in valid UTF-8.
// Strings longer than checkInTwoAbove bytes are checked by two threads (same results).
QList<Member> parseMembers(const QByteArray &utf8, qsizetype keepEscapedAbove, qsizetype checkInTwoAbove = 8 << 20);
// The string an escaped text from parseMembers stands for (FormatError if malformed).
QString unescape(QByteArrayView escapedUtf8);
// The same into a buffer that keeps its room from one call to the next.
void unescapeInto(QByteArrayView escapedUtf8, QString &out);

// Reads JSON text value by value, for decoding records straight into their fields
// rather than through a value tree. Same syntax rules and errors as parse.
class Reader
{
public:
    enum class Kind { Object, Array, String, Number, True, False, Null };

    explicit Reader(QStringView text);
    ~Reader();
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    Kind peek(); // the kind of the next value; FormatError at the end of the text

    void beginArray();
    // Inside an array whose earlier elements were read elsewhere, at the ',' after one:
    // the next nextElement() expects ',' or ']'.
    void resumeArray();
    bool nextElement(); // before each element: true when one follows, false after ']'
    qsizetype position() const; // of the next character to read, in the text
    void beginObject();
    bool nextMember(QString &key); // reads the key and ':'; false after '}'

    QString readString();
    QCborValue readValue(); // any value, as parse builds it
    void skipValue() { (void)readValue(); }
    void finish(); // only white space may follow

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Appends a parsed value compactly, keys in their order.
void appendValue(QString &out, const QCborValue &value);

} // namespace JsonText

// A malformed stored text or record: the operation that met it fails whole.
class FormatError : public std::runtime_error
{
public:
    explicit FormatError(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};
