// JsonText::parse on any text; what it accepts must write back to a fixed point.
// parseMembers (large strings kept escaped, then unescaped; long ones checked by two
// threads) must agree with parse.
#include "fuzz_support.h"

#include "models/json_text.h"

#include <QCborMap>
#include <QStringDecoder>

namespace {

// The object as parseMembers reads it from the bytes, written back with every value.
QString viaMembers(const QByteArray &bytes, qsizetype keepEscapedAbove, qsizetype checkInTwoAbove = 8 << 20)
{
    QString out;
    try {
        const QList<JsonText::Member> members = JsonText::parseMembers(bytes, keepEscapedAbove, checkInTwoAbove);
        QCborMap map;
        for (const JsonText::Member &m : members)
            map[m.key] = m.isEscaped ? QCborValue(JsonText::unescape(m.escaped())) : m.value;
        JsonText::appendValue(out, map);
    } catch (const FormatError &) {
        return QStringLiteral("rejected");
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = fuzzText(data, size);
    for (const auto mode : {JsonText::LargeIntegers::AsDouble, JsonText::LargeIntegers::AsWritten}) {
        QCborValue value;
        try {
            value = JsonText::parse(text, mode);
        } catch (const FormatError &) {
            continue;
        }
        QString once;
        JsonText::appendValue(once, value);
        QString twice;
        try {
            JsonText::appendValue(twice, JsonText::parse(once, mode));
        } catch (const FormatError &error) {
            std::fprintf(stderr, "written text does not parse: %s\n", error.what());
            std::abort();
        }
        fuzzRequireEqual(once, twice, "written JSON after a second round");
    }
    // Bytes that are not UTF-8 are rejected whole; the rest reads as parse reads the text
    // a decoder makes of them (one leading byte order mark dropped).
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QString whole = QStringLiteral("rejected");
    try {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString decoded = decoder(bytes);
        if (decoder.hasError())
            throw FormatError(QStringLiteral("not UTF-8"));
        const QCborValue value = JsonText::parse(decoded);
        if (value.isMap()) {
            whole.clear();
            JsonText::appendValue(whole, value);
        }
    } catch (const FormatError &) {
    }
    fuzzRequireEqual(whole, viaMembers(bytes, 0), "members with every string kept escaped");
    fuzzRequireEqual(whole, viaMembers(bytes, 8), "members with long strings kept escaped");
    fuzzRequireEqual(whole, viaMembers(bytes, 0, 0), "members with every string checked by two threads");
    fuzzRequireEqual(whole, viaMembers(bytes, 8, 16), "members with strings past 16 bytes checked by two threads");
    return 0;
}
