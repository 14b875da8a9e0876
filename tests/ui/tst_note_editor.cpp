#include "core/test_support.h"

#include "controllers/settings_controller.h"
#include "document/note_document.h"
#include "document/text_counts.h"
#include "models/json_text.h"
#include "services/notes_service.h"
#include "state/note_editor_state.h"
#include "state/pin_dialogs.h"
#include "state/vello_notes_app.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QQuickTextDocument>
#include <QPointer>
#include "app_fixture.h"
#include "downloads_folder.h"

#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>
#include <QDesktopServices>
#include <QUrlQuery>

Q_IMPORT_QML_PLUGIN(NuvraPlugin)

namespace {

// In microseconds since the epoch, the unit the clock takes. Note ids are compared with kNow /
// 1000, that is 1717243200000 in milliseconds.
constexpr qint64 kNow = 1717243200LL * 1000000LL; // 2024-06-01T12:00:00Z

// The first line is ticked but its text has no strike attribute, so opening this body leaves the
// editor something to correct. The list state sits on the newline insert because it belongs to the
// line, not to the words.
const QString kCheckedUnstruck = QStringLiteral(
    "[{\"insert\":\"milk\"},{\"insert\":\"\\n\",\"attributes\":{\"list\":\"checked\"}},"
    "{\"insert\":\"eggs\"},{\"insert\":\"\\n\",\"attributes\":{\"list\":\"unchecked\"}}]");

// Builds a note in memory without storing it. A test that needs the record in the store first has
// to upsert it itself.
Note storedNote(const QString &id, const QString &title, const QString &body)
{
    Note n;
    n.id = id;
    n.title = title;
    n.body = body;
    n.lastEdited = *DateTime::parse(u"2024-05-01T10:00:00.000");
    n.colorIndex = 5;
    return n;
}

// A stored body of `lines` checklist lines, every other one ticked and none struck, with
// enough text to pass `characters`.
QString longChecklist(qsizetype characters)
{
    QString body = QStringLiteral("[");
    qsizetype size = 0;
    for (int i = 0; size < characters; ++i) {
        const QString text = QStringLiteral("item %1 of a long list, with some words after it").arg(i);
        size += text.size() + 1;
        body += QStringLiteral("{\"insert\":\"%1\"},{\"insert\":\"\\n\",\"attributes\":{\"list\":\"%2\"}},")
                    .arg(text, i % 2 ? QStringLiteral("checked") : QStringLiteral("unchecked"));
    }
    body.chop(1);
    return body + QLatin1Char(']');
}


// A stored body holding `text` as plain lines.
QString plainBody(QString text)
{
    text.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    return QStringLiteral("[{\"insert\":\"") + text + QStringLiteral("\"}]");
}

// A stored note as a line: its title, its text with lines joined by " / ", and where it is.
QString describe(const Note &n)
{
    QString text = NoteDocument::plainText(NoteDocument::parse(n.body)).trimmed();
    text.replace(QLatin1Char('\n'), QStringLiteral(" / "));
    QString line = n.title + QStringLiteral(" = ") + text;
    if (n.isArchived)
        line += QStringLiteral(" (archived)");
    if (n.deletedAt)
        line += QStringLiteral(" (deleted)");
    return line;
}

QStringList describeAll(const QList<Note> &notes)
{
    QStringList lines;
    for (const Note &n : notes)
        lines << describe(n);
    lines.sort();
    return lines;
}

} // namespace

// Stands in for the system's mail program: records the addresses it is asked to open.
class MailProgram : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    void open(const QUrl &url) { opened.append(url); }
};

class TestNoteEditor : public QObject, private AppFixture
{
    Q_OBJECT

    QQmlEngine engine;
    // Owns the item whose document the current editor works on. The next openEditor() call
    // replaces it and destroys the old document, so finish all text checks on one editor before
    // opening another.
    std::unique_ptr<QQuickItem> textEdit;

    // A fresh editor over a real TextEdit's document, opened as the screen opens it.
    std::unique_ptr<NoteEditorState> openEditor(std::optional<Note> note, int noteCount = 0,
                                                PinDialogs *pins = nullptr)
    {
        // The QML comes from a string with no URL, so the component is ready at once and create()
        // can follow directly.
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nTextEdit { textFormat: TextEdit.RichText }", QUrl());
        textEdit.reset(qobject_cast<QQuickItem *>(component.create()));
        auto editor = std::make_unique<NoteEditorState>();
        editor->setProperty("app", QVariant::fromValue(app.get()));
        // Skipping setNote() is what makes this a new note: the editor then shows "New Note" as
        // its title and makes up its own id.
        if (note)
            editor->setNote(QVariant::fromValue(*note));
        editor->setProperty("noteCount", noteCount);
        editor->setProperty("pinDialogs", QVariant::fromValue(pins));
        editor->setTextDocument(textEdit->property("textDocument").value<QQuickTextDocument *>());
        // The QML engine would call this after setting the properties. The editor is built in C++
        // here, so the call is made by hand and has to come last, once note, app and document are
        // in place.
        editor->componentComplete();
        return editor;
    }

    // Reads through a separate NotesService, so the result reflects the store and not what an open
    // editor holds in memory.
    QList<Note> stored() { return await(NotesService(*t->store, clock).loadAllNotes()); }

    // Appends at the end of the document with a fresh cursor. The document reports the change as
    // it would for typing, but the TextEdit's own cursor and key handling are not involved.
    static void type(NoteEditorState &e, const QString &text)
    {
        QTextCursor c(e.document());
        c.movePosition(QTextCursor::End);
        c.insertText(text);
    }

private slots:
    void init() { startApp(kNow); }
    void cleanup()
    {
        // The item goes before the app, in the reverse order of their creation.
        textEdit.reset();
        stopApp();
    }

    // Enter at the end of a ticked line: the new line starts unticked and unstruck,
    // fixed after the document's change signal has returned (never inside it), in the
    // same undo step as the Enter.
    void newLineAfterTickedLineIsFixedAfterTheChange()
    {
        Note n;
        n.id = QStringLiteral("c1");
        n.title = QStringLiteral("List");
        n.body = QStringLiteral("[{\"insert\":\"milk\",\"attributes\":{\"strike\":true}},"
                                "{\"insert\":\"\\n\",\"attributes\":{\"list\":\"checked\"}}]");
        n.lastEdited = DateTime::fromInstant(kNow, false);
        auto e = openEditor(n);
        QTextDocument *doc = e->document();
        QCOMPARE(NoteDocument::listKind(doc->firstBlock()), NoteDocument::ListKind::Checked);
        bool changedInsideSignal = false;
        // Connected after the editor was opened, so for this signal it runs after slots the editor
        // connected earlier. A marker already switched to Unchecked at this point would mean the
        // fix was made during delivery.
        const auto watch = connect(doc, &QTextDocument::contentsChange, this, [&](int, int, int) {
            // Any change made while the signal is delivered shows as a nested change.
            if (doc->lastBlock().blockFormat().marker() == QTextBlockFormat::MarkerType::Unchecked)
                changedInsideSignal = true;
        });
        QTextCursor c(doc);
        c.movePosition(QTextCursor::End);
        // With no format given, insertBlock() copies the format of the current line, so the new
        // line starts out ticked and needs the fix.
        c.insertBlock();
        // The deferred fix changes the document too and would set the flag, so the watch ends
        // before the event loop runs.
        disconnect(watch);
        QCOMPARE(doc->blockCount(), 2);
        QVERIFY(!changedInsideSignal);
        QTRY_COMPARE(NoteDocument::listKind(doc->lastBlock()), NoteDocument::ListKind::Unchecked);
        c.insertText(QStringLiteral("eggs"));
        QVERIFY(!c.charFormat().fontStrikeOut());
        doc->undo(); // the word
        // If the fix were an undo step of its own, this call would take back just the fix and two
        // lines would remain.
        doc->undo(); // the new line and its fix together
        QCOMPARE(doc->blockCount(), 1);
        QCOMPARE(NoteDocument::listKind(doc->firstBlock()), NoteDocument::ListKind::Checked);
    }

    // A long note is read on another thread and put into the text area in slices; one too
    // long to edit is shown read-only. Either way what is stored stays as it was until the
    // note is edited, and what is saved meanwhile keeps the stored body byte for byte.
    void longNoteOpensInTheBackground_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<QString>("firstLine");

        QTest::newRow("editable, checked lines struck while opening")
            << longChecklist(NoteEditorState::kEditableCharacters / 2) << false
            << QStringLiteral("item 0 of a long list, with some words after it");
        QString plain;
        while (plain.size() <= NoteEditorState::kEditableCharacters)
            plain += QStringLiteral("a plain line of an old note \U0001F600\n");
        QTest::newRow("too long: read-only") << plain << true << QStringLiteral("a plain line of an old note \U0001F600");
        // One line longer than a piece: cut into pieces, never inside a surrogate pair.
        QString oneLine = QString(NoteEditorState::kReadOnlyPieceLength - 1, QLatin1Char('x'));
        while (oneLine.size() <= NoteEditorState::kEditableCharacters)
            oneLine += QStringLiteral("\U0001F600");
        QTest::newRow("too long, one line") << oneLine << true
                                            << QString(NoteEditorState::kReadOnlyPieceLength - 1, QLatin1Char('x'));
    }

    void longNoteOpensInTheBackground()
    {
        QFETCH(QString, body);
        QFETCH(bool, readOnly);
        QFETCH(QString, firstLine);
        Note n = storedNote("long", "Long", body);
        await(NotesService(*t->store, clock).upsertNote(n));
        n = stored().first();
        const QString storedBefore = t->store->getString(QStringLiteral("notes")).value_or(QString());

        auto e = openEditor(n);
        QVERIFY(e->loading());
        QVERIFY(!e->document()); // nothing to edit (or save from) until it is all there
        QTRY_VERIFY_WITH_TIMEOUT(!e->loading(), 30000);
        QCOMPARE(e->readOnlyBody(), readOnly);
        const QString plain = NoteDocument::plainText(NoteDocument::parse(body));
        const TextCounts counts = TextCounts::of(QStringLiteral("Long"), plain);
        QCOMPARE(e->countsLabel(), counts.label());
        if (readOnly) {
            QVERIFY(!e->document());
            QCOMPARE(textEdit->property("length").toInt(), 0); // the text area never holds it
            QVERIFY(e->readOnlyMessage().startsWith(QStringLiteral("This note is too long to edit here (")));
            QCOMPARE(e->readOnlyLine(0), firstLine);
            QString shown;
            for (int i = 0; i < e->readOnlyLineCount(); ++i) {
                const QString piece = e->readOnlyLine(i);
                QVERIFY(piece.size() <= NoteEditorState::kReadOnlyPieceLength);
                QVERIFY(piece.isEmpty() || !piece.back().isHighSurrogate());
                shown += piece;
            }
            QString unbroken = plain;
            QCOMPARE(shown, unbroken.remove(QLatin1Char('\n')));
            QVERIFY(!e->isDirty());
        } else {
            QVERIFY(e->document());
            QCOMPARE(e->document()->firstBlock().text(), firstLine);
            // Ticked lines got their strike while opening, which counts as an edit.
            QVERIFY(e->isDirty());
            QVERIFY(!e->document()->isUndoAvailable());
            QVERIFY(NoteDocument::toStoredBody(e->document()).contains(QStringLiteral("\"strike\":true")));
            QCOMPARE(NoteDocument::plainText(e->document()), plain);
            return;
        }
        // Leaving a read-only note writes nothing; a new title is saved with the body untouched.
        auto leave = e->leaveTask();
        await(std::move(leave));
        QCOMPARE(t->store->getString(QStringLiteral("notes")).value_or(QString()), storedBefore);
        e->setTitle(QStringLiteral("Renamed"));
        QVERIFY(await(e->performSave()));
        QCOMPARE(stored().first().title, QStringLiteral("Renamed"));
        QCOMPARE(stored().first().body, body);
    }

    // Leaving while a long note is still being read or filled in closes at once and writes
    // nothing; what the reader finishes later is dropped.
    void leavingWhileOpening()
    {
        Note n = storedNote("long", "Long", longChecklist(NoteEditorState::kEditableCharacters / 2));
        await(NotesService(*t->store, clock).upsertNote(n));
        auto e = openEditor(stored().first());
        QVERIFY(e->loading());
        QSignalSpy closed(e.get(), &NoteEditorState::closeRequested);
        e->leave();
        QCOMPARE(closed.count(), 1);
        QCOMPARE(stored().first().body, n.body);
        e.reset();
        QTest::qWait(200); // the reader finishing after the editor went must not touch it
        QCOMPARE(stored().first().body, n.body);
    }

    // Rounds of the real screen opening and closing a note too long to edit: the text never
    // enters the text area (whose drawing of a whole long note the window's renderer kept
    // after the screen had gone), and the screen, its state and its document are destroyed.
    void longNoteScreensAreFreed()
    {
        Note n = storedNote("long", "Long", longChecklist(NoteEditorState::kEditableCharacters * 2));
        QQmlComponent stackComponent(&engine);
        stackComponent.setData("import QtQuick\nimport QtQuick.Controls\nStackView { initialItem: Item {} }", QUrl());
        std::unique_ptr<QQuickItem> stack(qobject_cast<QQuickItem *>(stackComponent.create()));
        QVERIFY(stack);
        const QUrl url(QStringLiteral("qrc:/qt-project.org/imports/Nuvra/qml/screens/NoteEditorScreen.qml"));
        QQmlComponent screenComponent(&engine, url);
        for (int round = 0; round < 3; ++round) {
            QPointer<QObject> screen = screenComponent.createWithInitialProperties(
                {{QStringLiteral("app"), QVariant::fromValue(app.get())},
                 {QStringLiteral("settings"), QVariant::fromValue(settings.get())},
                 {QStringLiteral("note"), QVariant::fromValue(n)}});
            QVERIFY2(screen, qPrintable(screenComponent.errorString()));
            qobject_cast<QQuickItem *>(screen.data())->setParentItem(stack.get());
            QPointer<NoteEditorState> state = screen->property("state").value<NoteEditorState *>();
            QVERIFY(state);
            auto *area = screen->findChild<QQuickItem *>(QStringLiteral("bodyArea"));
            QPointer<QTextDocument> doc = area->property("textDocument").value<QQuickTextDocument *>()->textDocument();
            QTRY_VERIFY_WITH_TIMEOUT(!state->loading(), 30000);
            QVERIFY(state->readOnlyBody());
            QCOMPARE(doc->characterCount(), 1);
            auto *list = screen->findChild<QQuickItem *>(QStringLiteral("readOnlyBody"));
            QVERIFY(list);
            QCOMPARE(list->property("count").toInt(), state->readOnlyLineCount());
            state->leave();
            delete screen.data();
            QVERIFY(!state);
            QVERIFY(!doc);
        }
    }

    void newNoteIsStoredOnlyWithATitle()
    {
        auto e = openEditor(std::nullopt, 13);
        QCOMPARE(e->appBarTitle(), QStringLiteral("New Note"));
        // The colour follows from the note count passed to openEditor(): a count of 13 must give
        // index 3.
        QCOMPARE(e->colorIndex(), 3); // 13 notes on the opening screen
        const QString id = e->noteId();
        QCOMPARE(id, QString::number(kNow / 1000));

        type(*e, "body without a title");
        QVERIFY(e->isDirty());
        // Without a title the save reports false and writes nothing, even though the body has
        // text.
        QVERIFY(!await(e->performSave()));
        await(e->leaveTask()); // leaving drops it
        QVERIFY(stored().isEmpty());

        auto e2 = openEditor(std::nullopt);
        e2->setTitle("  Groceries  ");
        type(*e2, "milk");
        QVERIFY(await(e2->performSave()));
        // Five seconds in microseconds. An id made afresh at the second save would now be
        // 1717243205000, so the single stored note with the old id shows that the id was kept. The
        // step also lets the lastEdited check tell the second write from the first.
        clock.advance(5000000);
        type(*e2, " and eggs");
        QVERIFY(await(e2->performSave()));
        const QList<Note> notes = stored();
        QCOMPARE(notes.size(), 1);
        QCOMPARE(notes[0].id, id); // same millisecond clock: same id, fixed across saves
        QCOMPARE(notes[0].title, QStringLiteral("Groceries"));
        // Two separate insertions with the same format are stored as one insert, closed by the
        // newline of the last line.
        QCOMPARE(notes[0].body, QStringLiteral("[{\"insert\":\"milk and eggs\\n\"}]"));
        QCOMPARE(notes[0].lastEdited.instantMicros(), kNow + 5000000);
        QVERIFY(!e2->isDirty());
        QVERIFY(e2->showSaved());
        QCOMPARE(e2->appBarTitle(), QStringLiteral("New Note")); // stays new after its first write
    }

    void lookingAtANoteDoesNotRewriteIt()
    {
        auto e = openEditor(storedNote("1", "Plan", "[{\"insert\":\"first line\\nsecond\\n\"}]"));
        // Gives work deferred at opening a chance to run, so a change made late would be caught by
        // the dirty check below.
        QCoreApplication::processEvents();
        textEdit->setProperty("cursorPosition", 5);
        textEdit->setProperty("selectionStart", 0);
        QMetaObject::invokeMethod(textEdit.get(), "select", Q_ARG(int, 0), Q_ARG(int, 8));
        QCoreApplication::processEvents();
        QVERIFY(!e->isDirty());
        // The title counts as well: "Plan" has 4 characters, and "first line", a newline and
        // "second" have 10 + 1 + 6 = 17, together 21. The newline that ends the body is not
        // counted.
        QCOMPARE(e->countsLabel(), QStringLiteral("4 words · 21 characters"));
    }

    void editDuringAnInFlightWriteStaysDirty()
    {
        auto e = openEditor(storedNote("1", "Plan", ""));
        type(*e, "a");
        auto write = e->performSave(); // captured "a"; the write is now in flight
        type(*e, "b");
        // True here means that the captured "a" was written. It does not mean the editor is clean,
        // because "b" arrived after the capture.
        QVERIFY(await(std::move(write)));
        QVERIFY(e->isDirty());
        QCOMPARE(stored().first().body, QStringLiteral("[{\"insert\":\"a\\n\"}]"));
        QVERIFY(await(e->performSave()));
        QVERIFY(!e->isDirty());
        QCOMPARE(stored().first().body, QStringLiteral("[{\"insert\":\"ab\\n\"}]"));
    }

    // The stored note changes behind the open editor (a sync run, another window): a clean
    // editor follows it without writing anything, and unsaved words are never lost to it.
    void storedNoteChangesWhileOpen_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("unsaved");
        QTest::addColumn<QString>("shownTitle");
        QTest::addColumn<QString>("appBarTitle");
        QTest::addColumn<int>("cursorAt"); // where the cursor is put back; -1: not moved
        QTest::addColumn<bool>("closes");
        QTest::addColumn<QStringList>("snackBars");
        QTest::addColumn<QStringList>("stored"); // after the editor's next save, if it is open

        const QString mine = QStringLiteral("Plan = first line / second line mine");
        const QString changed = QStringLiteral("This note was changed on another device: that version was kept as a copy");
        const QString deleted = QStringLiteral("This note was deleted on another device");
        // Line 1, column 3 stays line 1, column 3 on the new first line's longer text.
        QTest::newRow("replaced, clean") << "replace" << false << "Plan v2" << "Edit Note" << 22 << false << QStringList{}
                                         << QStringList{"Plan v2 = first line, longer / second line, from elsewhere"};
        QTest::newRow("replaced, unsaved")
            << "replace" << true << "Plan" << "Edit Note" << -1 << false << QStringList{changed}
            << QStringList{mine, "Plan v2 (conflict 2024-05-01 11:30) = first line, longer / second line, from elsewhere"};
        QTest::newRow("archived, clean") << "archive" << false << "Plan" << "Archived Note" << -1 << false << QStringList{}
                                         << QStringList{"Plan = first line / second line (archived)"};
        QTest::newRow("archived, unsaved") << "archive" << true << "Plan" << "Archived Note" << -1 << false << QStringList{}
                                           << QStringList{mine + " (archived)"};
        QTest::newRow("deleted, clean") << "delete" << false << "Plan" << "Edit Note" << -1 << true << QStringList{deleted}
                                        << QStringList{"Plan = first line / second line (deleted)"};
        QTest::newRow("deleted, unsaved")
            << "delete" << true << "Plan" << "Edit Note" << -1 << false
            << QStringList{"This note was deleted on another device: your changes were kept in your notes"} << QStringList{mine};
        QTest::newRow("deleted for good, clean") << "purge" << false << "Plan" << "Edit Note" << -1 << true
                                                 << QStringList{deleted} << QStringList{};
        QTest::newRow("deleted for good, unsaved")
            << "purge" << true << "Plan" << "Edit Note" << -1 << false
            << QStringList{"This note was deleted on another device: your changes were kept as a note"} << QStringList{mine};
    }

    void storedNoteChangesWhileOpen()
    {
        QFETCH(QString, change);
        QFETCH(bool, unsaved);
        QFETCH(QString, shownTitle);
        QFETCH(QString, appBarTitle);
        QFETCH(int, cursorAt);
        QFETCH(bool, closes);
        QFETCH(QStringList, snackBars);
        QFETCH(QStringList, stored);
        NotesService elsewhere(*t->store, clock);
        await(elsewhere.upsertNote(storedNote("1", "Plan", plainBody("first line\nsecond line\n"))));
        auto e = openEditor(this->stored().first());
        e->cursorChanged(14, 14, 14); // line 1, column 3
        if (unsaved)
            type(*e, " mine");
        QStringList snacks;
        connect(e.get(), &NoteEditorState::snackBarRequested, this, [&](const QString &text) { snacks << text; });
        QSignalSpy closed(e.get(), &NoteEditorState::closeRequested);
        QSignalSpy cursorMoved(e.get(), &NoteEditorState::cursorMoveRequested);

        if (change == "replace") {
            Note other = storedNote("1", "Plan v2", plainBody("first line, longer\nsecond line, from elsewhere\n"));
            other.lastEdited = *DateTime::parse(u"2024-05-01T11:30:00.000");
            await(elsewhere.upsertNote(other));
        } else if (change == "archive") {
            await(elsewhere.archiveNote("1"));
        } else if (change == "delete") {
            await(elsewhere.softDeleteNote("1"));
        } else {
            await(elsewhere.permanentlyDeleteNote("1"));
        }
        const QString storedByOther = t->store->getString(NotesService::kKey).value_or(QString());

        if (closes) {
            QTRY_COMPARE(closed.count(), 1);
        } else if (!unsaved) {
            QTRY_COMPARE(e->appBarTitle(), appBarTitle);
            QTRY_COMPARE(e->title(), shownTitle);
        }
        QCoreApplication::processEvents();
        if (!unsaved) {
            // Followed, not saved: the store holds what the other writer left.
            QVERIFY(!e->isDirty());
            QCOMPARE(t->store->getString(NotesService::kKey).value_or(QString()), storedByOther);
        } else {
            QVERIFY(e->isDirty());
            QVERIFY(NoteDocument::plainText(e->document()).contains(QStringLiteral("second line mine")));
            QVERIFY(await(e->performSave()));
            QVERIFY(!e->isDirty());
        }
        QCOMPARE(e->title(), shownTitle);
        QCOMPARE(e->appBarTitle(), appBarTitle);
        QCOMPARE(closed.count(), closes ? 1 : 0);
        QCOMPARE(snacks, snackBars);
        QCOMPARE(describeAll(this->stored()), stored);
        if (!closes && !unsaved)
            QCOMPARE(NoteDocument::plainText(e->document()),
                     NoteDocument::plainText(NoteDocument::parse(this->stored().first().body)));
        QCOMPARE(cursorMoved.count(), cursorAt >= 0 ? 1 : 0);
        if (cursorAt >= 0)
            QCOMPARE(cursorMoved.first().first().toInt(), cursorAt);
        // Told once: later saves say nothing more.
        if (!closes) {
            type(*e, "!");
            QVERIFY(await(e->performSave()));
            QCOMPARE(snacks, snackBars);
            QCOMPARE(this->stored().size(), stored.size());
        }
    }

    // Another version stored while the editor's write is on its way to the disk: that
    // write does not count as the save, so the editor's words and the other version are
    // both stored by the next one.
    void versionStoredDuringAWriteIsKept()
    {
        NotesService elsewhere(*t->store, clock);
        await(elsewhere.upsertNote(storedNote("1", "Plan", plainBody("first\n"))));
        auto e = openEditor(stored().first());
        type(*e, " mine");
        auto hold = t->store->holdWrites(std::chrono::seconds(30));
        auto write = e->performSave(); // in memory; the disk write waits for the hold
        Note other = stored().first();
        other.title = QStringLiteral("Theirs");
        other.body = plainBody("theirs\n");
        other.lastEdited = *DateTime::parse(u"2024-05-01T11:30:00.000");
        other.lastEditedUtc.reset();
        auto replacing = elsewhere.upsertNote(other);
        QCoreApplication::processEvents(); // the editor looks at the store
        hold.reset();
        QVERIFY(await(std::move(write)));
        await(std::move(replacing));
        QVERIFY(e->isDirty());
        QVERIFY(await(e->performSave()));
        QVERIFY(!e->isDirty());
        QCOMPARE(describeAll(stored()),
                 (QStringList{"Plan = first mine", "Theirs (conflict 2024-05-01 11:30) = theirs"}));
    }

    // The editor's own writes, archiving and deleting never look like another writer's:
    // no reload, no message. A change by someone else after them is still followed.
    void ownWritesAreNotFollowed()
    {
        NotesService elsewhere(*t->store, clock);
        await(elsewhere.upsertNote(storedNote("1", "Plan", plainBody("first\n"))));
        auto e = openEditor(stored().first());
        e->setAutoSaveInterval(5);
        QStringList snacks;
        connect(e.get(), &NoteEditorState::snackBarRequested, this, [&](const QString &text) { snacks << text; });
        QSignalSpy cursorMoved(e.get(), &NoteEditorState::cursorMoveRequested);
        for (const QString &word : {QStringLiteral(" one"), QStringLiteral(" two")}) {
            clock.advance(1000000);
            type(*e, word);
            QTRY_VERIFY(!e->isDirty()); // written by the auto-save
        }
        auto leaving = e->performSave(); // the Save button on the note just auto-saved
        QVERIFY(await(std::move(leaving)));
        QCoreApplication::processEvents();
        QCOMPARE(cursorMoved.count(), 0);
        QCOMPARE(snacks, QStringList{});
        QCOMPARE(stored().first().body, plainBody("first one two\n"));

        Note other = stored().first();
        other.body = plainBody("from elsewhere\n");
        await(elsewhere.upsertNote(other));
        QTRY_COMPARE(NoteDocument::plainText(e->document()), QStringLiteral("from elsewhere\n"));
        QVERIFY(!e->isDirty());
        QCOMPARE(cursorMoved.count(), 1);

        QSignalSpy closed(e.get(), &NoteEditorState::closeRequested);
        e->deleteConfirmed();
        QTRY_COMPARE(closed.count(), 1);
        QCoreApplication::processEvents();
        QCOMPARE(closed.count(), 1);
        QCOMPARE(snacks, QStringList{}); // its own delete is not "deleted on another device"
        QVERIFY(stored().first().deletedAt);
    }

    // On the real screen a version loaded from the store reaches the title field and the
    // text area, and the text area's cursor stays on its line and column.
    void screenShowsTheVersionStoredElsewhere()
    {
        NotesService elsewhere(*t->store, clock);
        await(elsewhere.upsertNote(storedNote("1", "Plan", plainBody("first line\nsecond line\n"))));
        const QUrl url(QStringLiteral("qrc:/qt-project.org/imports/Nuvra/qml/screens/NoteEditorScreen.qml"));
        QQmlComponent component(&engine, url);
        std::unique_ptr<QObject> screen(component.createWithInitialProperties(
            {{QStringLiteral("app"), QVariant::fromValue(app.get())},
             {QStringLiteral("settings"), QVariant::fromValue(settings.get())},
             {QStringLiteral("note"), QVariant::fromValue(stored().first())}}));
        QVERIFY2(screen, qPrintable(component.errorString()));
        // Pushed, as the app shows it: the screen reacts to its state only while it is current.
        QQmlComponent stackComponent(&engine);
        stackComponent.setData("import QtQuick\nimport QtQuick.Controls\nStackView { width: 800; height: 600 }", QUrl());
        std::unique_ptr<QQuickItem> stack(qobject_cast<QQuickItem *>(stackComponent.createWithInitialProperties(
            {{QStringLiteral("initialItem"), QVariant::fromValue(screen.get())}})));
        QTRY_COMPARE(screen->property("isActive").toBool(), true);
        auto *state = screen->property("state").value<NoteEditorState *>();
        auto *title = screen->findChild<QQuickItem *>(QStringLiteral("titleField"));
        auto *area = screen->findChild<QQuickItem *>(QStringLiteral("bodyArea"));
        QVERIFY(state && title && area);
        title->setProperty("cursorPosition", 2);
        area->setProperty("cursorPosition", 14); // line 1, column 3
        QTRY_COMPARE(area->property("cursorPosition").toInt(), 14);

        Note other = stored().first();
        other.title = QStringLiteral("Plan v2");
        other.body = plainBody("first line, longer\nsecond line, from elsewhere\n");
        await(elsewhere.upsertNote(other));
        QTRY_COMPARE(title->property("text").toString(), QStringLiteral("Plan v2"));
        QCOMPARE(area->property("text").toString().contains(QStringLiteral("from elsewhere")), true);
        QCOMPARE(area->property("cursorPosition").toInt(), 22);
        QVERIFY(!state->isDirty());
        screen.reset(); // before the stack that shows it
    }

    // A long note open in slices is replaced by a long version: it is read and filled in
    // again, and the editor stays clean.
    void longNoteReplacedWhileOpenReloadsInSlices()
    {
        QString text;
        while (text.size() <= NoteEditorState::kOpenAtOnceLength)
            text += QStringLiteral("a line of a long note\n");
        NotesService elsewhere(*t->store, clock);
        await(elsewhere.upsertNote(storedNote("1", "Long", plainBody(text))));
        auto e = openEditor(stored().first());
        QTRY_VERIFY_WITH_TIMEOUT(!e->loading(), 30000);
        QVERIFY(!e->isDirty());
        Note other = stored().first();
        other.body = plainBody(QStringLiteral("changed first line\n") + text);
        QSignalSpy opening(e.get(), &NoteEditorState::openingChanged);
        await(elsewhere.upsertNote(other));
        QTRY_VERIFY_WITH_TIMEOUT(e->document() && e->document()->firstBlock().text() == QStringLiteral("changed first line"), 30000);
        QVERIFY(!e->loading());
        QVERIFY(opening.count() >= 2); // read off the UI thread and filled in, as when opening
        QCOMPARE(NoteDocument::plainText(e->document()), QStringLiteral("changed first line\n") + text);
        QVERIFY(!e->isDirty());
        QVERIFY(stored().first().sameStoredForm(other));
    }

    void failedWriteStaysDirtyAndIsNotShownAsSaved()
    {
        QTemporaryDir dir;
        PreferencesStore broken(unwritablePath(dir));
        app.reset(new VelloNotesApp(settings.get(), StartupFlags{}, QString(), &broken, clock));
        auto e = openEditor(storedNote("1", "Plan", ""));
        type(*e, "words");
        QSignalSpy closed(e.get(), &NoteEditorState::closeRequested);
        QVERIFY(!await(e->performSave()));
        QVERIFY(e->isDirty());
        QVERIFY(!e->showSaved());
        QCOMPARE(e->saveError(), QStringLiteral("Not saved — retrying"));
        // The reason, with the file it concerns, for the tooltip and screen readers.
        QVERIFY2(e->saveErrorDetail().startsWith(QStringLiteral("Could not write ")), qPrintable(e->saveErrorDetail()));
        QVERIFY2(e->saveErrorDetail().contains(QDir::toNativeSeparators(broken.filePath())) || e->saveErrorDetail().contains(broken.filePath()),
                 qPrintable(e->saveErrorDetail()));
        await(e->leaveTask()); // leaving does not close over unsaved words
        QCOMPARE(closed.count(), 0);
        e.reset();
        app.reset();
    }

    void savingKeepsPinnedAndArchived()
    {
        // This body is plain text and not the JSON insert list. It opens as two lines and is
        // written back as JSON by the save below.
        Note n = storedNote("7", "Old", "plain text\nsecond line");
        n.isPinned = true;
        n.isArchived = true;
        n.tags = {"a"};
        n.folderId = "gone";
        await(NotesService(*t->store, clock).upsertNote(n));
        auto e = openEditor(n);
        QCOMPARE(e->appBarTitle(), QStringLiteral("Archived Note"));
        QCOMPARE(e->folderDisplayName(), QStringLiteral("No folder")); // unknown folder id
        // A small edit makes the save do a real write, so the checks below show that pin, archive
        // state and folder id pass through it.
        type(*e, "!");
        QVERIFY(await(e->performSave()));
        const Note saved = stored().first();
        QVERIFY(saved.isPinned && saved.isArchived);
        QCOMPARE(saved.folderId, std::optional<QString>("gone")); // kept until a folder is chosen
        QCOMPARE(saved.body, QStringLiteral("[{\"insert\":\"plain text\\nsecond line!\\n\"}]"));
    }

    void checkedLinesGetStruckAfterAFrame()
    {
        auto e = openEditor(storedNote("1", "List", kCheckedUnstruck));
        // Checked before the event loop has run, which shows that the missing strike is not added
        // while the editor opens.
        QVERIFY(!e->isDirty());
        QTRY_VERIFY(e->isDirty()); // the strike added after the first frame marks it dirty
        QVERIFY(await(e->performSave()));
        QVERIFY(stored().first().body.contains("{\"insert\":\"milk\",\"attributes\":{\"strike\":true}}"));

        // Unticking the first line removes the strike, ticking the second adds it.
        QTextBlock first = e->document()->firstBlock();
        QTextCursor c(first);
        // setBlockFormat() replaces the whole format of the line. Starting from a copy keeps the
        // rest as it is and changes just the marker.
        QTextBlockFormat f = first.blockFormat();
        f.setMarker(QTextBlockFormat::MarkerType::Unchecked);
        c.setBlockFormat(f);
        QTextCursor c2(first.next());
        QTextBlockFormat f2 = first.next().blockFormat();
        f2.setMarker(QTextBlockFormat::MarkerType::Checked);
        c2.setBlockFormat(f2);
        // The strike follows the marker later, from the event loop, hence the retry. The line
        // below is checked once this one holds and covers the opposite direction.
        QTRY_VERIFY(NoteDocument::toStoredBody(e->document()).contains("{\"insert\":\"eggs\",\"attributes\":{\"strike\":true}}"));
        QVERIFY(!NoteDocument::toStoredBody(e->document()).contains("{\"insert\":\"milk\",\"attributes\""));
    }

    void tags_data()
    {
        QTest::addColumn<QStringList>("typed");
        QTest::addColumn<QStringList>("tags");
        // Outer spaces are dropped, letters become lower case and a run of inner spaces becomes
        // one underscore.
        QTest::newRow("spaces become one underscore") << QStringList{"  Work  Items "} << QStringList{"work_items"};
        QTest::newRow("duplicates after normalising ignored") << QStringList{"Work items", "work  ITEMS"} << QStringList{"work_items"};
        QTest::newRow("hash kept") << QStringList{"#home"} << QStringList{"#home"};
        QTest::newRow("blank ignored") << QStringList{"   "} << QStringList{};
    }

    void tags()
    {
        QFETCH(QStringList, typed);
        QFETCH(QStringList, tags);
        auto e = openEditor(storedNote("1", "T", ""));
        for (const QString &raw : typed)
            e->addTag(raw);
        QCOMPARE(e->tags(), tags);
        // A tag that is accepted marks the note dirty, and blank input leaves it untouched.
        QCOMPARE(e->isDirty(), !tags.isEmpty());
    }

    void noteActions()
    {
        auto fresh = openEditor(std::nullopt);
        QSignalSpy asked(fresh.get(), &NoteEditorState::deleteConfirmationRequested);
        fresh->requestDelete(); // not offered for a new note
        QCOMPARE(asked.count(), 0);

        // Stored beforehand so that deletion has a record to mark.
        await(NotesService(*t->store, clock).upsertNote(storedNote("9", "Keep", "")));
        auto e = openEditor(storedNote("9", "Keep", ""));
        // The note has no folder to begin with, yet choosing "no folder" still counts as an edit.
        e->chooseFolder("");
        QVERIFY(e->isDirty());
        e->chooseColor(12);
        // An index past the palette is brought back into range: 12 becomes 2.
        QCOMPARE(e->colorIndex(), 2);
        QSignalSpy closed(e.get(), &NoteEditorState::closeRequested);
        e->deleteConfirmed();
        QTRY_COMPARE(closed.count(), 1);
        // Deleting keeps the record in the store and sets deletedAt on it, which is why first()
        // still finds the note.
        QVERIFY(stored().first().deletedAt.has_value());
    }

    void exportWritesWhatIsShownUnsavedEditsIncluded()
    {
        QTemporaryDir home;
        auto e = openEditor(storedNote("1", " a/b:c ", "[{\"insert\":\"\\nfirst\\n\\nsecond\\n\"}]"));
        type(*e, "unsaved");
        QSignalSpy saved(e.get(), &NoteEditorState::persistentSnackBarRequested);
        QSignalSpy plain(e.get(), &NoteEditorState::snackBarRequested);
        {
            const DownloadsFolder downloads(home.filePath("Downloads"));
            QVERIFY2(downloads.error().isEmpty(), qPrintable(downloads.error()));
            e->exportAsTxt();
            e->exportAsTxt(); // a second export replaces the first file
        }
        QCOMPARE(plain.count(), 0);
        QCOMPARE(saved.count(), 2);
        const QString path = home.filePath("Downloads/a_b_c.txt");
        // As the system writes paths.
        QCOMPARE(saved.last().at(0).toString(), "Saved to " + QDir::toNativeSeparators(path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(file.readAll()), QStringLiteral("a/b:c\n\nfirst\n\nsecondunsaved"));
        QVERIFY(e->isDirty()); // exporting neither saves nor cleans the note
        QCOMPARE(stored().size(), 0);

        auto empty = openEditor(std::nullopt);
        QSignalSpy nothing(empty.get(), &NoteEditorState::snackBarRequested);
        empty->exportAsTxt();
        empty->share();
        QCOMPARE(nothing.count(), 2);
        QCOMPARE(nothing.at(0).at(0).toString(), QStringLiteral("Nothing to export"));
        QCOMPARE(nothing.at(1).at(0).toString(), QStringLiteral("Nothing to share"));
    }

    // Sharing hands a mail address with what is shown, unsaved edits included, to the
    // system's handler for mailto: (the mail program), through Qt on every platform.
    void shareOpensTheMailProgramWithWhatIsShown()
    {
        MailProgram mail;
        QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &mail, "open");
        const auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("mailto")); });
        auto e = openEditor(storedNote("1", "Trip", "[{\"insert\":\"Pack\\n\"}]"));
        type(*e, " light");
        QSignalSpy plain(e.get(), &NoteEditorState::snackBarRequested);
        e->share();
        QCOMPARE(plain.count(), 0);
        QCOMPARE(mail.opened.size(), 1);
        const QUrl url = mail.opened.first();
        QCOMPARE(url.scheme(), QStringLiteral("mailto"));
        const QUrlQuery query(url);
        QCOMPARE(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded), QStringLiteral("Trip"));
        QCOMPARE(query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded), QStringLiteral("Trip\r\n\r\nPack light"));
    }

    void leavingWithoutATitleAsksFirst_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("archive"); // leave by archiving instead of going back
        QTest::addColumn<bool>("asks");
        QTest::newRow("new note, nothing typed") << false << "" << false << false;
        QTest::newRow("new note, body without title") << false << "words" << false << true;
        QTest::newRow("opened note, title cleared") << true << "" << false << true;
        QTest::newRow("opened note, title cleared, body edited") << true << "more" << false << true;
        QTest::newRow("opened note, title cleared, archived") << true << "more" << true << true;
    }

    void leavingWithoutATitleAsksFirst()
    {
        QFETCH(bool, existing);
        QFETCH(QString, typed);
        QFETCH(bool, archive);
        QFETCH(bool, asks);
        const Note original = storedNote("5", "Keep me", "text");
        if (existing)
            await(NotesService(*t->store, clock).upsertNote(original));
        auto e = openEditor(existing ? std::optional<Note>(original) : std::nullopt);
        // A title of nothing but spaces counts as cleared.
        if (existing)
            e->setTitle("  ");
        if (!typed.isEmpty())
            type(*e, typed);
        QCOMPARE(e->hasUnsavedWords(), asks);

        QSignalSpy asked(e.get(), &NoteEditorState::untitledLeaveRequested);
        QSignalSpy closed(e.get(), &NoteEditorState::closeRequested);
        if (archive)
            e->toggleArchive();
        else
            await(e->leaveTask());
        // Read straight after toggleArchive(), which gives no task to await, so in the archive row
        // the question has to be raised within that call.
        QCOMPARE(asked.count(), asks ? 1 : 0);
        QCOMPARE(closed.count(), asks ? 0 : 1);
        if (!asks)
            return;
        // Drops the edits and then finishes leaving the way the user chose, so the archive row
        // still ends with an archived note.
        e->discardAndLeave();
        QTRY_COMPARE(closed.count(), 1);
        const QList<Note> notes = stored();
        QCOMPARE(notes.size(), existing ? 1 : 0);
        if (existing) { // as it was stored; archived when that was the way out
            QCOMPARE(notes[0].title, original.title);
            QCOMPARE(notes[0].body, original.body);
            QCOMPARE(notes[0].isArchived, archive);
        }
    }

    void lockWithoutAPinRunsTheSetUp()
    {
        PinDialogs pins;
        pins.setProperty("settings", QVariant::fromValue(settings.get()));
        QStringList answers = {""}; // the set-up's first pad is cancelled
        connect(&pins, &PinDialogs::pinPadRequested, this, [&] {
            // Answers from the event loop, after the signal has returned, as a user would. The
            // list is captured by reference, so assigning to it later scripts the next attempt.
            QTimer::singleShot(0, &pins, [&] { pins.finishPinPad(answers.isEmpty() ? QString() : answers.takeFirst()); });
        });
        // The dialogs are declared before the editor and so outlive it, which matters because the
        // editor keeps a pointer to them.
        auto e = openEditor(storedNote("1", "T", ""), 0, &pins);
        e->toggleLock();
        // A cancelled set-up changes nothing that could be waited for, so the test lets a fixed
        // time pass and then checks that the note is still unlocked.
        QTest::qWait(50);
        QVERIFY(!e->isLocked());
        QVERIFY(!e->isDirty());

        // One entry to choose the PIN and one to confirm it.
        answers = {"1234", "1234"};
        e->toggleLock();
        QTRY_VERIFY(e->isLocked());
        QVERIFY(settings->hasPin());
        e->toggleLock(); // unlocking asks nothing
        QVERIFY(!e->isLocked());
    }
};

// TextEdit needs a GUI application object, which this macro creates. The .moc include follows
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestNoteEditor)
#include "tst_note_editor.moc"
