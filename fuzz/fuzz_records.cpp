// Note::fromJson and Folder::fromJson (and the RecordJson readers under them) on any
// parsed object; an accepted record must write back to a fixed point. The member-by-member
// readers (Note::read, Folder::read) must agree with them on every input. A list of
// copies of the input read by two threads must give what one read gives, or be refused.
#include "fuzz_support.h"

#include "models/folder.h"
#include "models/json_text.h"
#include "models/note.h"
#include "services/record_list_codec.h"

#include <QCborMap>

namespace {

template <typename Record>
QString viaReader(const QString &text)
{
    try {
        JsonText::Reader reader(text);
        Record record = Record::read(reader);
        reader.finish();
        return record.toJson();
    } catch (const FormatError &e) {
        return QStringLiteral("error: ") + e.message();
    }
}

template <typename Record>
QString viaTree(const QCborMap &object)
{
    try {
        return Record::fromJson(object).toJson();
    } catch (const FormatError &e) {
        return QStringLiteral("error: ") + e.message();
    }
}

template <typename Record>
void tryRecord(const QCborMap &object, const char *what)
{
    Record record;
    try {
        record = Record::fromJson(object);
    } catch (const FormatError &) {
        return;
    }
    const QString once = record.toJson();
    try {
        const QString twice = Record::fromJson(JsonText::parse(once).toMap()).toJson();
        fuzzRequireEqual(once, twice, what);
    } catch (const FormatError &error) {
        std::fprintf(stderr, "%s written text is rejected: %s\n", what, error.what());
        std::abort();
    }
}

QString joined(const QList<Note> &notes)
{
    QStringList written;
    for (const Note &n : notes)
        written << n.toJson();
    return written.join(QLatin1Char('\n'));
}

void tryListInTwo(const QString &element)
{
    const QString list = QLatin1Char('[') + element + QLatin1Char(',') + element + QLatin1Char(',') + element + QLatin1Char(']');
    const std::optional<QList<Note>> inTwo = RecordListCodec::detail::decodeInTwo<Note>(list);
    if (!inTwo)
        return;
    QString whole;
    try {
        whole = joined(RecordListCodec::detail::decodeWhole<Note>(list, "notes"));
    } catch (const FormatError &e) {
        whole = QStringLiteral("error: ") + e.message();
    }
    fuzzRequireEqual(joined(*inTwo), whole, "note list read in two");
}

// A stored list read in blocks, split at every guessed boundary, must give what one plain
// read of the unescaped whole gives: copies of the input as a list, and the input itself
// taken as the file's escaped text.
void tryListInBlocks(const QString &element, QByteArrayView escapedInput)
{
    const QString list = QLatin1Char('[') + QStringList(6, element).join(QLatin1Char(',')) + QLatin1Char(']');
    const QString quoted = JsonText::quoted(list);
    const QByteArray escaped = QStringView(quoted).mid(1, quoted.size() - 2).toUtf8();
    for (QByteArrayView text : {QByteArrayView(escaped), escapedInput}) {
        const std::optional<QList<Note>> blocks = RecordListCodec::detail::decodeEscapedInBlocks<Note>(text, 1);
        if (!blocks)
            continue;
        QString whole;
        try {
            whole = joined(RecordListCodec::detail::decodeWhole<Note>(JsonText::unescape(text), "notes"));
        } catch (const FormatError &e) {
            whole = QStringLiteral("error: ") + e.message();
        }
        fuzzRequireEqual(joined(*blocks), whole, "stored note list read in blocks");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QCborValue value;
    try {
        value = JsonText::parse(fuzzText(data, size));
    } catch (const FormatError &) {
        tryListInBlocks(QString(), QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));
        return 0;
    }
    tryListInBlocks(fuzzText(data, size), QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));
    tryListInTwo(fuzzText(data, size));
    if (!value.isMap())
        return 0;
    const QCborMap object = value.toMap();
    tryRecord<Note>(object, "note");
    tryRecord<Folder>(object, "folder");
    const QString text = fuzzText(data, size);
    fuzzRequireEqual(viaTree<Note>(object), viaReader<Note>(text), "note read member by member");
    fuzzRequireEqual(viaTree<Folder>(object), viaReader<Folder>(text), "folder read member by member");
    return 0;
}
