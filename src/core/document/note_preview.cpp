#include "note_preview.h"

#include "models/json_text.h"

#include <QCborArray>
#include <QCborMap>
#include <QStringList>

#include <optional>

namespace {

std::optional<QString> richPreview(const QString &body)
{
    QCborValue doc;
    try {
        doc = JsonText::parse(body);
    } catch (const FormatError &) {
        return std::nullopt;
    }
    if (!doc.isArray())
        return std::nullopt;

    const QString newline = QStringLiteral("\n");
    QStringList lines;
    QString buffer;
    const QCborArray ops = doc.toArray();
    for (const QCborValue &op : ops) {
        if (!op.isMap())
            continue;
        const QCborMap map = op.toMap();
        const QCborValue insert = map.value(QLatin1String("insert"));
        if (!insert.isString())
            continue; // an embed
        const QCborValue attributes = map.value(QLatin1String("attributes"));
        if (!attributes.isUndefined() && !attributes.isMap())
            return std::nullopt;
        const QString text = insert.toString();
        if (text != newline) {
            if (!text.isEmpty())
                buffer += QString(text).replace(QLatin1Char('\n'), QLatin1Char(' '));
            continue;
        }
        const QCborValue list = attributes.toMap().value(QLatin1String("list"));
        if (!list.isUndefined() && !list.isString())
            return std::nullopt;
        if (!buffer.isEmpty())
            lines.append(list.toString() == QLatin1String("checked") ? QStringLiteral("✓ ") + buffer : buffer);
        buffer.clear();
    }
    if (!buffer.isEmpty())
        lines.append(buffer);
    return lines.join(QLatin1Char('\n')).trimmed();
}

} // namespace

QString cleanPreview(const QString &body)
{
    if (body.isEmpty())
        return QString();
    qsizetype first = 0;
    while (first < body.size() && body.at(first).isSpace())
        ++first;
    if (first == body.size() || body.at(first) != QLatin1Char('['))
        return body.trimmed();
    return richPreview(body).value_or(body.trimmed());
}
