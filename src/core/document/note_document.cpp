/*
 * Converts note bodies between their stored form, a JSON list of insert operations, and a
 * QTextDocument, and holds the edits made on that document. Reading goes from parse to a list of
 * lines, then through fill into text blocks, and finishLoad ends it; toStoredBody walks the blocks
 * back into operations. Attributes and members without a counterpart here travel as JSON text in
 * format properties, so they are written out again on saving. A line's list kind comes from two
 * things together, its QTextList and its block marker. Pasting builds a body of the same form and
 * loads it through a temporary document.
 */
#include "note_document.h"

#include "models/json_text.h"

#include <QCborArray>
#include <QCborMap>
#include <QFont>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextList>

#include <optional>

namespace NoteDocument {

namespace {

// Reading and writing share these names. pastedBody spells the same strings as literals of its
// own, so a change here has to be made there too.
const QString kInsert = QStringLiteral("insert");
const QString kAttributes = QStringLiteral("attributes");
const QString kBold = QStringLiteral("bold");
const QString kItalic = QStringLiteral("italic");
const QString kStrike = QStringLiteral("strike");
const QString kList = QStringLiteral("list");
const QString kBullet = QStringLiteral("bullet");
const QString kChecked = QStringLiteral("checked");
const QString kUnchecked = QStringLiteral("unchecked");

// Attributes that belong to the line end when they arrive on a run of text and newlines.
bool isLineKey(const QString &key)
{
    // Consulted just for runs that mix text and newlines. A run of newlines alone gives its whole
    // attribute map to the line end, and a run without a newline keeps even these keys on its
    // text.
    static const QStringList keys = {kList,
                                     QStringLiteral("header"),
                                     QStringLiteral("align"),
                                     QStringLiteral("direction"),
                                     QStringLiteral("indent"),
                                     QStringLiteral("code-block"),
                                     QStringLiteral("blockquote")};
    return keys.contains(key);
}

// Marks a userState value as a remembered list kind rather than someone else's state.
constexpr int kListStateTag = 0x4C530000;

// The text form in which unknown attributes, members and embeds are stored in format properties.
// For a map it includes the outer braces, which the writing side cuts off again.
QString compactJson(const QCborValue &value)
{
    QString out;
    JsonText::appendValue(out, value);
    return out;
}

// DemiBold already counts as bold, so text of that weight is written as "bold":true and a bold
// toggle over it turns it off.
bool isBold(const QTextCharFormat &f) { return f.fontWeight() >= QFont::DemiBold; }
bool isChecklist(ListKind k) { return k == ListKind::Checked || k == ListKind::Unchecked; }
// Bullets form one group, ticked and unticked lines the other. Only the first argument is tested
// for None: (Bullet, None) answers true, so a caller must know that the second is a list kind.
bool sameListGroup(ListKind a, ListKind b) { return a != ListKind::None && isChecklist(a) == isChecklist(b); }

// Checklists use this format as well; what sets them apart from bullets is the marker on each
// block, not the list style.
QTextListFormat newListFormat()
{
    QTextListFormat f;
    f.setStyle(QTextListFormat::ListDisc);
    f.setIndent(1);
    return f;
}

// ---- reading ----

struct LineBuilder
{
    // Finished lines. Text whose newline has not arrived yet waits in current, because a line's
    // attributes come with the newline that ends it, often in a later operation.
    QList<Line> lines;
    Line current;

    void endLine(const LineEnd &end = {})
    {
        current.end = end;
        // The move leaves current in an unspecified state, so it is assigned afresh before the
        // next line collects segments.
        lines.append(std::move(current));
        current = Line();
    }

    // Each newline in text ends a line with lineEnd.
    void addText(QString text, const QTextCharFormat &format, const LineEnd &lineEnd = {})
    {
        // QTextDocument turns these into line breaks anyway; one each, as "\n".
        text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        // Has to come after the "\r\n" replacement: in the other order a pair would become two
        // newlines and add an empty line.
        text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
        // With "a\nb", "a" becomes a segment, the newline ends its line, and "b" stays in current
        // for the following operation to continue or end. Two newlines in a row give a line
        // without segments.
        qsizetype from = 0;
        for (;;) {
            const qsizetype nl = text.indexOf(QLatin1Char('\n'), from);
            const qsizetype end = nl < 0 ? text.size() : nl;
            if (end > from)
                current.segments.append({text.mid(from, end - from), format});
            if (nl < 0)
                return;
            endLine(lineEnd);
            from = nl + 1;
        }
    }

    // Empties the builder, so it is the last call on it. Text that ended in a newline gets no
    // extra empty line here, since current has no segments then.
    QList<Line> finish()
    {
        if (!current.segments.isEmpty())
            endLine(); // text after the last "\n"
        return std::move(lines);
    }
};

// Only a value of true turns into a font setting. Anything else, such as "bold":false or an
// unknown key, goes as JSON into one property of the format, from which inlineAttributesText
// writes it back.
QTextCharFormat inlineFormat(const QCborMap &attributes)
{
    QTextCharFormat format;
    QCborMap extras;
    for (auto it = attributes.constBegin(); it != attributes.constEnd(); ++it) {
        const QString key = it.key().toString();
        const QCborValue value = it.value();
        if (value.isTrue() && key == kBold)
            format.setFontWeight(QFont::Bold);
        else if (value.isTrue() && key == kItalic)
            format.setFontItalic(true);
        else if (value.isTrue() && key == kStrike)
            format.setFontStrikeOut(true);
        else
            extras.insert(it.key(), value);
    }
    // Set only when there is something to keep, so plain runs carry no extra property that would
    // make their formats differ.
    if (!extras.isEmpty())
        format.setProperty(kInlineExtrasProperty, compactJson(extras));
    return format;
}

// Takes the three known list values out as the kind and leaves the rest in extrasJson, which is
// overwritten in either case. A list value outside those three, say "ordered", stays in the extras
// and the kind is None, so the line is shown without a list but saved with its attribute.
ListKind lineAttributes(const QCborMap &attributes, QString *extrasJson)
{
    ListKind kind = ListKind::None;
    QCborMap extras;
    for (auto it = attributes.constBegin(); it != attributes.constEnd(); ++it) {
        const QString value = it.value().isString() ? it.value().toString() : QString();
        if (it.key().toString() == kList && value == kBullet)
            kind = ListKind::Bullet;
        else if (it.key().toString() == kList && value == kChecked)
            kind = ListKind::Checked;
        else if (it.key().toString() == kList && value == kUnchecked)
            kind = ListKind::Unchecked;
        else
            extras.insert(it.key(), it.value());
    }
    *extrasJson = extras.isEmpty() ? QString() : compactJson(extras);
    return kind;
}

// False for an empty string. A run with "\r" in it is not matched either and takes the general
// path, where addText normalises the line breaks.
bool onlyNewlines(const QString &s)
{
    for (const QChar c : s) {
        if (c != QLatin1Char('\n'))
            return false;
    }
    return !s.isEmpty();
}

// The lines of an operation list, or nothing when the body is not one we read whole
// (then it is shown as plain text, so nothing is lost).
std::optional<QList<Line>> parseOperations(const QString &body)
{
    QCborValue root;
    try {
        root = JsonText::parse(body, JsonText::LargeIntegers::AsWritten);
    } catch (const FormatError &) {
        return std::nullopt;
    }
    // toArray gives an empty array when the root is something else. An empty list is refused too,
    // so a body of "[]" is shown as those two characters.
    const QCborArray ops = root.toArray();
    if (!root.isArray() || ops.isEmpty())
        return std::nullopt;

    LineBuilder builder;
    for (const QCborValue &opValue : ops) {
        if (!opValue.isMap())
            return std::nullopt;
        const QCborMap op = opValue.toMap();
        // A missing key reads as undefined: that refuses an operation without an insert but
        // accepts one without attributes, whose toMap below is then an empty map.
        const QCborValue insert = op.value(kInsert);
        const QCborValue attributesValue = op.value(kAttributes);
        // null attributes are written by some tools for "none"
        if (!(insert.isString() || insert.isMap())
            || !(attributesValue.isMap() || attributesValue.isNull() || attributesValue.isUndefined()))
            return std::nullopt;
        const QCborMap attributes = attributesValue.toMap();
        // Whatever the operation holds beside insert and attributes is kept with the text or line
        // end made from it, so that toStoredBody can put it back at the operation's top level.
        QCborMap memberMap;
        for (auto it = op.constBegin(); it != op.constEnd(); ++it) {
            const QString key = it.key().toString();
            if (key == QLatin1String("delete") || key == QLatin1String("retain"))
                return std::nullopt; // a change, not a document
            if (key != kInsert && key != kAttributes)
                memberMap.insert(it.key(), it.value());
        }
        const QString members = memberMap.isEmpty() ? QString() : compactJson(memberMap);

        // An embed takes up a single U+FFFC character in the line, and its JSON sits in the
        // format. All its attributes stay on that character, since it ends no line.
        if (insert.isMap()) {
            QTextCharFormat format = inlineFormat(attributes);
            format.setProperty(kEmbedProperty, compactJson(insert));
            if (!members.isEmpty())
                format.setProperty(kOperationExtrasProperty, members);
            builder.current.segments.append({QString(QChar::ObjectReplacementCharacter), format});
            continue;
        }
        const QString text = insert.toString();
        LineEnd lineEnd;
        lineEnd.members = members;
        // Each newline of such a run ends a line with the same attributes. After the text "a", the
        // run "\n\n" with "list":"bullet" gives two bullet lines, "a" and an empty one.
        if (!attributes.isEmpty() && onlyNewlines(text)) {
            lineEnd.kind = lineAttributes(attributes, &lineEnd.extras);
            for (qsizetype i = 0; i < text.size(); ++i)
                builder.endLine(lineEnd);
            continue;
        }
        // As rich-text editors read a run with newlines: the newlines take the line
        // attributes, the text the rest. Without one, all stay on the text (kept).
        const bool endsLines = text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'))
                               || text.contains(QChar::ParagraphSeparator);
        // For "a\nb" with "bold":true and "list":"bullet", both letters become bold and the line
        // "a" a bullet, while "b" waits for a line end from a later operation.
        QCborMap inlineAttributes;
        QCborMap lineAttributeMap;
        for (auto it = attributes.constBegin(); it != attributes.constEnd(); ++it) {
            const bool line = endsLines && isLineKey(it.key().toString());
            (line ? lineAttributeMap : inlineAttributes).insert(it.key(), it.value());
        }
        // Without a newline in the run the line map is empty, the kind stays None, and addText
        // does not use this line end.
        lineEnd.kind = lineAttributes(lineAttributeMap, &lineEnd.extras);
        QTextCharFormat format = inlineFormat(inlineAttributes);
        if (!members.isEmpty())
            format.setProperty(kOperationExtrasProperty, members);
        builder.addText(text, format, lineEnd);
    }
    return builder.finish();
}

// ---- writing ----

// The inner text of a kept attributes object, without the keys the known attributes
// already wrote (a toolbar may have set "bold" on text that kept "bold":false).
QString keptAttributes(const QString &json, const QStringList &written)
{
    // Covers the empty property of a format that kept nothing; the shortest stored object is "{}".
    if (json.size() < 2)
        return {};
    // A cheap search in the text that may also hit a value or a nested key. That only costs the
    // parse below, which compares the real top-level keys.
    bool collides = false;
    for (const QString &key : written)
        collides = collides || json.contains(JsonText::quoted(key));
    // Nothing to leave out: the stored text is reused with just its braces cut, {"a":1} giving
    // "a":1, so its values are not parsed and written again.
    if (!collides)
        return json.mid(1, json.size() - 2);
    QCborMap map;
    try {
        map = JsonText::parse(json, JsonText::LargeIntegers::AsWritten).toMap();
    } catch (const FormatError &) {
        return {};
    }
    QString out;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        // The key written from the current formatting wins over the kept one; both together would
        // put the same key into the object twice.
        if (written.contains(it.key().toString()))
            continue;
        if (!out.isEmpty())
            out += QLatin1Char(',');
        JsonText::appendKey(out, it.key().toString());
        JsonText::appendValue(out, it.value());
    }
    return out;
}

// Gives the inside of an attributes object without braces, or an empty string when there is
// nothing to write. Bold text that kept a "color" of "red" gives "bold":true,"color":"red". The
// fixed order of the flags matters to OperationWriter, which compares these strings to decide
// whether two runs can join.
QString inlineAttributesText(const QTextCharFormat &f)
{
    QString out;
    // Passed on to keptAttributes so that a key written from the format is not repeated from the
    // kept JSON.
    QStringList written;
    auto flag = [&](bool on, const QString &key) {
        if (!on)
            return;
        if (!out.isEmpty())
            out += QLatin1Char(',');
        JsonText::appendKey(out, key);
        out += QLatin1String("true");
        written.append(key);
    };
    flag(isBold(f), kBold);
    flag(f.fontItalic(), kItalic);
    flag(f.fontStrikeOut(), kStrike);
    const QString kept = keptAttributes(f.stringProperty(kInlineExtrasProperty), written);
    if (!kept.isEmpty() && !out.isEmpty())
        out += QLatin1Char(',');
    return out + kept;
}

// The inner text of the kept operation members on a format.
QString operationMembersText(const QTextFormat &format)
{
    const QString json = format.stringProperty(kOperationExtrasProperty);
    return json.size() < 2 ? QString() : json.mid(1, json.size() - 2);
}

// The kind the block has now comes first. A line that kept "list":"ordered" and was then made a
// bullet writes only "bullet"; while its kind is None the kept value is written as it was.
QString lineAttributesText(const QTextBlock &block)
{
    QString out;
    QStringList written;
    const ListKind kind = listKind(block);
    if (kind != ListKind::None) {
        JsonText::appendKey(out, kList);
        JsonText::appendString(out, kind == ListKind::Bullet    ? kBullet
                                    : kind == ListKind::Checked ? kChecked
                                                                : kUnchecked);
        written.append(kList);
    }
    const QString kept = keptAttributes(block.blockFormat().stringProperty(kLineExtrasProperty), written);
    if (!kept.isEmpty() && !out.isEmpty())
        out += QLatin1Char(',');
    return out + kept;
}

// Builds the JSON text of the operation list. One text run is held back until something different
// follows, so neighbouring fragments with equal formatting end up in a single operation.
class OperationWriter
{
public:
    // Text joins the previous text run when their attributes and members are equal.
    void addText(QStringView text, const QString &attributes, const QString &members)
    {
        if (text.isEmpty())
            return;
        // The pending run has to go out under its own attributes before they are replaced below.
        if (!m_text.isEmpty() && (attributes != m_textAttributes || members != m_textMembers))
            flush();
        m_text += text;
        m_textAttributes = attributes;
        m_textMembers = members;
    }

    // A run of its own: an embed, or a line end with line attributes.
    void addSeparate(const QString &insertJson, const QString &attributes, const QString &members)
    {
        // Text collected so far stands before this operation, so it is written first to keep the
        // order.
        flush();
        beginOp();
        m_out += insertJson;
        endOp(attributes, members);
    }

    QString finish()
    {
        // The last text run is still pending here; without this the end of the note would be
        // missing.
        flush();
        m_out += QLatin1Char(']');
        return std::move(m_out);
    }

private:
    void flush()
    {
        // An empty run writes no operation. The attributes left over after a flush do no harm,
        // since addText compares them only while text is pending.
        if (m_text.isEmpty())
            return;
        beginOp();
        JsonText::appendString(m_out, m_text);
        endOp(m_textAttributes, m_textMembers);
        m_text.clear();
    }
    void beginOp()
    {
        // m_out starts as "[", so a size above 1 means that an operation stands before this one.
        if (m_out.size() > 1)
            m_out += QLatin1Char(',');
        m_out += QLatin1String("{\"insert\":");
    }
    // Both arguments are inner object text without braces. Attributes get an object of their own,
    // while members go beside "insert" at the top level.
    void endOp(const QString &attributes, const QString &members)
    {
        if (!attributes.isEmpty()) {
            m_out += QLatin1String(",\"attributes\":{");
            m_out += attributes;
            m_out += QLatin1Char('}');
        }
        if (!members.isEmpty()) {
            m_out += QLatin1Char(',');
            m_out += members;
        }
        m_out += QLatin1Char('}');
    }

    QString m_out = QStringLiteral("[");
    QString m_text;
    QString m_textAttributes;
    QString m_textMembers;
};

// ---- editing ----

void applyListKind(QTextCursor &cursor, const QTextBlock &block, ListKind kind)
{
    // The cursor must stand in this block, because setBlockFormat and createList below act on the
    // cursor's block.
    cursor.setPosition(block.position());
    QTextBlockFormat format = block.blockFormat();
    if (kind == ListKind::Checked)
        format.setMarker(QTextBlockFormat::MarkerType::Checked);
    else if (kind == ListKind::Unchecked)
        format.setMarker(QTextBlockFormat::MarkerType::Unchecked);
    else
        format.clearProperty(QTextFormat::BlockMarker);

    // The list above is preferred to the block's own, so lines handled from top to bottom gather
    // in one list. When two bullets in the middle of a bullet list become checklist lines, the
    // first finds no match and gets a new list, and the second then joins it.
    QTextList *target = nullptr;
    if (kind != ListKind::None) {
        const QTextBlock previous = block.previous();
        if (previous.isValid() && sameListGroup(listKind(previous), kind))
            target = previous.textList();
        else if (sameListGroup(listKind(block), kind))
            target = block.textList();
    }
    // An index of -1 takes the block out of whatever list it was in.
    format.setObjectIndex(target ? target->objectIndex() : -1);
    cursor.setBlockFormat(format);
    if (kind != ListKind::None && !target)
        cursor.createList(newListFormat());
}

// The blocks from the start of the selection to its end in document order, just the cursor's block
// when nothing is selected. A line counts even if the selection ends right at its start.
QList<QTextBlock> touchedBlocks(const QTextCursor &cursor)
{
    QList<QTextBlock> blocks;
    const QTextDocument *doc = cursor.document();
    const QTextBlock last = doc->findBlock(cursor.selectionEnd());
    for (QTextBlock b = doc->findBlock(cursor.selectionStart()); b.isValid(); b = b.next()) {
        blocks.append(b);
        if (b == last)
            break;
    }
    return blocks;
}

// Takes all touched lines out of their lists if each already is of the asked kind, otherwise gives
// them all that kind. newKind sees the line's present kind, which lets a checklist toggle keep
// existing ticks.
void toggleList(const QTextCursor &at, bool (*isOfKind)(ListKind), ListKind (*newKind)(ListKind))
{
    if (!at.document())
        return;
    const QList<QTextBlock> blocks = touchedBlocks(at);
    // Decided before the first change: applyListKind alters the kinds this test reads.
    bool all = true;
    for (const QTextBlock &b : blocks)
        all = all && isOfKind(listKind(b));

    QTextCursor cursor(at.document());
    cursor.beginEditBlock();
    for (const QTextBlock &b : blocks)
        applyListKind(cursor, b, all ? ListKind::None : newKind(listKind(b)));
    // An adjacent list of the same group after the lines joins theirs.
    const QTextBlock last = blocks.last();
    // With a bullet above and below a plain line, the toggled line joins the list above, and this
    // loop moves the bullets below into it too. It stops at a line of another group or one already
    // in the list, and does not run when lists were removed.
    for (QTextBlock b = last.next(); !all && b.isValid() && sameListGroup(listKind(b), listKind(last)); b = b.next()) {
        if (b.textList() == last.textList())
            break;
        QTextBlockFormat format = b.blockFormat();
        format.setObjectIndex(last.textList()->objectIndex());
        cursor.setPosition(b.position());
        cursor.setBlockFormat(format);
    }
    cursor.endEditBlock();
}

// Looks at the text fragments within the selection. When it covers no text, only line ends for
// instance, the cursor's own character format decides.
bool everyCharacter(const QTextCursor &range, bool (*has)(const QTextCharFormat &))
{
    const int start = range.selectionStart();
    const int end = range.selectionEnd();
    const QTextDocument *doc = range.document();
    bool any = false;
    for (QTextBlock b = doc->findBlock(start); b.isValid() && b.position() < end; b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            // Both ranges exclude their end: a fragment at 4 to 8 does not belong to a selection
            // from 8 to 10, so its format has no say.
            if (fragment.position() + fragment.length() <= start || fragment.position() >= end)
                continue;
            if (!has(fragment.charFormat()))
                return false;
            any = true;
        }
    }
    return any || has(range.charFormat());
}

void toggleInline(const QTextCursor &range, bool (*has)(const QTextCharFormat &), void (*set)(QTextCharFormat &, bool))
{
    if (!range.document() || !range.hasSelection())
        return;
    // Holds only the property being toggled, so merging it leaves the other formatting and the
    // kept JSON on the text alone. A selection that is formatted only in part becomes formatted
    // throughout.
    QTextCharFormat modifier;
    set(modifier, !everyCharacter(range, has));
    QTextCursor cursor = range;
    cursor.beginEditBlock();
    cursor.mergeCharFormat(modifier);
    cursor.endEditBlock();
}

} // namespace

ListKind listKind(const QTextBlock &block)
{
    // The list decides before the marker is looked at, so a marker left on a block without a list
    // has no effect.
    if (!block.textList())
        return ListKind::None;
    switch (block.blockFormat().marker()) {
    case QTextBlockFormat::MarkerType::Checked: return ListKind::Checked;
    case QTextBlockFormat::MarkerType::Unchecked: return ListKind::Unchecked;
    // Any list without a tick marker counts as bullets, whatever its style.
    default: return ListKind::Bullet;
    }
}

// Gives the lines of a body, with whatever is not a readable operation list taken as plain text.
// "[ ] milk" starts like a list, fails to parse and is shown as typed.
Body parse(const QString &body)
{
    std::optional<QList<Line>> lines;
    qsizetype first = 0;
    // Only a body whose first visible character is "[" is tried as JSON, which spares ordinary
    // text the parse.
    while (first < body.size() && body[first].isSpace())
        ++first;
    if (first < body.size() && body[first] == QLatin1Char('['))
        lines = parseOperations(body);
    if (!lines) {
        LineBuilder plain;
        // The added newline closes the last line, so an empty body still gives one empty line, and
        // "a\n" gives "a" followed by an empty line.
        plain.addText(body + QLatin1Char('\n'), QTextCharFormat());
        lines = plain.finish();
    }
    Body parsed;
    parsed.lines = std::move(*lines);
    // Counts UTF-16 units plus one for each line end: the lines "ab" and "" make 4. plainText
    // reserves its string by this number.
    for (const Line &line : std::as_const(parsed.lines)) {
        for (const Segment &segment : line.segments)
            parsed.characters += segment.text.size();
        parsed.characters += 1;
    }
    return parsed;
}

// Appends the lines from `from` up to but not including `to`, so a long body can be loaded in
// slices. Slices must come in order and start with one at 0, which clears the document, because
// text goes in at the end. finishLoad belongs after the last one.
void fill(QTextDocument *doc, const Body &body, qsizetype from, qsizetype to)
{
    const bool undo = doc->isUndoRedoEnabled();
    // Loading is no step the user can undo. Switching undo off also drops the steps recorded so
    // far; the earlier setting is put back at the end.
    doc->setUndoRedoEnabled(false);
    if (from == 0)
        doc->clear();
    QTextCursor cursor(doc);
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    // A list goes on across slices: the line before is the document's last.
    ListKind previousKind = from == 0 ? ListKind::None : listKind(doc->lastBlock());
    // Picked up from the document, since the list begun by an earlier slice is known only there.
    QTextList *list = from == 0 ? nullptr : doc->lastBlock().textList();
    to = std::min(to, body.lines.size());
    for (qsizetype i = from; i < to; ++i) {
        const Line &line = body.lines.at(i);
        const ListKind kind = line.end.kind;
        if (i > 0)
            cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
        for (const Segment &segment : line.segments)
            cursor.insertText(segment.text, segment.format);

        QTextBlockFormat format;
        if (!line.end.extras.isEmpty())
            format.setProperty(kLineExtrasProperty, line.end.extras);
        if (!line.end.members.isEmpty())
            format.setProperty(kOperationExtrasProperty, line.end.members);
        if (kind == ListKind::Checked)
            format.setMarker(QTextBlockFormat::MarkerType::Checked);
        else if (kind == ListKind::Unchecked)
            format.setMarker(QTextBlockFormat::MarkerType::Unchecked);
        // Bullet, bullet, plain, bullet gives two lists: the second line joins the first one's,
        // while the plain line sets previousKind to None and makes the fourth start a new one.
        if (kind != ListKind::None && list && sameListGroup(previousKind, kind))
            format.setObjectIndex(list->objectIndex());
        cursor.setBlockFormat(format);
        // Asked after the block format is set, so a line that has just joined the running list
        // does not get a second one.
        if (kind != ListKind::None && !cursor.block().textList())
            list = cursor.createList(newListFormat());
        previousKind = kind;
    }
    cursor.endEditBlock();
    doc->setUndoRedoEnabled(undo);
}

// Makes the loaded state the starting point: nothing to undo, not modified, and the list kinds
// remembered, so that the next takeListChanges reports only what changed since.
void finishLoad(QTextDocument *doc)
{
    doc->clearUndoRedoStacks();
    doc->setModified(false);
    takeListChanges(doc);
}

void load(QTextDocument *doc, const QString &body)
{
    const Body parsed = parse(body);
    fill(doc, parsed, 0, parsed.lines.size());
    finishLoad(doc);
}

// Each line ends in a newline, the last one included, and an embed appears as its U+FFFC
// character.
QString plainText(const Body &body)
{
    QString out;
    out.reserve(body.characters);
    for (const Line &line : body.lines) {
        for (const Segment &segment : line.segments)
            out += segment.text;
        out += QLatin1Char('\n');
    }
    return out;
}

// Two plain lines "a" and "b" come out as one operation, "a\nb\n", since a line end without
// attributes is ordinary text to the writer. A bullet line gives its text first and then a newline
// operation of its own carrying the list attribute.
QString toStoredBody(const QTextDocument *doc)
{
    OperationWriter writer;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            const QString attributes = inlineAttributesText(format);
            const QString members = operationMembersText(format);
            const QString text = fragment.text();
            const QString embed = format.stringProperty(kEmbedProperty);
            if (embed.isEmpty()) {
                writer.addText(text, attributes, members);
                continue;
            }
            // Text typed next to an embed copies its format: only U+FFFC is the embed.
            qsizetype from = 0;
            // Runs one step past the end so that text after the last embed is written too. With
            // "ab", an embed and "c", i = 2 writes "ab" and the embed, and i = 4 writes "c". Two
            // equal embeds side by side may share a fragment and still give two operations.
            for (qsizetype i = 0; i <= text.size(); ++i) {
                if (i < text.size() && text[i] != QChar::ObjectReplacementCharacter)
                    continue;
                writer.addText(QStringView(text).mid(from, i - from), attributes, members);
                if (i < text.size())
                    writer.addSeparate(embed, attributes, members);
                from = i + 1;
            }
        }
        const QString lineAttributes = lineAttributesText(block);
        const QString lineMembers = operationMembersText(block.blockFormat());
        if (lineAttributes.isEmpty())
            writer.addText(u"\n", QString(), lineMembers);
        else
            writer.addSeparate(QStringLiteral("\"\\n\""), lineAttributes, lineMembers);
    }
    return writer.finish();
}

QString plainText(const QTextDocument *doc)
{
    QString out;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        out += block.text();
        out += QLatin1Char('\n');
    }
    return out;
}

// Strikes ticked lines through and clears the strike from the others, including one set by hand.
// The first fragment stands for the whole line: if it already agrees with the tick, the line is
// left as it is. Answers whether anything changed.
bool syncCheckedStrikethrough(QTextDocument *doc)
{
    QTextCursor cursor(doc);
    bool changed = false;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        // A block's length counts its closing separator, so 0 means an empty line, which has no
        // fragment to look at.
        const int n = block.length() - 1;
        if (n <= 0)
            continue;
        // A line taken out of its list keeps a stale marker: the list decides.
        const bool checked = listKind(block) == ListKind::Checked;
        const bool struck = block.begin().fragment().charFormat().fontStrikeOut();
        if (checked == struck)
            continue;
        // Opened at the first difference, so a call that changes nothing makes no edit; all
        // changed lines then share one undo step.
        if (!changed)
            cursor.beginEditBlock();
        changed = true;
        cursor.setPosition(block.position());
        cursor.setPosition(block.position() + n, QTextCursor::KeepAnchor);
        QTextCharFormat modifier;
        modifier.setFontStrikeOut(checked);
        cursor.mergeCharFormat(modifier);
    }
    if (changed)
        cursor.endEditBlock();
    return changed;
}

// The same rule applied to parsed lines before they go into a document, where no cursor or undo
// step is involved.
bool syncCheckedStrikethrough(Body &body)
{
    bool changed = false;
    for (Line &line : body.lines) {
        if (line.segments.isEmpty())
            continue;
        const bool checked = line.end.kind == ListKind::Checked;
        if (checked == line.segments.first().format.fontStrikeOut())
            continue;
        changed = true;
        for (Segment &segment : line.segments)
            segment.format.setFontStrikeOut(checked);
    }
    return changed;
}

// Compares each line's kind with the one stored in its userState and stores the new one. It
// updates all blocks even after finding a change, so a second call straight after answers false.
bool takeListChanges(QTextDocument *doc)
{
    bool changed = false;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        const int state = kListStateTag | int(listKind(block));
        const int remembered = block.userState();
        if (remembered == state)
            continue;
        // Only a value bearing the tag counts as remembered. A new block has userState -1, which
        // fails this test, so it is recorded without being reported as a change.
        if ((remembered & ~0xFF) == kListStateTag)
            changed = true;
        block.setUserState(state);
    }
    return changed;
}

void toggleBold(const QTextCursor &cursor)
{
    toggleInline(cursor, isBold, [](QTextCharFormat &f, bool on) { f.setFontWeight(on ? QFont::Bold : QFont::Normal); });
}

void toggleItalic(const QTextCursor &cursor)
{
    toggleInline(
        cursor, [](const QTextCharFormat &f) { return f.fontItalic(); },
        [](QTextCharFormat &f, bool on) { f.setFontItalic(on); });
}

// Checklist lines become bullets as well and lose their ticks; only when all touched lines are
// bullets already does the list go away.
void toggleBulletList(const QTextCursor &cursor)
{
    toggleList(
        cursor, [](ListKind k) { return k == ListKind::Bullet; }, [](ListKind) { return ListKind::Bullet; });
}

// In a mixed selection ticked lines stay ticked, while plain and bullet lines become unticked
// ones. If all are checklist lines, they leave the list.
void toggleChecklist(const QTextCursor &cursor)
{
    toggleList(cursor, isChecklist, [](ListKind k) { return isChecklist(k) ? k : ListKind::Unchecked; });
}

// A line split off a ticked one takes over its tick and strike; this clears both on empty lines in
// the inserted range. After Enter at the end of a ticked "milk", "milk" has text and is left
// alone, while the empty line below becomes unticked and unstruck. Lines with text, such as pasted
// ticked ones, keep their state.
void fixNewChecklistLines(QTextDocument *doc, int position, int charsAdded)
{
    if (!doc || charsAdded <= 0)
        return;
    const QTextBlock first = doc->findBlock(position);
    QTextBlock last = doc->findBlock(position + charsAdded);
    // The inserted range may reach past the last position, where findBlock finds no block.
    if (!last.isValid())
        last = doc->lastBlock();
    if (!first.isValid() || first == last)
        return; // no line was added

    auto isTicked = [](const QTextBlock &b) {
        return b.isValid() && listKind(b) == ListKind::Checked;
    };
    QTextCursor cursor(doc);
    bool editing = false;
    bool afterTicked = isTicked(first.previous()); // as it was before this call changed it
    for (QTextBlock block = first; block.isValid(); block = block.next()) {
        QTextBlockFormat format = block.blockFormat();
        const bool ticked = isTicked(block);
        // The strike can outlast the tick: an empty line following a ticked one is cleared even if
        // it is not ticked itself. Elsewhere a strike is left alone.
        const bool unstrike = (ticked || afterTicked) && block.charFormat().fontStrikeOut();
        afterTicked = ticked;
        // A length of 1 is the separator alone, so the line is empty.
        if (block.length() == 1 && (ticked || unstrike)) {
            // Joins the edit that added the line, so one undo takes back both. Opened only once
            // there is something to fix.
            if (!editing)
                cursor.joinPreviousEditBlock();
            editing = true;
            cursor.setPosition(block.position());
            if (ticked) {
                format.setMarker(QTextBlockFormat::MarkerType::Unchecked);
                cursor.setBlockFormat(format);
            }
            if (unstrike) {
                QTextCharFormat modifier;
                modifier.setFontStrikeOut(false);
                // An empty line has no fragments; its block's character format is what newly typed
                // text takes, so the strike is removed there.
                cursor.mergeBlockCharFormat(modifier);
            }
        }
        if (block == last)
            break;
    }
    if (editing)
        cursor.endEditBlock();
}

// Turns clipboard content into a stored body that holds only text, bold, italic, strike and list
// kinds; colours, fonts and link targets are dropped. HTML is preferred to plain text, and an
// empty result means there is nothing to paste.
QString pastedBody(const QString &html, const QString &text)
{
    // A bare document: it never fetches what an <img> points at, and it is never laid out.
    QTextDocument source;
    if (!html.isEmpty())
        source.setHtml(html);
    else if (!text.isEmpty())
        source.setPlainText(text);
    else
        return {};

    QString body = QStringLiteral("[");
    bool firstOp = true;
    // Appends one operation. A null list means no list attribute, and the attributes object is
    // left out when it would be empty.
    auto addOp = [&](const QString &insert, bool bold, bool italic, bool strike, const char *list) {
        if (!firstOp)
            body += u',';
        firstOp = false;
        body += u'{';
        JsonText::appendKey(body, u"insert");
        JsonText::appendString(body, insert);
        if (bold || italic || strike || list) {
            body += u',';
            JsonText::appendKey(body, u"attributes");
            body += u'{';
            bool firstAttribute = true;
            auto flag = [&](const char16_t *key) {
                if (!firstAttribute)
                    body += u',';
                firstAttribute = false;
                JsonText::appendKey(body, key);
                body += u"true";
            };
            if (bold)
                flag(u"bold");
            if (italic)
                flag(u"italic");
            if (strike)
                flag(u"strike");
            if (list) {
                if (!firstAttribute)
                    body += u',';
                JsonText::appendKey(body, u"list");
                JsonText::appendString(body, QString::fromLatin1(list));
            }
            body += u'}';
        }
        body += u'}';
    };
    // Tells content apart from a source that held only pictures, whose characters are removed
    // below.
    bool anyText = false;
    for (QTextBlock block = source.begin(); block.isValid(); block = block.next()) {
        const char *list = nullptr;
        if (block.textList()) {
            const auto marker = block.blockFormat().marker();
            // Numbered lists become bullets too, since only the tick markers are told apart.
            list = marker == QTextBlockFormat::MarkerType::Checked     ? "checked"
                   : marker == QTextBlockFormat::MarkerType::Unchecked ? "unchecked"
                                                                       : "bullet";
        }
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            QString piece = fragment.text();
            // Pictures and other objects: nothing the body can hold.
            piece.remove(QChar::ObjectReplacementCharacter);
            piece.remove(QChar::ReplacementCharacter);
            if (piece.isEmpty())
                continue;
            // Stricter than isBold: a DemiBold run, such as a heading of that weight, is pasted as
            // normal text.
            const bool bold = format.fontWeight() >= QFont::Bold;
            // A line break inside a paragraph (<br>) ends a line of the body.
            const QStringList parts = piece.split(QChar::LineSeparator);
            // A break between "a" and "b" gives the operations "a", "\n", "b", and the newline
            // after the loop ends the second line. Both newlines carry the list kind, so within a
            // list item each part becomes an item.
            for (qsizetype i = 0; i < parts.size(); ++i) {
                if (i > 0)
                    addOp(QStringLiteral("\n"), false, false, false, list);
                // No list on the text itself: the kind belongs to the newline that ends the line.
                if (!parts[i].isEmpty())
                    addOp(parts[i], bold, format.fontItalic(), format.fontStrikeOut(), nullptr);
            }
            anyText = true;
        }
        addOp(QStringLiteral("\n"), false, false, false, list);
    }
    body += u']';
    // A single block without text gives an empty string, so nothing is pasted. Several empty
    // blocks still count, as their line breaks are content.
    return anyText || source.blockCount() > 1 ? body : QString();
}

// Loads the body into a document of its own and copies that in as a fragment, so pasted text is
// read by the same path as a stored note. The cursor is a copy, hence the returned position behind
// the inserted text for the caller to use.
int insertBody(QTextCursor cursor, const QString &body)
{
    QTextDocument pasted;
    load(&pasted, body);
    // The body's last line break is the document's own end: leave it out.
    QTextCursor all(&pasted);
    // With the lines "a" and "b", the selection holds "a", one break and "b", so whatever follows
    // the cursor continues right after "b".
    all.select(QTextCursor::Document);
    // Keeps the whole insertion in one undo step.
    cursor.beginEditBlock();
    cursor.insertFragment(QTextDocumentFragment(all));
    cursor.endEditBlock();
    return cursor.position();
}

} // namespace NoteDocument
