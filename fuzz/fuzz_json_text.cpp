// JsonText::parse on any text; what it accepts must write back to a fixed point.
// parseMembers (large strings kept escaped, then unescaped) must agree with parse.
#include "fuzz_support.h"

#include "models/json_text.h"

#include <QCborMap>

namespace {

// The object as parseMembers reads it, written back with every member's value.
QString viaMembers(const QString &text, qsizetype keepEscapedAbove)
{
    QString out;
    try {
        const QList<JsonText::Member> members = JsonText::parseMembers(text, keepEscapedAbove);
        QCborMap map;
        for (const JsonText::Member &m : members)
            map[m.key] = m.isEscaped ? QCborValue(JsonText::unescape(m.escaped)) : m.value;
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
    QString whole = QStringLiteral("rejected");
    try {
        const QCborValue value = JsonText::parse(text);
        if (value.isMap()) {
            whole.clear();
            JsonText::appendValue(whole, value);
        }
    } catch (const FormatError &) {
    }
    fuzzRequireEqual(whole, viaMembers(text, 0), "members with every string kept escaped");
    fuzzRequireEqual(whole, viaMembers(text, 8), "members with long strings kept escaped");
    return 0;
}
