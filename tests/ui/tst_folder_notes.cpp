/*
 * Checks, without the screen's QML, how one folder's notes are listed, changed, opened and edited,
 * and the rules of the folder sheet. A test usually stores notes through the services, opens a
 * FolderNotesScreenState on kWork, runs one of its tasks, then compares the rows shown with what
 * the store holds. The services, the state and the editor all work on the same app, which is
 * started again for each data row, so nothing carries over. The state has to be complete and
 * loaded before its rows mean anything, which open() takes care of.
 */
#include "core/test_support.h"

#include "controllers/settings_controller.h"
#include "models/palette.h"
#include "services/folders_service.h"
#include "services/notes_service.h"
#include "state/folder_edit.h"
#include "state/folder_notes_screen_state.h"
#include "state/note_editor_state.h"
#include "state/pin_dialogs.h"
#include "state/vello_notes_app.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTextCursor>
#include <QTimer>
#include "app_fixture.h"

#include <QtTest>

namespace {

// Instants are counted in microseconds, hence the second factor. The tests take their ages, and
// the id expected for a new note, from this one value.
constexpr qint64 kNow = 1717243200LL * 1000000LL; // 2024-06-01T12:00:00Z
constexpr qint64 kDay = 86400LL * 1000000LL;

// Colour 12 lies beyond the palette on purpose: it is shown as colour 2 but has to stay 12 in the
// store. The folder is locked, so that an edit which dropped the lock would be noticed.
const Folder kWork{QStringLiteral("f1"), QStringLiteral("Work"), 12, true};

// A note of the folder kWork edited `daysAgo` before kNow.
Note note(const QString &id, int daysAgo, const QString &title = QString())
{
    // With an age of 2 the note was last edited on 2024-05-30 at 12:00 UTC; a smaller age
    // therefore means a newer note, listed earlier among notes that are equally pinned.
    Note n;
    n.id = id;
    n.title = title.isEmpty() ? id : title;
    n.body = QStringLiteral("body of ") + id;
    n.lastEdited = DateTime::fromInstant(kNow - daysAgo * kDay, false);
    n.folderId = kWork.id;
    return n;
}

// Takes the note by value, changes that copy and returns it, so a variation can be written inline
// in a list of notes.
Note with(Note n, const std::function<void(Note &)> &change)
{
    change(n);
    return n;
}

} // namespace

using SortOrder = SettingsController::SortOrder;

// Qt Test runs each private slot as a test, once for every row of the slot with the same name and
// the ending _data, with init() and cleanup() around each row. The fixture is a private base, so
// app, settings and clock are used here like members.
class TestFolderNotes : public QObject, private AppFixture
{
    Q_OBJECT

    QQmlEngine engine;

    // Made anew on each call, so it follows whatever app is current, including the one that
    // failedWriteIsReportedAndTheStoreShown puts in place of the fixture's.
    NotesService notesService() { return NotesService(app->store(), clock); }
    FoldersService foldersService() { return FoldersService(app->store(), clock); }
    void storeNotes(const QList<Note> &notes) { await(notesService().replaceAllNotes(notes)); }
    QList<Note> stored() { return await(notesService().loadAllNotes()); }
    Note storedNote(const QString &id)
    {
        for (const Note &n : stored()) {
            if (n.id == id)
                return n;
        }
        // An unknown id gives a default Note and no failure, so a caller should compare at least
        // one value that differs from the default.
        return {};
    }

    // A state opened on kWork as the screen opens it, after its first load.
    std::unique_ptr<FolderNotesScreenState> open(PinDialogs *pins = nullptr, const Folder &folder = kWork)
    {
        auto state = std::make_unique<FolderNotesScreenState>();
        state->setProperty("app", QVariant::fromValue(app.get()));
        state->setProperty("folder", QVariant::fromValue(folder));
        state->setProperty("pinDialogs", QVariant::fromValue(pins));
        // The QML engine also sets the properties before it calls componentComplete(), so the
        // state finds its app, folder and PIN dialogs in place here.
        state->componentComplete();
        // Waits for the load to end, so the caller can compare rows straight away.
        if (state->isLoading())
            await(state->loadNotes());
        return state;
    }

    // The ids in row order, joined by commas, read through the model's data() as a view would read
    // them. An empty list gives an empty string.
    static QString shown(FolderNotesScreenState &s)
    {
        QStringList ids;
        NoteDisplayModel *m = s.notes();
        for (int row = 0; row < m->rowCount(); ++row)
            ids << m->data(m->index(row, 0), NoteListModel::IdRole).toString();
        return ids.join(',');
    }

    // The editor as the screen pushes it, over a real text document.
    std::unique_ptr<QQuickItem> textEdit;
    std::unique_ptr<NoteEditorState> openEditor(const QVariant &note, int noteCount, const QString &folderId)
    {
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nTextEdit { textFormat: TextEdit.RichText }", QUrl());
        // Kept in a member because the editor is given a pointer to this item's document: the item
        // has to outlive the editor. A second call replaces the item, so the earlier editor should
        // be gone by then.
        textEdit.reset(qobject_cast<QQuickItem *>(component.create()));
        auto editor = std::make_unique<NoteEditorState>();
        editor->setProperty("app", QVariant::fromValue(app.get()));
        // An invalid variant stands for a new note: the editor is then left without one and has
        // only the initial folder to go by.
        if (note.isValid())
            editor->setNote(note);
        editor->setProperty("noteCount", noteCount);
        editor->setProperty("initialFolderId", folderId);
        editor->setTextDocument(textEdit->property("textDocument").value<QQuickTextDocument *>());
        editor->componentComplete();
        return editor;
    }

private slots:
    // Both folders are stored before each row: f1 is the one on screen, f2 is where notes can be
    // moved to.
    void init()
    {
        startApp(kNow);
        await(foldersService().replaceAllFolders({kWork, Folder{"f2", "Home", 1, false}}));
    }
    void cleanup()
    {
        textEdit.reset();
        stopApp();
    }

    void listsTheFolderPinnedFirstThenNewest_data()
    {
        QTest::addColumn<SortOrder>("homeOrder");
        QTest::newRow("newest first") << SortOrder::NewestFirst;
        QTest::newRow("oldest first") << SortOrder::OldestFirst;
        QTest::newRow("alphabetical") << SortOrder::Alphabetical;
        QTest::newRow("by colour") << SortOrder::ByColor;
    }
    // The order set for the home screen must not matter here. Pinned notes come first, aged 2 and
    // 9 days, then the others, aged 1, 3 and 5. The titles of those three run the other way,
    // Mango, Banana, Apple, so alphabetical sorting would show up as a different result.
    void listsTheFolderPinnedFirstThenNewest()
    {
        QFETCH(SortOrder, homeOrder);
        await(settings->setSortOrder(homeOrder));
        // Nine notes are stored and five are listed. The archived, deleted, foreign and folderless
        // ones are the newest of all, so one that slipped through would change both the order and
        // the count.
        storeNotes({
            with(note("old", 5, "Apple"), [](Note &n) { n.colorIndex = 0; }),
            with(note("pinnedOld", 9, "Zebra"), [](Note &n) { n.isPinned = true; }),
            note("new", 1, "Mango"),
            with(note("locked", 3, "Banana"), [](Note &n) { n.isLocked = true; }),
            with(note("pinnedNew", 2, "Yak"), [](Note &n) { n.isPinned = true; }),
            with(note("archived", 0), [](Note &n) { n.isArchived = true; }),
            with(note("deleted", 0), [](Note &n) { n.deletedAt = DateTime::fromInstant(kNow, false); }),
            with(note("otherFolder", 0), [](Note &n) { n.folderId = QStringLiteral("f2"); }),
            with(note("noFolder", 0), [](Note &n) { n.folderId.reset(); }),
        });
        auto state = open();
        QVERIFY(!state->isLoading());
        QCOMPARE(shown(*state), QStringLiteral("pinnedNew,pinnedOld,new,locked,old"));
        QCOMPARE(state->countLabel(), QStringLiteral("5 notes"));
        // A change of the setting while the screen shows changes nothing either.
        await(settings->setSortOrder(homeOrder == SortOrder::Alphabetical ? SortOrder::ByColor : SortOrder::Alphabetical));
        QCOMPARE(shown(*state), QStringLiteral("pinnedNew,pinnedOld,new,locked,old"));
    }

    void swipesAndPin_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("noteId");
        QTest::addColumn<QString>("atOnce"); // shown before the store has answered
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("count");
        QTest::newRow("swipe right archives") << "archive" << "b" << "a" << "a" << "1 note";
        QTest::newRow("swipe left deletes") << "delete" << "a" << "b" << "b" << "1 note";
        // Unlike the swipes, which take their row away at once, pinning leaves the order alone
        // until the store has answered.
        QTest::newRow("pin moves the note up") << "pin" << "b" << "a,b" << "b,a" << "2 notes";
    }
    void swipesAndPin()
    {
        QFETCH(QString, action);
        QFETCH(QString, noteId);
        QFETCH(QString, atOnce);
        QFETCH(QString, after);
        QFETCH(QString, count);
        storeNotes({note("a", 1), note("b", 2)});
        auto state = open();
        QSignalSpy messages(state.get(), &FolderNotesScreenState::snackBarRequested);
        // A QCoro task starts running when it is called and returns at its first real wait. The
        // comparison before the await therefore sees the list as the user does while the write is
        // still under way.
        auto task = action == "archive" ? state->swipeArchiveTask(noteId)
                  : action == "delete"  ? state->swipeDeleteTask(noteId)
                                        : state->togglePinTask(noteId);
        QCOMPARE(shown(*state), atOnce);
        await(std::move(task));
        QCOMPARE(shown(*state), after);
        QCOMPARE(state->countLabel(), count);
        QCOMPARE(messages.count(), 0);
        // Read back from the store, since the list alone could look right without anything having
        // been saved. The three flags are all compared, so an action that also set another one
        // fails.
        const Note n = storedNote(noteId);
        QCOMPARE(n.isArchived, action == "archive");
        QCOMPARE(n.isDeleted(), action == "delete");
        QCOMPARE(n.isPinned, action == "pin");
    }

    void failedWriteIsReportedAndTheStoreShown_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("after");
        // The store keeps a change whose file write failed, so the reload shows it,
        // and "c", which another screen added meanwhile.
        QTest::newRow("archive") << "archive" << "c,b";
        // The swiped note "a" stays gone although its write failed. Then "c", edited at kNow,
        // comes before "b", which is two days old.
        QTest::newRow("delete") << "delete" << "c,b";
        // The pin on "a" holds in memory, so it leads although "c" is newer.
        QTest::newRow("pin") << "pin" << "a,c,b";
    }
    void failedWriteIsReportedAndTheStoreShown()
    {
        QFETCH(QString, action);
        QFETCH(QString, after);
#ifndef Q_OS_LINUX
        QSKIP("needs a preferences file that can be neither parsed nor moved aside");
#endif
        // Such a store refuses every write at once, keeping the change in memory.
        PreferencesStore broken(QStringLiteral("/proc/self/status"));
        // Makes sure the store really is in the refusing condition; otherwise the writes below
        // would succeed and the test would prove nothing.
        QVERIFY(!broken.startupProblem().isEmpty());
        // Replaces the fixture's app, so the service helpers and the state opened below work on
        // the broken store.
        app.reset(new VelloNotesApp(settings.get(), StartupFlags{}, QString(), &broken, clock));
        // Lets only the expected write error pass: the setup writes below count on the change
        // staying in memory. Another exception still ends the test.
        auto attempt = [](QCoro::Task<void> task) {
            try {
                await(std::move(task));
            } catch (const PreferenceWriteError &) {
            }
        };
        attempt(notesService().replaceAllNotes({note("a", 1), note("b", 2)}));
        auto state = open();
        QCOMPARE(shown(*state), QStringLiteral("a,b"));
        // Written through the service while the list is already open. Finding "c" in the final
        // list shows that it was read from the store, and that the old rows were not simply put
        // back.
        attempt(notesService().upsertNote(note("c", 0)));

        QSignalSpy messages(state.get(), &FolderNotesScreenState::snackBarRequested);
        await(action == "archive" ? state->swipeArchiveTask("a")
              : action == "delete" ? state->swipeDeleteTask("a")
                                   : state->togglePinTask("a"));
        QCOMPARE(messages.count(), 1);
        QCOMPARE(messages.at(0).at(0).toString(), QStringLiteral("The change could not be saved."));
        QCOMPARE(shown(*state), after);
        // The app holds a pointer to the local store and, being a member, would outlive it, so it
        // is ended here. The state goes first because it points to the app.
        state.reset();
        app.reset();
    }

    void openingALockedNote_data()
    {
        QTest::addColumn<bool>("hasPin");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("pads");
        QTest::addColumn<bool>("opened");
        QTest::newRow("no PIN: opens at once") << false << QString() << 0 << true;
        QTest::newRow("right PIN") << true << "1234" << 1 << true;
        QTest::newRow("wrong PIN") << true << "9999" << 1 << false;
        QTest::newRow("pad closed") << true << "" << 1 << false;
    }
    void openingALockedNote()
    {
        QFETCH(bool, hasPin);
        QFETCH(QString, answer);
        QFETCH(int, pads);
        QFETCH(bool, opened);
        if (hasPin)
            await(settings->setPin(QStringLiteral("1234")));
        PinDialogs pins;
        pins.setProperty("settings", QVariant::fromValue(settings.get()));
        int asked = 0;
        // Plays the user: counts the pads and answers each from the event loop, after the signal
        // has returned, so that the code asking is already waiting for the answer.
        connect(&pins, &PinDialogs::pinPadRequested, this, [&] {
            ++asked;
            QTimer::singleShot(0, &pins, [&] { pins.finishPinPad(answer); });
        });
        storeNotes({with(note("locked", 1), [](Note &n) { n.isLocked = true; }), note("open", 2)});
        auto state = open(&pins);
        QSignalSpy requested(state.get(), &FolderNotesScreenState::editorRequested);

        await(state->openEditorTask("locked"));
        QCOMPARE(asked, pads);
        QCOMPARE(requested.count(), opened ? 1 : 0);
        if (opened) {
            QCOMPARE(requested.at(0).at(0).value<Note>().id, QStringLiteral("locked"));
            // The second argument is the number of notes in the folder, here the locked and the
            // open one.
            QCOMPARE(requested.at(0).at(1).toInt(), 2);
        }
        // Opened with the PIN, its body is searched from now on, on every screen.
        QCOMPARE(app->unlockedNotes().contains("locked"), opened && hasPin);
        await(state->openEditorTask("open")); // an unlocked note never asks
        // The number of pads has not grown since the locked note, whether that one was opened or
        // refused.
        QCOMPARE(asked, pads);
        QCOMPARE(app->unlockedNotes().contains("open"), false);
    }

    void editorChangesShowWhenItCloses_data()
    {
        QTest::addColumn<QString>("opened"); // empty: a new note
        QTest::addColumn<QString>("moveTo"); // the folder chosen in the editor
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("folderOfNote");
        // A new note's id is the clock's time in milliseconds, here 1717243200000. It is listed
        // before "a", which is a day older.
        const QString newId = QString::number(kNow / 1000);
        QTest::newRow("new note joins the folder") << "" << "" << newId + ",a" << "f1";
        QTest::newRow("note moved to another folder leaves") << "a" << "f2" << "" << "f2";
        QTest::newRow("note taken out of folders leaves") << "a" << "none" << "" << "";
    }
    void editorChangesShowWhenItCloses()
    {
        QFETCH(QString, opened);
        QFETCH(QString, moveTo);
        QFETCH(QString, after);
        QFETCH(QString, folderOfNote);
        storeNotes({note("a", 1)});
        auto state = open();
        QSignalSpy requested(state.get(), &FolderNotesScreenState::editorRequested);
        await(state->openEditorTask(opened));
        QCOMPARE(requested.count(), 1);
        QCOMPARE(requested.at(0).at(1).toInt(), 1);

        // Hands over just what the signal carried, plus the state's folder id, which is how a new
        // note comes to join f1.
        auto editor = openEditor(requested.at(0).at(0), requested.at(0).at(1).toInt(), state->folderId());
        if (opened.isEmpty())
            editor->setTitle(QStringLiteral("Fresh"));
        // An empty moveTo leaves the folder alone, while "none" becomes an empty id, which takes
        // the note out of its folder.
        if (!moveTo.isEmpty())
            editor->chooseFolder(moveTo == "none" ? QString() : moveTo);
        QVERIFY(await(editor->performSave()));
        // Taken after the save and before the editor is destroyed, as the test needs the id of a
        // new note too.
        const QString id = editor->noteId();
        editor.reset();

        state->editorClosed();
        // editorClosed() gives no task to await, so the list is polled until the change shows.
        QTRY_COMPARE(shown(*state), after);
        // A note without a folder reads as an empty string here, matching the last data row.
        QCOMPARE(storedNote(id).folderId.value_or(QString()), folderOfNote);
    }

    void editingTheFolder_data()
    {
        QTest::addColumn<bool>("locked");
        QTest::addColumn<qint64>("colour");
        QTest::newRow("locked, colour kept as stored") << true << qint64(12);
        QTest::newRow("unlocked, new colour") << false << qint64(4);
    }
    void editingTheFolder()
    {
        QFETCH(bool, locked);
        QFETCH(qint64, colour);
        // The store and the state start from the same changed copy, so the lock compared at the
        // end is the one set here, true or false.
        Folder folder = kWork;
        folder.isLocked = locked;
        await(foldersService().replaceAllFolders({folder, Folder{"f2", "Home", 1, false}}));
        storeNotes({note("a", 1)});
        auto state = open(nullptr, folder);
        QCOMPARE(state->folderName(), QStringLiteral("Work"));
        QCOMPARE(state->folderColor(), Palette::color(2));
        QSignalSpy header(state.get(), &FolderNotesScreenState::folderChanged);

        await(state->saveFolderTask(QStringLiteral("Office"), colour));
        QCOMPARE(header.count(), 1);
        QCOMPARE(state->folderName(), QStringLiteral("Office"));
        // Holds for the stored 12 as well, which goes through the palette like any other index.
        QCOMPARE(state->folderColor(), Palette::color(colour));
        // The save is given a name and a colour only; the lock has to come over from the folder as
        // it was.
        QCOMPARE(state->folderValue().value<Folder>().isLocked, locked);
        const QList<Folder> folders = await(foldersService().loadFolders());
        QCOMPARE(folders.size(), 2);
        QCOMPARE(folders.at(0).id, kWork.id); // replaced in place
        QCOMPARE(folders.at(0).name, QStringLiteral("Office"));
        QCOMPARE(folders.at(0).colorIndex, colour);
        QCOMPARE(folders.at(0).isLocked, locked);
        QCOMPARE(shown(*state), QStringLiteral("a"));
    }

    void folderSheetRules_data()
    {
        QTest::addColumn<bool>("editing");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("tapped"); // -1: no swatch tapped
        QTest::addColumn<QString>("name"); // empty: refused
        QTest::addColumn<qint64>("colour");
        // Only the ends are trimmed: the two spaces inside the name stay.
        QTest::newRow("create: trimmed, first colour") << false << "  New  ideas \t" << -1 << "New  ideas" << qint64(0);
        QTest::newRow("create: tapped colour") << false << "x" << 9 << "x" << qint64(9);
        // A tapped colour does not rescue a blank name. The colour column is not compared in rows
        // that are refused.
        QTest::newRow("create: blank refused") << false << " \t\n " << 3 << "" << qint64(0);
        QTest::newRow("edit: stored colour kept unwrapped") << true << "Work" << -1 << "Work" << qint64(12);
        QTest::newRow("edit: tapped colour") << true << " Work" << 2 << "Work" << qint64(2);
        QTest::newRow("edit: emptied name refused") << true << "" << -1 << "" << qint64(0);
    }
    void folderSheetRules()
    {
        QFETCH(bool, editing);
        QFETCH(QString, text);
        QFETCH(int, tapped);
        QFETCH(QString, name);
        QFETCH(qint64, colour);
        FolderEdit edit;
        if (editing)
            edit.setFolder(QVariant::fromValue(kWork));
        QCOMPARE(edit.isNew(), !editing);
        QCOMPARE(edit.title(), editing ? QStringLiteral("Edit Folder") : QStringLiteral("New Folder"));
        QCOMPARE(edit.submitText(), editing ? QStringLiteral("Save") : QStringLiteral("Create"));
        QCOMPARE(edit.initialName(), editing ? QStringLiteral("Work") : QString());
        if (tapped >= 0)
            edit.setColorIndex(tapped);
        QSignalSpy accepted(&edit, &FolderEdit::accepted);
        QSignalSpy rejected(&edit, &FolderEdit::rejected);
        // The return value has to agree with the signals: true with one accepted and no rejected,
        // false the other way round.
        QCOMPARE(edit.submit(text), !name.isEmpty());
        if (name.isEmpty()) {
            QCOMPARE(accepted.count(), 0);
            QCOMPARE(rejected.count(), 1);
            QCOMPARE(rejected.at(0).at(0).toString(), QStringLiteral("Folder name cannot be empty"));
        } else {
            QCOMPARE(rejected.count(), 0);
            QCOMPARE(accepted.count(), 1);
            QCOMPARE(accepted.at(0).at(0).toString(), name);
            QCOMPARE(accepted.at(0).at(1).value<qint64>(), colour);
        }
        // Opening again starts from the folder's colour, whatever was tapped.
        edit.reset();
        // So 9 goes back to 0 for a new folder, and 2 goes back to 12 for kWork.
        QCOMPARE(edit.colorIndex(), editing ? kWork.colorIndex : 0);
    }
};

// Needs the variant with a GUI application, because openEditor() creates a real TextEdit.
QTEST_MAIN(TestFolderNotes)
#include "tst_folder_notes.moc"
