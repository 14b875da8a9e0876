/*
 * Checks the way of a note body from its stored text into a QTextDocument and back, and the
 * editing operations that work on such a document. A stored body is either plain text or a JSON
 * list of insert operations, and saving gives one canonical form of it. Most tests are tables: a
 * row's body is loaded through Doc, an operation may run on it, and the saved body is compared
 * with the expected text. Edits are also undone, since each must come back in one step, and list
 * edits are checked for how lines share their QTextList.
 */
#include "document/note_document.h"
#include "document/text_counts.h"

#include <QGuiApplication>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <QtTest>

using NoteDocument::ListKind;

using namespace Qt::StringLiterals;

namespace {

// Fixtures are written with ' for " so they stay readable as plain literals (moc cannot
// read escaped quotes inside raw strings). A real " is written \\\" (JSON \").
QString j(const char *text)
{
    // Every ' is turned into ", so a fixture can't hold an apostrophe of its own. A \\n in a
    // literal reaches the JSON as the two characters \n, which become a line end only when the
    // body is parsed.
    return QString::fromUtf8(text).replace(QLatin1Char('\''), QLatin1Char('"'));
}

// A document loaded from a body, with short ways to look into it. body() saves it afresh on each
// call, so it shows the state after any edit or undo made on doc.
struct Doc
{
    QTextDocument doc;
    explicit Doc(const QString &body) { NoteDocument::load(&doc, body); }
    QString body() const { return NoteDocument::toStoredBody(&doc); }
    QTextBlock block(int n) const { return doc.findBlockByNumber(n); }
    // A cursor reports the format of the character before it, so it is put one place further:
    // charAt(0) asks at position 1. The const_cast is there because QTextCursor takes a non-const
    // document; nothing is changed through it.
    QTextCharFormat charAt(int position) const
    {
        QTextCursor c(const_cast<QTextDocument *>(&doc));
        c.setPosition(position + 1);
        return c.charFormat();
    }
};

// Adjacent list lines of one group (bullets, or checklist lines) share one QTextList.
void verifyListsShared(const QTextDocument &doc)
{
    // Starts at the second block, since each one is compared with the block before it. A failing
    // check leaves only this helper: the test is marked failed, but its caller runs on.
    for (QTextBlock b = doc.begin().next(); b.isValid(); b = b.next()) {
        const ListKind kind = NoteDocument::listKind(b);
        const ListKind before = NoteDocument::listKind(b.previous());
        const bool checklist = kind == ListKind::Checked || kind == ListKind::Unchecked;
        const bool checklistBefore = before == ListKind::Checked || before == ListKind::Unchecked;
        // Ticked and unticked lines count as one group, bullets as the other. Neighbours of one
        // group must share a list, neighbours of different groups must not, and pairs with a plain
        // line are passed over.
        if (kind != ListKind::None && before != ListKind::None && checklist == checklistBefore)
            QCOMPARE(b.textList(), b.previous().textList());
        else if (kind != ListKind::None && before != ListKind::None)
            QVERIFY(b.textList() != b.previous().textList());
    }
}

} // namespace

class TestDocument : public QObject
{
    Q_OBJECT

private slots:
    // Each row holds a body as it may be found and the canonical body that saving must make of it.
    // What doesn't parse as a list of insert operations is taken as plain text, JSON signs and
    // all, so nothing the user has is lost.
    void savedAsCanonical_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("saved");

        QTest::newRow("empty body") << "" << j("[{'insert':'\\n'}]");
        QTest::newRow("plain text") << "Hello\nWorld" << j("[{'insert':'Hello\\nWorld\\n'}]");
        // The final line end is added after the text, not merged with one already there: "a\n" is
        // the line a and an empty line.
        QTest::newRow("plain text ending in newline keeps an empty line") << "a\n" << j("[{'insert':'a\\n\\n'}]");
        QTest::newRow("plain text not trimmed") << "  a  " << j("[{'insert':'  a  \\n'}]");
        QTest::newRow("CR and CRLF line ends become newlines") << "a\r\nb\rc" << j("[{'insert':'a\\nb\\nc\\n'}]");
        QTest::newRow("[ that is not JSON") << "[" << j("[{'insert':'[\\n'}]");
        // Valid JSON, but without a single operation, so it is read as the two characters [].
        QTest::newRow("empty list") << "[]" << j("[{'insert':'[]\\n'}]");
        // One operation that isn't an insert turns the whole body into text; its quotes are then
        // escaped in the saved JSON.
        QTest::newRow("retain op") << j("[{'retain':3}]") << j("[{'insert':'[{\\\"retain\\\":3}]\\n'}]");
        QTest::newRow("insert that is a number") << j("[{'insert':3}]") << j("[{'insert':'[{\\\"insert\\\":3}]\\n'}]");
        QTest::newRow("attributes not an object")
            << j("[{'insert':'a\\n','attributes':1}]") << j("[{'insert':'[{\\\"insert\\\":\\\"a\\\\n\\\",\\\"attributes\\\":1}]\\n'}]");
        QTest::newRow("leading white space") << j(" \n[{'insert':'a\\n'}]") << j("[{'insert':'a\\n'}]");
        QTest::newRow("formats in the fixed order")
            << j("[{'insert':'x','attributes':{'strike':true,'bold':true,'italic':true}},{'insert':'\\n'}]")
            << j("[{'insert':'x','attributes':{'bold':true,'italic':true,'strike':true}},{'insert':'\\n'}]");
        // Only bold:true is the bold format. bold:false is carried along as an unknown attribute,
        // and so comes after italic.
        QTest::newRow("kept inline attributes after the known ones")
            << j("[{'insert':'x','attributes':{'bold':false,'italic':true}},{'insert':'\\n'}]")
            << j("[{'insert':'x','attributes':{'italic':true,'bold':false}},{'insert':'\\n'}]");
        QTest::newRow("list before kept line attributes")
            << j("[{'insert':'x'},{'insert':'\\n','attributes':{'align':'right','list':'bullet'}}]")
            << j("[{'insert':'x'},{'insert':'\\n','attributes':{'list':'bullet','align':'right'}}]");
        QTest::newRow("adjacent bold runs join")
            << j("[{'insert':'a','attributes':{'bold':true}},{'insert':'b','attributes':{'bold':true}},{'insert':'\\n'}]")
            << j("[{'insert':'ab','attributes':{'bold':true}},{'insert':'\\n'}]");
        // An empty attributes object equals none, so all three operations join into one.
        QTest::newRow("plain runs and newlines join")
            << j("[{'insert':'a'},{'insert':'\\n'},{'insert':'b\\n','attributes':{}}]") << j("[{'insert':'a\\nb\\n'}]");
        // Bold belongs to the text: when a run is split at its newlines, the line ends come out
        // plain.
        QTest::newRow("newline inside a bold run ends the line")
            << j("[{'insert':'a\\nb\\n','attributes':{'bold':true}}]")
            << j("[{'insert':'a','attributes':{'bold':true}},{'insert':'\\n'},{'insert':'b','attributes':{'bold':true}},{'insert':'\\n'}]");
        // Newlines with line attributes are never joined, unlike plain ones; each line end keeps
        // an operation of its own.
        QTest::newRow("two list newlines in one run")
            << j("[{'insert':'\\n\\n','attributes':{'list':'bullet'}}]")
            << j("[{'insert':'\\n','attributes':{'list':'bullet'}},{'insert':'\\n','attributes':{'list':'bullet'}}]");
        QTest::newRow("missing last newline") << j("[{'insert':'abc'}]") << j("[{'insert':'abc\\n'}]");
        // A document can't end in an embed, so a last line end is added after it.
        QTest::newRow("embed last") << j("[{'insert':'a\\n'},{'insert':{'image':'x.png'}}]")
                                    << j("[{'insert':'a\\n'},{'insert':{'image':'x.png'}},{'insert':'\\n'}]");

        // Bodies written by other tools.
        QTest::newRow("null attributes read as none")
            << j("[{'insert':'a','attributes':null},{'insert':'\\n','attributes':null}]") << j("[{'insert':'a\\n'}]");
        QTest::newRow("extra members kept after insert and attributes")
            << j("[{'id':7,'insert':'a','attributes':{'bold':true}},{'insert':'\\n'}]")
            << j("[{'insert':'a','attributes':{'bold':true},'id':7},{'insert':'\\n'}]");
        QTest::newRow("extra members go on every part of a split run")
            << j("[{'insert':'a\\nb\\n','attributes':{'bold':true},'id':7}]")
            << j("[{'insert':'a','attributes':{'bold':true},'id':7},{'insert':'\\n','id':7},"
                 "{'insert':'b','attributes':{'bold':true},'id':7},{'insert':'\\n','id':7}]");
        QTest::newRow("list on a run of lines goes on each line end")
            << j("[{'insert':'alpha\\nbeta\\n','attributes':{'list':'bullet'}}]")
            << j("[{'insert':'alpha'},{'insert':'\\n','attributes':{'list':'bullet'}},{'insert':'beta'},{'insert':'\\n','attributes':{'list':'bullet'}}]");
        QTest::newRow("header on a title run goes on its line end")
            << j("[{'insert':'My Title\\n','attributes':{'header':1}}]")
            << j("[{'insert':'My Title'},{'insert':'\\n','attributes':{'header':1}}]");
        // The first run has a newline, so link stays on x while the other five keys move to its
        // line end. The y run has none, so its header stays on the text, where it is kept but has
        // no effect on the line.
        QTest::newRow("line keys go on the line ends of a run with newlines, else stay on its text")
            << j("[{'insert':'x\\n','attributes':{'link':'u','header':2,'indent':1,'direction':'rtl','code-block':true,'blockquote':true}},"
                 "{'insert':'y','attributes':{'header':3}},{'insert':'\\n'}]")
            << j("[{'insert':'x','attributes':{'link':'u'}},"
                 "{'insert':'\\n','attributes':{'header':2,'indent':1,'direction':'rtl','code-block':true,'blockquote':true}},"
                 "{'insert':'y','attributes':{'header':3}},{'insert':'\\n'}]");
        // Three parts come out of one run: a with the inline keys, its line end with list and
        // align, and b with the inline keys only. The line of b ends in the next operation, so it
        // gets no list.
        QTest::newRow("text after the last newline keeps inline attributes into the next line")
            << j("[{'insert':'a\\nb','attributes':{'bold':true,'list':'checked','color':'red','align':'center'}},{'insert':'c\\n'}]")
            << j("[{'insert':'a','attributes':{'bold':true,'color':'red'}},{'insert':'\\n','attributes':{'list':'checked','align':'center'}},"
                 "{'insert':'b','attributes':{'bold':true,'color':'red'}},{'insert':'c\\n'}]");
    }

    void savedAsCanonical()
    {
        QFETCH(QString, body);
        QFETCH(QString, saved);
        Doc d(body);
        QCOMPARE(d.body(), saved);
        // The canonical form must be a fixed point: loading and saving it again changes nothing,
        // so a note isn't rewritten just for having been opened.
        QCOMPARE(Doc(saved).body(), saved);
    }

    // These bodies are canonical already and must come back character for character, including
    // attributes and members the editor has no use for.
    void canonicalRoundTrip_data()
    {
        QTest::addColumn<QString>("body");

        QTest::newRow("one empty line") << j("[{'insert':'\\n'}]");
        QTest::newRow("bold") << j("[{'insert':'a'},{'insert':'b','attributes':{'bold':true}},{'insert':'c\\n'}]");
        QTest::newRow("italic") << j("[{'insert':'a','attributes':{'italic':true}},{'insert':'\\n'}]");
        QTest::newRow("strike") << j("[{'insert':'a','attributes':{'strike':true}},{'insert':'\\n'}]");
        QTest::newRow("all three") << j("[{'insert':'a','attributes':{'bold':true,'italic':true,'strike':true}},{'insert':'\\n'}]");
        QTest::newRow("bullets") << j("[{'insert':'a'},{'insert':'\\n','attributes':{'list':'bullet'}},"
                                      "{'insert':'b'},{'insert':'\\n','attributes':{'list':'bullet'}},{'insert':'after\\n'}]");
        QTest::newRow("checklist") << j("[{'insert':'milk','attributes':{'strike':true}},{'insert':'\\n','attributes':{'list':'checked'}},"
                                        "{'insert':'eggs'},{'insert':'\\n','attributes':{'list':'unchecked'}}]");
        QTest::newRow("empty list lines") << j("[{'insert':'\\n','attributes':{'list':'unchecked'}},{'insert':'\\n','attributes':{'list':'bullet'}}]");
        // Equal text runs are joined, equal embeds must not be: two pictures would become one.
        QTest::newRow("adjacent equal embeds stay apart")
            << j("[{'insert':'a'},{'insert':{'image':'x.png'}},{'insert':{'image':'x.png'}},{'insert':'b\\n'}]");
        // 3.0 must not come back as 3, so numbers have to be kept as they were written.
        QTest::newRow("embed with attributes and a double")
            << j("[{'insert':{'image':'x.png','width':3.0},'attributes':{'bold':true,'alt':'A'}},{'insert':'\\n'}]");
        QTest::newRow("kept inline attribute") << j("[{'insert':'site','attributes':{'link':'https://x.org/?a=1'}},{'insert':'\\n'}]");
        QTest::newRow("kept line attributes")
            << j("[{'insert':'a'},{'insert':'\\n','attributes':{'align':'center'}},{'insert':'b'},"
                 "{'insert':'\\n','attributes':{'list':'ordered'}},{'insert':'c'},{'insert':'\\n','attributes':{'list':'bullet','indent':1}}]");
        // A run of newlines only has no text to carry bold, so the key stays on the line end.
        // Compare the bold run with text in the table above, where the line ends lose it.
        QTest::newRow("newline run with an inline key kept as a line attribute")
            << j("[{'insert':'a'},{'insert':'\\n','attributes':{'bold':true}}]");
        QTest::newRow("extra members on text, embed and line end")
            << j("[{'insert':'a\\nb','id':7},{'insert':{'image':'x.png'},'key':'k'},"
                 "{'insert':'\\n','attributes':{'list':'bullet'},'meta':{'n':[1,2]}}]");
        // 18446744073709551616 is 2^64, one more than an unsigned 64-bit integer holds, and a
        // double would round the longer digits. Only keeping the written digits passes.
        QTest::newRow("integers beyond 64 bits kept as written")
            << j("[{'insert':'x','attributes':{'big':12345678901234567890,'neg':-98765432109876543210}},"
                 "{'insert':{'image':'a.png','id':18446744073709551616}},{'insert':'\\n'}]");
        // Puts the kinds together in one body and adds the string escapes: umlauts and emoji are
        // saved as they are, while quotes, tabs, backslashes and control characters are escaped.
        QTest::newRow("everything")
            << j("[{'insert':'Grüße \\\"quoted\\\" 😀\\ttab back\\\\slash \\u0001 ','attributes':{'bold':true}},"
                 "{'insert':'x','attributes':{'italic':true,'color':'#ff0000','size':1.5}},{'insert':{'image':'a.png'}},"
                 "{'insert':'\\n','attributes':{'list':'bullet'}},"
                 "{'insert':'done','attributes':{'strike':true}},{'insert':'\\n','attributes':{'list':'checked','indent':2}},"
                 "{'insert':'todo'},{'insert':'\\n','attributes':{'list':'unchecked'}},"
                 "{'insert':'\\nplain\\n\\nend'},{'insert':'\\n','attributes':{'align':'right'}}]");
    }

    void canonicalRoundTrip()
    {
        QFETCH(QString, body);
        Doc d(body);
        QCOMPARE(d.body(), body);

        // A long note goes in a few lines at a time: every slicing makes the same document.
        const NoteDocument::Body parsed = NoteDocument::parse(body);
        // characterCount() includes the end of the last block, so the parsed count has to include
        // every line end too.
        QCOMPARE(parsed.characters, qsizetype(d.doc.characterCount()));
        QCOMPARE(NoteDocument::plainText(parsed), NoteDocument::plainText(&d.doc));
        // Tries each slice size below the number of lines; a body of one line skips the loop. With
        // 3 lines and a step of 2 the slices are 0 to 2 and 2 to 4, so fill must accept an end
        // beyond the last line.
        for (qsizetype step = 1; step < parsed.lines.size(); ++step) {
            QTextDocument sliced;
            sliced.setPlainText(QStringLiteral("left from before"));
            for (qsizetype from = 0; from < parsed.lines.size(); from += step)
                NoteDocument::fill(&sliced, parsed, from, from + step);
            // Comes once, after the last slice. The checks that follow need it done: no undo step
            // may be left from the filling.
            NoteDocument::finishLoad(&sliced);
            QCOMPARE(NoteDocument::toStoredBody(&sliced), body);
            // A list cut by a slice border must go on in the same QTextList, not start a second
            // one.
            verifyListsShared(sliced);
            QVERIFY(!sliced.isUndoAvailable());
        }
    }

    void loadBuildsEditorFormats()
    {
        Doc d(j("[{'insert':'b','attributes':{'bold':true}},{'insert':'i','attributes':{'italic':true}},"
                "{'insert':'s','attributes':{'strike':true}},{'insert':{'image':'x.png'}},{'insert':'\\n','attributes':{'list':'bullet'}},"
                "{'insert':'c'},{'insert':'\\n','attributes':{'list':'checked'}},{'insert':'u'},{'insert':'\\n','attributes':{'list':'unchecked'}},"
                "{'insert':'b2'},{'insert':'\\n','attributes':{'list':'bullet'}}]"));
        QCOMPARE(d.doc.blockCount(), 4);
        QCOMPARE(d.charAt(0).fontWeight(), int(QFont::Bold));
        QVERIFY(d.charAt(1).fontItalic());
        QVERIFY(d.charAt(2).fontStrikeOut());
        // Text is b, i, s and then the embed, so the embed is at position 3: one placeholder
        // character whose format carries the embed's JSON.
        QCOMPARE(d.block(0).text().at(3), QChar(QChar::ObjectReplacementCharacter));
        QCOMPARE(d.charAt(3).stringProperty(NoteDocument::kEmbedProperty), j("{'image':'x.png'}"));

        QCOMPARE(d.block(0).textList()->format().style(), QTextListFormat::ListDisc);
        // A bullet is a list item without a marker; the marker alone tells checklist lines from
        // bullets.
        QCOMPARE(d.block(0).blockFormat().marker(), QTextBlockFormat::MarkerType::NoMarker);
        QCOMPARE(d.block(1).blockFormat().marker(), QTextBlockFormat::MarkerType::Checked);
        QCOMPARE(d.block(2).blockFormat().marker(), QTextBlockFormat::MarkerType::Unchecked);
        QVERIFY(d.block(3).textList());
        // Bullet, ticked, unticked, bullet: the two middle lines share a list, and the outer ones
        // have to be in others.
        verifyListsShared(d.doc);

        // Loading is not an edit. A modified flag or an undo step here would let the user undo the
        // note away right after opening it.
        QVERIFY(!d.doc.isModified());
        QVERIFY(!d.doc.isUndoAvailable());
        QCOMPARE(NoteDocument::plainText(&d.doc), QStringLiteral("bis\uFFFC\nc\nu\nb2\n"));
    }

    void plainText_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("text");

        // Every line ends in a newline, the last one too, so even an empty note gives "\n".
        QTest::newRow("empty") << "" << "\n";
        QTest::newRow("plain body keeps its last newline as a line") << "a\n" << "a\n\n";
        QTest::newRow("embed is one character") << j("[{'insert':'a'},{'insert':{'image':'x.png'}},{'insert':'b\\n'}]")
                                                << QStringLiteral("a\uFFFCb\n");
        QTest::newRow("formats and list markers dropped")
            << j("[{'insert':'x','attributes':{'bold':true}},{'insert':'\\n','attributes':{'list':'checked'}},{'insert':'y\\n'}]")
            << "x\ny\n";
    }

    void plainText()
    {
        QFETCH(QString, body);
        QFETCH(QString, text);
        const Doc d(body);
        QCOMPARE(NoteDocument::plainText(&d.doc), text);
    }

    void textCounts_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("words");
        QTest::addColumn<int>("characters");
        QTest::addColumn<QString>("label");

        // 8 characters of title and 13 of body make 21; the body's last newline is trimmed off and
        // not counted.
        QTest::newRow("title and body") << "Shopping" << "milk and eggs\n" << 4 << 21 << "4 words · 21 characters";
        QTest::newRow("empty") << "" << "\n" << 0 << 0 << "0 words · 0 characters";
        QTest::newRow("singular") << "a" << "\n" << 1 << 1 << "1 word · 1 character";
        QTest::newRow("title counted as typed") << " a " << "\n" << 1 << 3 << "1 word · 3 characters";
        // The outer white space goes, the inner stays: 3 + 1 + 3 + 2 + 5 = 14 characters.
        QTest::newRow("body trimmed, any white space splits") << "" << "  one\ttwo\n\nthree \n" << 3 << 14
                                                              << "3 words · 14 characters";
        // Words are counted as if there were a gap between title and body, but that gap adds no
        // character: 4, not 5.
        QTest::newRow("title and body are separate words") << "ab" << "cd\n" << 2 << 4 << "2 words · 4 characters";
    }

    void textCounts()
    {
        QFETCH(QString, title);
        QFETCH(QString, text);
        const TextCounts counts = TextCounts::of(title, text);
        QTEST(counts.words, "words");
        QTEST(counts.characters, "characters");
        QTEST(counts.label(), "label");
    }

    // An empty synced column means that the body must be left as it is. The rule looks at the
    // first character of a line: a ticked line should be struck there, any other should not, and a
    // line that disagrees is changed over its whole length.
    void syncCheckedStrikethrough_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("synced");

        QTest::newRow("ticked line gets struck")
            << j("[{'insert':'milk'},{'insert':'\\n','attributes':{'list':'checked'}}]")
            << j("[{'insert':'milk','attributes':{'strike':true}},{'insert':'\\n','attributes':{'list':'checked'}}]");
        QTest::newRow("unticked line loses strike")
            << j("[{'insert':'milk','attributes':{'strike':true}},{'insert':'\\n','attributes':{'list':'unchecked'}}]")
            << j("[{'insert':'milk'},{'insert':'\\n','attributes':{'list':'unchecked'}}]");
        // The first character decides, so the strike on d goes too, though c before it has none.
        // Bold is left alone, and c and d then join into one run.
        QTest::newRow("plain line struck at its start loses all strike")
            << j("[{'insert':'ab','attributes':{'bold':true,'strike':true}},{'insert':'c'},{'insert':'d','attributes':{'strike':true}},{'insert':'\\n'}]")
            << j("[{'insert':'ab','attributes':{'bold':true}},{'insert':'cd\\n'}]");
        // Lines of different kinds and lengths follow each other, with an empty one between them.
        // An offset wrong by one would read a neighbour's character and change the wrong line.
        QTest::newRow("each line judged at its own offset")
            << j("[{'insert':'abc\\nde'},{'insert':'\\n','attributes':{'list':'checked'}},"
                 "{'insert':'\\n','attributes':{'list':'checked'}},{'insert':'fg','attributes':{'strike':true}},"
                 "{'insert':'\\n','attributes':{'list':'unchecked'}},{'insert':'h','attributes':{'strike':true}},{'insert':'\\n'}]")
            << j("[{'insert':'abc\\n'},{'insert':'de','attributes':{'strike':true}},{'insert':'\\n','attributes':{'list':'checked'}},"
                 "{'insert':'\\n','attributes':{'list':'checked'}},{'insert':'fg'},"
                 "{'insert':'\\n','attributes':{'list':'unchecked'}},{'insert':'h\\n'}]");
        // Its first character is struck, so the line passes as done: strike the user removed from
        // the rest isn't forced back.
        QTest::newRow("ticked line struck only at its start is left")
            << j("[{'insert':'a','attributes':{'strike':true}},{'insert':'bc'},{'insert':'\\n','attributes':{'list':'checked'}}]")
            << QString();
        QTest::newRow("plain line struck after its start is left")
            << j("[{'insert':'a'},{'insert':'bc','attributes':{'strike':true}},{'insert':'\\n'}]") << QString();
        QTest::newRow("empty ticked line") << j("[{'insert':'\\n','attributes':{'list':'checked'}}]") << QString();
    }

    void syncCheckedStrikethrough()
    {
        QFETCH(QString, body);
        QFETCH(QString, synced);
        Doc d(body);
        // The return value tells whether anything was changed, and an undo step may exist only
        // then; loading has left none.
        QCOMPARE(NoteDocument::syncCheckedStrikethrough(&d.doc), !synced.isEmpty());
        QCOMPARE(d.body(), synced.isEmpty() ? body : synced);
        QCOMPARE(d.doc.isUndoAvailable(), !synced.isEmpty());
        // A second run finds nothing to do. Without that, a caller that runs it after each change
        // would never come to rest.
        QVERIFY(!NoteDocument::syncCheckedStrikethrough(&d.doc));
        // All lines changed by one call come back together. In rows without a change there is
        // nothing to undo, and the body stays the same.
        d.doc.undo(); // one step
        QCOMPARE(d.body(), body);

        // The same rule applied to a read body before it goes into a document.
        NoteDocument::Body parsed = NoteDocument::parse(body);
        // This form changes the parsed body itself, before there is a document, and must come to
        // the same result as the one above.
        QCOMPARE(NoteDocument::syncCheckedStrikethrough(parsed), !synced.isEmpty());
        QTextDocument filled;
        NoteDocument::fill(&filled, parsed, 0, parsed.lines.size());
        QCOMPARE(NoteDocument::toStoredBody(&filled), synced.isEmpty() ? body : synced);
    }

    // Backspace at the start of a ticked line takes it out of its list but leaves its
    // marker: it is a plain line now, neither struck nor saved as ticked.
    void tickedLineTakenOutOfItsList()
    {
        Doc d(j("[{'insert':'milk','attributes':{'strike':true}},{'insert':'\\n','attributes':{'list':'checked'}}]"));
        QTextBlock line = d.block(0);
        QVERIFY(line.textList());
        line.textList()->remove(line);
        QCOMPARE(line.blockFormat().marker(), QTextBlockFormat::MarkerType::Checked); // as Qt leaves it
        // Being in a list has to count before the marker: judged by the marker alone, this line
        // would still be a ticked one and keep its strike.
        QVERIFY(NoteDocument::syncCheckedStrikethrough(&d.doc));
        QCOMPARE(d.body(), j("[{'insert':'milk\\n'}]"));
    }

    // Pasting keeps only what a body can hold; a picture is neither kept nor loaded.
    void pastedBody_data()
    {
        // Each row gives the clipboard's HTML and its plain text. Without HTML the text is used;
        // where there is HTML it decides, and the text may be missing.
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("body"); // canonical; empty: nothing to insert

        QTest::newRow("plain text") << QString() << u"milk\neggs"_s << j("[{'insert':'milk\\neggs\\n'}]");
        // Underline, colour, size and link are dropped, which leaves U, R and L with the same
        // plain format, so they are saved as one run.
        QTest::newRow("kept and dropped formats")
            << u"<p><b>B</b><i>I</i><s>S</s><u>U</u><span style='color:red;font-size:30pt'>R</span><a href='https://x.org'>L</a></p>"_s
            << u"BISURL"_s
            << j("[{'insert':'B','attributes':{'bold':true}},{'insert':'I','attributes':{'italic':true}},"
                 "{'insert':'S','attributes':{'strike':true}},{'insert':'URL\\n'}]");
        QTest::newRow("picture left out")
            << u"<p>a<img src='http://127.0.0.1:9/x.png' width='50' height='50'>b</p>"_s << u"ab"_s << j("[{'insert':'ab\\n'}]");
        // The editor has no numbered lists, so the items become bullets rather than losing their
        // list.
        QTest::newRow("numbered list becomes bullets")
            << u"<ol><li>one</li><li>two</li></ol>"_s << QString()
            << j("[{'insert':'one'},{'insert':'\\n','attributes':{'list':'bullet'}},{'insert':'two'},{'insert':'\\n','attributes':{'list':'bullet'}}]");
        // The heading's size is lost but its bold stays, and the br starts a line of its own like
        // a paragraph does.
        QTest::newRow("line break and heading (kept bold)")
            << u"<h1>Title</h1><p>a<br>b</p>"_s << QString()
            << j("[{'insert':'Title','attributes':{'bold':true}},{'insert':'\\na\\nb\\n'}]");
        QTest::newRow("nothing") << QString() << QString() << QString();
    }

    void pastedBody()
    {
        QFETCH(QString, html);
        QFETCH(QString, text);
        QFETCH(QString, body);
        const QString pasted = NoteDocument::pastedBody(html, text);
        if (body.isEmpty()) {
            QVERIFY2(pasted.isEmpty(), qPrintable(pasted));
            return;
        }
        // The pasted body needn't be canonical, so it is loaded and saved once before it is
        // compared.
        QCOMPARE(Doc(pasted).body(), body);
    }

    // Copying within the app and pasting keeps checklists, ticks and strike.
    void pastedOwnHtmlKeepsChecklists()
    {
        const QString body = j("[{'insert':'milk','attributes':{'strike':true}},{'insert':'\\n','attributes':{'list':'checked'}},"
                               "{'insert':'eggs'},{'insert':'\\n','attributes':{'list':'unchecked'}},"
                               "{'insert':'bread','attributes':{'bold':true}},{'insert':'\\n','attributes':{'list':'bullet'}}]");
        Doc source(body);
        // Goes through toHtml, Qt's own HTML for the document, so ticks and strike must survive
        // both the writing and the reading of that HTML.
        QCOMPARE(Doc(NoteDocument::pastedBody(source.doc.toHtml(), QString())).body(), body);
    }

    void insertBodyIsOneUndoStep()
    {
        Doc d(j("[{'insert':'ab\\n'}]"));
        QTextCursor c(&d.doc);
        c.setPosition(1);
        // The pasted body ends in a newline like any other, yet no line break may appear between X
        // and b. The result is the position after the inserted text: put in at 1, one character
        // long, so 2.
        const int end = NoteDocument::insertBody(c, NoteDocument::pastedBody(u"<b>X</b>"_s, QString()));
        QCOMPARE(end, 2);
        QCOMPARE(d.body(), j("[{'insert':'a'},{'insert':'X','attributes':{'bold':true}},{'insert':'b\\n'}]"));
        d.doc.undo();
        QCOMPARE(d.body(), j("[{'insert':'ab\\n'}]"));
    }

    void takeListChanges()
    {
        Doc d(j("[{'insert':'a'},{'insert':'\\n','attributes':{'list':'unchecked'}},{'insert':'b\\n'}]"));
        // The state after loading is the starting point, so the list lines already there are not
        // reported as changes.
        QVERIFY(!NoteDocument::takeListChanges(&d.doc));

        // A click on the checkbox changes only the block's marker.
        QTextCursor c(d.block(0));
        QTextBlockFormat f = d.block(0).blockFormat();
        f.setMarker(QTextBlockFormat::MarkerType::Checked);
        c.setBlockFormat(f);
        QVERIFY(NoteDocument::takeListChanges(&d.doc));
        // Asking takes the change away: the second call answers no until something changes again.
        QVERIFY(!NoteDocument::takeListChanges(&d.doc));

        // A new line is remembered, not reported; a line made a list item is.
        c.movePosition(QTextCursor::EndOfBlock);
        // The new block takes over the list and the ticked marker of the line above, so it is a
        // checklist line from the start, and still must not be reported.
        c.insertBlock();
        QVERIFY(!NoteDocument::takeListChanges(&d.doc));
        // The new line is block 1, which makes the plain line b block 2. It existed before as a
        // plain line, so becoming a bullet counts as a change.
        NoteDocument::toggleBulletList(QTextCursor(d.block(2)));
        QVERIFY(NoteDocument::takeListChanges(&d.doc));
        QVERIFY(!NoteDocument::takeListChanges(&d.doc));
    }

    // anchor and position are the two ends of the selection, equal for a bare cursor, and position
    // may come first. A toggle switches off only if the whole selection has the format or list
    // already; otherwise it switches all of it on.
    void toolbar_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("anchor");
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("result");

        const QString abcd = j("[{'insert':'ab cd\\n'}]");
        QTest::newRow("bold selection") << abcd << "bold" << 1 << 4 << j("[{'insert':'a'},{'insert':'b c','attributes':{'bold':true}},{'insert':'d\\n'}]");
        // Selected backwards from 3 to 0. ab is bold and c isn't, so the whole selection becomes
        // bold.
        QTest::newRow("bold selection partly bold sets bold")
            << j("[{'insert':'ab','attributes':{'bold':true}},{'insert':'cd\\n'}]") << "bold" << 3 << 0
            << j("[{'insert':'abc','attributes':{'bold':true}},{'insert':'d\\n'}]");
        QTest::newRow("bold selection all bold clears bold")
            << j("[{'insert':'ab','attributes':{'bold':true,'italic':true}},{'insert':'cd\\n'}]") << "bold" << 0 << 2
            << j("[{'insert':'ab','attributes':{'italic':true}},{'insert':'cd\\n'}]");
        // The kept bold:false has to go when the real format is set, or the saved run would have
        // the key twice.
        QTest::newRow("bold replaces a kept bold:false")
            << j("[{'insert':'ab','attributes':{'bold':false}},{'insert':'\\n'}]") << "bold" << 0 << 2
            << j("[{'insert':'ab','attributes':{'bold':true}},{'insert':'\\n'}]");
        // Changing one kept attribute means writing the others again, and the large integer must
        // not pass through a number type on the way.
        QTest::newRow("bold over kept attributes keeps a large integer as written")
            << j("[{'insert':'ab','attributes':{'bold':false,'big':12345678901234567890}},{'insert':'\\n'}]") << "bold" << 0 << 2
            << j("[{'insert':'ab','attributes':{'bold':true,'big':12345678901234567890}},{'insert':'\\n'}]");
        QTest::newRow("bold at a bare cursor changes nothing") << abcd << "bold" << 4 << 4 << abcd;

        const QString lines = j("[{'insert':'a\\nb\\nc\\n'}]");
        // In a, b, c the lines start at 0, 2 and 4. The selection ends at 2, right at the start of
        // b, and that is enough to include b.
        QTest::newRow("bullets over a selection")
            << lines << "bullet" << 0 << 2
            << j("[{'insert':'a'},{'insert':'\\n','attributes':{'list':'bullet'}},{'insert':'b'},{'insert':'\\n','attributes':{'list':'bullet'}},{'insert':'c\\n'}]");
        QTest::newRow("bullets off when all are bullets")
            << j("[{'insert':'a'},{'insert':'\\n','attributes':{'list':'bullet'}},{'insert':'b'},{'insert':'\\n','attributes':{'list':'bullet'}}]")
            << "bullet" << 0 << 3 << j("[{'insert':'a\\nb\\n'}]");
        // The new bullet lies between two separate lists. All three lines must end up in one,
        // which verifyListsShared checks after the action.
        QTest::newRow("bullet between bullets joins them")
            << j("[{'insert':'a'},{'insert':'\\n','attributes':{'list':'bullet'}},{'insert':'b\\nc'},{'insert':'\\n','attributes':{'list':'bullet'}}]")
            << "bullet" << 2 << 2
            << j("[{'insert':'a'},{'insert':'\\n','attributes':{'list':'bullet'}},{'insert':'b'},{'insert':'\\n','attributes':{'list':'bullet'}},"
                 "{'insert':'c'},{'insert':'\\n','attributes':{'list':'bullet'}}]");
        QTest::newRow("checklist lines start unticked")
            << lines << "checklist" << 2 << 4
            << j("[{'insert':'a\\nb'},{'insert':'\\n','attributes':{'list':'unchecked'}},{'insert':'c'},{'insert':'\\n','attributes':{'list':'unchecked'}}]");
        // The bullet isn't a checklist line, so this switches on: it becomes an unticked item,
        // while the ticked line keeps its tick.
        QTest::newRow("checklist keeps ticked lines ticked, bullet becomes item")
            << j("[{'insert':'a'},{'insert':'\\n','attributes':{'list':'checked'}},{'insert':'b'},{'insert':'\\n','attributes':{'list':'bullet'}}]")
            << "checklist" << 0 << 2
            << j("[{'insert':'a'},{'insert':'\\n','attributes':{'list':'checked'}},{'insert':'b'},{'insert':'\\n','attributes':{'list':'unchecked'}}]");
        // Only the list is taken away; the align attribute kept on the same line end has to stay.
        QTest::newRow("checklist off when all are checklist lines")
            << j("[{'insert':'a'},{'insert':'\\n','attributes':{'list':'checked','align':'right'}},{'insert':'b'},{'insert':'\\n','attributes':{'list':'unchecked'}}]")
            << "checklist" << 0 << 2
            << j("[{'insert':'a'},{'insert':'\\n','attributes':{'align':'right'}},{'insert':'b\\n'}]");
    }

    void toolbar()
    {
        QFETCH(QString, body);
        QFETCH(QString, action);
        QFETCH(int, anchor);
        QFETCH(int, position);
        QFETCH(QString, result);
        Doc d(body);
        const QString before = d.body();
        QTextCursor c(&d.doc);
        c.setPosition(anchor);
        c.setPosition(position, QTextCursor::KeepAnchor);
        if (action == QLatin1String("bold"))
            NoteDocument::toggleBold(c);
        else if (action == QLatin1String("italic"))
            NoteDocument::toggleItalic(c);
        else if (action == QLatin1String("bullet"))
            NoteDocument::toggleBulletList(c);
        else
            NoteDocument::toggleChecklist(c);
        verifyListsShared(d.doc);

        // The result is compared only after undo and redo, so a toggle split into several steps
        // would fail at one of the two checks.
        d.doc.undo(); // one step
        QCOMPARE(d.body(), before);
        d.doc.redo();
        QCOMPARE(d.body(), result);
    }

    // enterAt is where Enter is pressed and newLine the number of the empty line it makes, or -1
    // if a split leaves none. Text for typed is put into that line afterwards, to show which
    // format it takes on.
    void fixNewChecklistLines_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("enterAt");
        QTest::addColumn<int>("newLine"); // the empty line Enter made
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("result");

        const QString ticked = j("[{'insert':'milk','attributes':{'strike':true}},{'insert':'\\n','attributes':{'list':'checked'}}]");
        QTest::newRow("after a ticked line")
            << ticked << 4 << 1 << "eggs"
            << j("[{'insert':'milk','attributes':{'strike':true}},{'insert':'\\n','attributes':{'list':'checked'}},"
                 "{'insert':'eggs'},{'insert':'\\n','attributes':{'list':'unchecked'}}]");
        QTest::newRow("before a ticked line")
            << ticked << 0 << 0 << "eggs"
            << j("[{'insert':'eggs'},{'insert':'\\n','attributes':{'list':'unchecked'}},"
                 "{'insert':'milk','attributes':{'strike':true}},{'insert':'\\n','attributes':{'list':'checked'}}]");
        // Both halves have text, so neither is a new item and both keep tick and strike.
        QTest::newRow("splitting a ticked line keeps both parts ticked")
            << ticked << 2 << -1 << ""
            << j("[{'insert':'mi','attributes':{'strike':true}},{'insert':'\\n','attributes':{'list':'checked'}},"
                 "{'insert':'lk','attributes':{'strike':true}},{'insert':'\\n','attributes':{'list':'checked'}}]");
        QTest::newRow("after a bullet nothing changes")
            << j("[{'insert':'a'},{'insert':'\\n','attributes':{'list':'bullet'}}]") << 1 << 1 << ""
            << j("[{'insert':'a'},{'insert':'\\n','attributes':{'list':'bullet'}},{'insert':'\\n','attributes':{'list':'bullet'}}]");
    }

    void fixNewChecklistLines()
    {
        QFETCH(QString, body);
        QFETCH(int, enterAt);
        QFETCH(int, newLine);
        QFETCH(QString, typed);
        QFETCH(QString, result);
        Doc d(body);
        d.doc.documentLayout(); // contentsChange is sent only to a laid out document
        QList<QPair<int, int>> changes;
        connect(&d.doc, &QTextDocument::contentsChange, this,
                [&](int position, int, int added) { changes.append({position, added}); });

        // What Enter does in the editor: a new block with the current formats.
        QTextCursor c(&d.doc);
        c.setPosition(enterAt);
        c.insertBlock();
        // Enter must arrive as a single change, because the fix gets only one position and length
        // to find the new line by. Later edits add to the list as well, but only its first entry
        // is used.
        QCOMPARE(changes.size(), 1);
        NoteDocument::fixNewChecklistLines(&d.doc, changes[0].first, changes[0].second);

        // An empty line has no characters, so its strike sits in the block's character format;
        // left there, it would strike whatever is typed next.
        if (newLine >= 0)
            QVERIFY(!d.block(newLine).charFormat().fontStrikeOut());
        if (!typed.isEmpty())
            QTextCursor(d.block(newLine)).insertText(typed);
        QCOMPARE(d.body(), result);

        // Enter and its fix are undone together.
        if (!typed.isEmpty())
            d.doc.undo();
        // Typing made an undo step of its own, undone just before. This one step has to take back
        // both the new block and its fix, or the user would pass through a ticked, struck empty
        // line.
        d.doc.undo();
        QCOMPARE(d.body(), body);
    }
};

int main(int argc, char **argv)
{
    // Laying out text needs fonts, so a GUI application, but no window.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Must come after the platform is chosen, which is read while the application is built, and
    // before the first document is laid out.
    QGuiApplication app(argc, argv);
    TestDocument test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_document.moc"
