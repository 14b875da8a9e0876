#pragma once

#include <QList>
#include <QString>
#include <QTextFormat>

class QTextBlock;
class QTextCursor;
class QTextDocument;

// A note's body as a QTextDocument, and the stored text it is read from and written to:
// a JSON list of insert operations, e.g. [{"insert":"milk","attributes":{"bold":true}},
// {"insert":"\n","attributes":{"list":"checked"}}].
namespace NoteDocument {

// What the editor cannot show is kept on the formats, as compact JSON objects, so
// saving writes it back unchanged.
inline constexpr int kInlineExtrasProperty = QTextFormat::UserProperty + 1; // char format
inline constexpr int kEmbedProperty = QTextFormat::UserProperty + 2;        // char format of a U+FFFC
inline constexpr int kLineExtrasProperty = QTextFormat::UserProperty + 3;   // block format
// An operation's members besides insert and attributes: on the char format of its text or
// embed, and on the block format of each line it ends.
inline constexpr int kOperationExtrasProperty = QTextFormat::UserProperty + 4;

enum class ListKind { None, Bullet, Checked, Unchecked };
ListKind listKind(const QTextBlock &block);

// A stored body read into the lines of the document it makes.
struct Segment
{
    QString text;
    QTextCharFormat format;
};
struct LineEnd
{
    ListKind kind = ListKind::None;
    QString extras;  // kept line attributes, compact JSON object
    QString members; // kept operation members, compact JSON object
};
struct Line
{
    QList<Segment> segments;
    LineEnd end;
};
struct Body
{
    QList<Line> lines;
    qsizetype characters = 0; // of the document it makes, one per line end included
};

// Reads a stored body (operation list, or anything else as plain text). Touches no
// document, so a long body can be read on another thread.
Body parse(const QString &body);
// Appends lines [from, to) of a read body to doc, clearing it first when from is 0; one
// edit block, no undo history. A long body goes in a slice at a time.
void fill(QTextDocument *doc, const Body &body, qsizetype from, qsizetype to);
// After the last slice: no undo history, not modified, and no pending list change.
void finishLoad(QTextDocument *doc);

// Clears doc and fills it from a stored body at once (parse, fill, finishLoad).
void load(QTextDocument *doc, const QString &body);

// The canonical stored body: loading it and saving again gives the same text.
QString toStoredBody(const QTextDocument *doc);

// The text with one U+FFFC per embedded item and "\n" after every line.
QString plainText(const QTextDocument *doc);
QString plainText(const Body &body); // the same text, of the document the body makes

// Strikes ticked checklist lines through and unstrikes lines that are no longer ticked,
// judging each line by its first character. One undo step; true when it changed anything.
bool syncCheckedStrikethrough(QTextDocument *doc);
// The same rule on a read body before it goes into a document.
bool syncCheckedStrikethrough(Body &body);

// True when a line that existed at the previous call (or at load) now has another list
// kind; lines added since are remembered without counting as a change.
bool takeListChanges(QTextDocument *doc);

// Toolbar actions, each one undo step. Bold and italic act on the selection only (what is
// typed next at a bare cursor is the editor's): set when any character lacks it, cleared
// when all have it.
void toggleBold(const QTextCursor &cursor);
void toggleItalic(const QTextCursor &cursor);
// The lines touched by the cursor become list items, or plain lines when all already are
// of that kind. New checklist items start unticked; ticked ones stay ticked.
void toggleBulletList(const QTextCursor &cursor);
void toggleChecklist(const QTextCursor &cursor);

// For QTextDocument::contentsChange after an insertion: an empty line created next to a
// ticked item starts unticked and not struck through (Qt copies the line's formats).
// Joins the previous undo step.
void fixNewChecklistLines(QTextDocument *doc, int position, int charsAdded);

// What pasting or dropping puts into a note, as a stored body: only what a body can
// express (text, bold, italic, strike, bulleted and checklist lines). Pictures and other
// objects are left out and never loaded; every other list becomes bulleted. html wins
// over text when both are given; empty when there is nothing to insert.
QString pastedBody(const QString &html, const QString &text);
// Inserts such a body at the cursor (replacing its selection) as one undo step; returns
// the position after the inserted text.
int insertBody(QTextCursor cursor, const QString &body);

} // namespace NoteDocument
