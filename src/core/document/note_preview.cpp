/*
 * Derives the card preview and the plain text from a stored body. bodyText hands bodies that start
 * with "[" to readOperations, which fills both results in one walk and judges them separately. For
 * each flag that ends up false, bodyText puts the stored body in place of that result.
 */
#include "note_preview.h"

#include "models/json_text.h"

#include <QCborArray>
#include <QCborMap>
#include <QStringList>

namespace {

// Spares ordinary text a parse. Plain text starting with a bracket passes too, so readOperations
// must still check.
bool startsAsList(const QString &body)
{
    qsizetype first = 0;
    while (first < body.size() && body.at(first).isSpace())
        ++first;
    return first < body.size() && body.at(first) == QLatin1Char('[');
}

// Fills what the body yields as an operation list; each part stays empty when the
// body is not one in the way that part reads it (the caller then uses the body).
void readOperations(const QString &body, BodyText &out, bool &previewOk, bool &plainOk)
{
    previewOk = plainOk = false;
    QCborValue doc;
    try {
        doc = JsonText::parse(body);
    } catch (const FormatError &) {
        return;
    }
    if (!doc.isArray())
        return;
    const QCborArray ops = doc.toArray();
    // The editor reads a body whole or shows it as plain text: the same rules here.
    plainOk = !ops.isEmpty();
    // The two differ for "[]": the preview is accepted and empty, while plain falls back to the
    // stored "[]".
    previewOk = true;

    const QString newline = QStringLiteral("\n");
    QStringList lines;
    QString buffer;
    for (const QCborValue &op : ops) {
        if (!op.isMap()) {
            plainOk = false;
            continue;
        }
        const QCborMap map = op.toMap();
        if (map.contains(QLatin1String("delete")) || map.contains(QLatin1String("retain")))
            plainOk = false;
        const QCborValue insert = map.value(QLatin1String("insert"));
        const QCborValue attributes = map.value(QLatin1String("attributes"));
        if (!(attributes.isMap() || attributes.isNull() || attributes.isUndefined()))
            plainOk = false;
        if (!insert.isString()) {
            if (!insert.isMap())
                plainOk = false;
            continue; // an embed
        }
        // Null attributes are accepted for plain but not for the preview.
        if (!attributes.isUndefined() && !attributes.isMap())
            previewOk = false;
        const QString text = insert.toString();
        // Text gathered before plainOk drops is overwritten by bodyText.
        if (plainOk)
            out.plain += text;
        if (!previewOk)
            continue;
        // Only an insert that is exactly "\n" ends a line and carries its list kind. Breaks inside
        // longer text become spaces: "a\nb" shows as "a b".
        if (text != newline) {
            if (!text.isEmpty())
                buffer += QString(text).replace(QLatin1Char('\n'), QLatin1Char(' '));
            continue;
        }
        const QCborValue list = attributes.toMap().value(QLatin1String("list"));
        if (!list.isUndefined() && !list.isString()) {
            previewOk = false;
            continue;
        }
        if (!buffer.isEmpty())
            lines.append(list.toString() == QLatin1String("checked") ? QStringLiteral("✓ ") + buffer : buffer);
        buffer.clear();
    }
    // Text after the last line break still forms a line, without a tick.
    if (!buffer.isEmpty())
        lines.append(buffer);
    if (previewOk)
        out.preview = lines.join(QLatin1Char('\n')).trimmed();
}

} // namespace

BodyText bodyText(const QString &body)
{
    BodyText out;
    if (body.isEmpty())
        return out;
    bool previewOk = false;
    bool plainOk = false;
    if (startsAsList(body))
        readOperations(body, out, previewOk, plainOk);
    if (!previewOk)
        out.preview = body.trimmed();
    if (!plainOk)
        out.plain = body;
    return out;
}
