/*
 * Tests the Archive and Recently Deleted screen states against a real notes service and
 * preferences store, without any QML. Each test writes a list of notes, opens a state over the
 * same store, acts through the state's tasks, then compares three things: the rows in its model,
 * the notes in the store and the signals it emitted. The clock is fixed at kNow, so ages and
 * badges are exact. The last test swaps in a store that cannot write, to check what the user sees
 * when saving fails.
 */
#include "core/test_support.h"

#include "services/notes_service.h"
#include "state/archive_screen_state.h"
#include "state/pin_dialogs.h"
#include "state/recently_deleted_screen_state.h"
#include "state/vello_notes_app.h"

#include "app_fixture.h"

#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <functional>

namespace {

constexpr qint64 kNow = 1717243200LL * 1000000LL; // 2024-06-01T12:00:00Z
constexpr qint64 kHour = 3600LL * 1000000LL;
constexpr qint64 kDay = 24 * kHour;

// A note edited `daysAgo` before kNow.
Note note(const QString &id, int daysAgo = 1)
{
    // Title and body derive from the id, so notes with different ids never have equal content. An
    // instant is counted in microseconds, so daysAgo = 5 puts the edit 5 * kDay before kNow.
    Note n;
    n.id = id;
    n.title = QStringLiteral("Title ") + id;
    n.body = QStringLiteral("body of ") + id;
    n.lastEdited = DateTime::fromInstant(kNow - daysAgo * kDay, false);
    return n;
}

// Takes the note by value and returns the changed copy, so calls nest:
// deleted(archived(note("a"))) carries both marks, as a note deleted from the Archive might.
Note archived(Note n)
{
    n.isArchived = true;
    return n;
}

// Deleted `ago` microseconds before kNow (local time, as the store writes it).
Note deleted(Note n, qint64 ago)
{
    // A negative `ago` gives a deletion in the future, which daysLeft() uses for a clock that was
    // set back.
    n.deletedAt = DateTime::fromInstant(kNow - ago, false);
    return n;
}

// The ids in row order, so a comparison checks both which notes are listed and how they are
// sorted. Both screens' models answer to this same role.
QStringList ids(QAbstractItemModel *model)
{
    QStringList result;
    for (int row = 0; row < model->rowCount(); ++row)
        result << model->data(model->index(row, 0), NoteListModel::IdRole).toString();
    return result;
}

} // namespace

// The fixture supplies the app, settings and clock. Each call to notesService() makes a new
// service over the app's store, so what a test reads back comes through the store and not from the
// screen state under test.
class TestArchiveScreens : public QObject, private AppFixture
{
    Q_OBJECT

    NotesService notesService() { return NotesService(app->store(), clock); }
    // Replaces the whole stored list. The order given here is the stored order, which the order
    // checks below depend on.
    void storeNotes(const QList<Note> &notes) { await(notesService().replaceAllNotes(notes)); }
    // Every note, whether active, archived or deleted, unlike loadNotes() and loadArchivedNotes().
    QList<Note> stored() { return await(notesService().loadAllNotes()); }
    std::optional<Note> storedNote(const QString &id)
    {
        for (const Note &n : stored()) {
            if (n.id == id)
                return n;
        }
        return std::nullopt;
    }

    // A state started as QML starts it, after its first load.
    template<class State>
    std::unique_ptr<State> open(PinDialogs *pins = nullptr)
    {
        // Properties are set before componentComplete(), as QML does, because the first load needs
        // the app. The caller owns the state; `pins`, if given, has to outlive it.
        auto state = std::make_unique<State>();
        state->setProperty("app", QVariant::fromValue(app.get()));
        if (pins)
            state->setProperty("pinDialogs", QVariant::fromValue(pins));
        // The load finishes later, through the event loop. A timeout only warns, since QVERIFY
        // returns without a value and so cannot be used in a function that returns the state.
        state->componentComplete();
        if (!QTest::qWaitFor([&] { return !state->isLoading(); }, 5000))
            qWarning("the first load did not finish");
        return state;
    }

private slots:
    // Runs before every data row as well as every test, so no row sees notes or a PIN left by the
    // one before.
    void init() { startApp(kNow); }
    void cleanup() { stopApp(); }

    void eachScreenListsItsNotesInItsOrder()
    {
        // Stored order on purpose unlike the home list's: the older, unpinned note first.
        storeNotes({note("active"), deleted(note("d-old"), 3 * kDay), archived(note("old", 5)),
                    deleted(archived(note("archived-then-deleted")), 2 * kDay),
                    [] { Note n = archived(note("new", 1)); n.isPinned = true; return n; }(),
                    deleted(note("d-new"), kHour)});

        // These two are never opened: a state counts as loading from its construction, before it
        // has an app.
        ArchiveScreenState archive;
        RecentlyDeletedScreenState bin;
        QVERIFY(archive.isLoading());
        QVERIFY(bin.isLoading());
        QVERIFY(!bin.canEmpty()); // not while loading

        // The Archive keeps the stored order, so "old" stays ahead of "new" although "new" is
        // pinned and edited later. Recently Deleted sorts by deletion, latest first: one hour, two
        // days, three days ago. A note that is both archived and deleted appears only there.
        auto a = open<ArchiveScreenState>();
        QCOMPARE(ids(a->notes()), (QStringList{"old", "new"}));
        auto b = open<RecentlyDeletedScreenState>();
        QCOMPARE(ids(b->notes()), (QStringList{"d-new", "archived-then-deleted", "d-old"}));
        QVERIFY(b->canEmpty());
    }

    // Restore or delete from the Archive, then Undo: archived, not deleted, listed
    // again; also when the screen has closed before the Undo. An Undo discarded (its
    // snack bar went without it) is freed and changes nothing.
    void archiveSwipesAndTheirUndo_data()
    {
        QTest::addColumn<bool>("deleteIt");
        QTest::addColumn<bool>("closeFirst");
        QTest::addColumn<bool>("discard");
        QTest::addColumn<QString>("message");
        QTest::newRow("restore, undo") << false << false << false << "Note restored to Notes";
        QTest::newRow("delete, undo") << true << false << false << "Note moved to Recently Deleted";
        QTest::newRow("restore, undo after the screen closed") << false << true << false << "Note restored to Notes";
        QTest::newRow("delete, undo after the screen closed") << true << true << false << "Note moved to Recently Deleted";
        QTest::newRow("restore, undo discarded") << false << false << true << "Note restored to Notes";
        QTest::newRow("delete, undo discarded after the screen closed") << true << true << true << "Note moved to Recently Deleted";
    }
    void archiveSwipesAndTheirUndo()
    {
        QFETCH(bool, deleteIt);
        QFETCH(bool, closeFirst);
        QFETCH(bool, discard);
        QFETCH(QString, message);
        storeNotes({archived(note("a")), archived(note("b")), note("active")});
        auto state = open<ArchiveScreenState>();
        QSignalSpy snack(state.get(), &ArchiveScreenState::snackBarRequested);

        // The task starts running when called, so the row is already gone here, before anything is
        // awaited.
        auto swipe = deleteIt ? state->swipeDeleteTask("a") : state->swipeRestoreTask("a");
        QCOMPARE(ids(state->notes()), QStringList{"b"}); // before the write completes
        await(std::move(swipe));
        // Neither swipe removes the note from the store, so it can be read back. Both clear the
        // archived mark; only a delete sets deletedAt.
        const Note changed = *storedNote("a");
        QVERIFY(!changed.isArchived);
        QCOMPARE(changed.deletedAt.has_value(), deleteIt);
        QCOMPARE(ids(state->notes()), QStringList{"b"}); // no reload after a successful swipe

        QCOMPARE(snack.count(), 1);
        QCOMPARE(snack.at(0).at(0).toString(), message);
        QCOMPARE(snack.at(0).at(1).toString(), QStringLiteral("Undo"));
        // The undo object frees itself, so it is watched through a QPointer, which turns null when
        // that happens.
        QPointer<ArchiveUndo> undo = qobject_cast<ArchiveUndo *>(snack.at(0).at(2).value<QObject *>());
        QVERIFY(undo);

        // From here the undo has to work without the screen that offered it.
        if (closeFirst)
            state.reset();
        if (discard) {
            undo->discard();
            // Polled, as the object may be freed only once the event loop runs. The JSON
            // comparison then shows that no field of the note was touched.
            QTRY_VERIFY(!undo);
            QCOMPARE(storedNote("a")->toJson(), changed.toJson());
            return;
        }
        await(undo->runTask());
        const Note back = *storedNote("a");
        QVERIFY(back.isArchived);
        QVERIFY(!back.deletedAt);
        // The note returns to its old place ahead of "b", not to the end of the list.
        if (!closeFirst)
            QCOMPARE(ids(state->notes()), (QStringList{"a", "b"}));
        QTRY_VERIFY(!undo); // used once, then gone
    }

    void restoringADeletedNoteBringsItBackToTheMainList()
    {
        // This note carries both marks, so restoring must clear both: clearing deletedAt alone
        // would send it back to the Archive.
        storeNotes({deleted(archived(note("was-archived")), kDay), deleted(note("other"), 2 * kDay)});
        auto state = open<RecentlyDeletedScreenState>();
        QSignalSpy snack(state.get(), &RecentlyDeletedScreenState::snackBarRequested);
        auto restore = state->swipeRestoreTask("was-archived");
        QCOMPARE(ids(state->notes()), QStringList{"other"});
        await(std::move(restore));
        QCOMPARE(await(notesService().loadNotes()).size(), 1); // active again...
        QVERIFY(await(notesService().loadArchivedNotes()).isEmpty()); // ...not archived
        QCOMPARE(snack.count(), 1);
        QCOMPARE(snack.at(0).at(0).toString(), QStringLiteral("Note restored to Notes"));
    }

    void deletingForeverAsksFirst_data()
    {
        QTest::addColumn<bool>("confirmed");
        QTest::newRow("Delete forever") << true;
        QTest::newRow("Cancel") << false;
    }
    void deletingForeverAsksFirst()
    {
        QFETCH(bool, confirmed);
        storeNotes({deleted(note("x"), kDay), deleted(note("y"), 2 * kDay)});
        const QList<Note> before = stored();
        auto state = open<RecentlyDeletedScreenState>();
        QSignalSpy asked(state.get(), &RecentlyDeletedScreenState::confirmationRequested);
        QSignalSpy snack(state.get(), &RecentlyDeletedScreenState::snackBarRequested);

        // This only asks. The deletion waits for answerConfirmationTask(), which either carries it
        // out or drops it.
        state->swipePermanentDelete("x");
        QCOMPARE(asked.count(), 1);
        QCOMPARE(asked.at(0), (QVariantList{"Delete permanently?", "This cannot be undone.", "Delete forever"}));
        QCOMPARE(ids(state->notes()), (QStringList{"x", "y"})); // nothing happens before the answer
        QCOMPARE(stored().size(), 2);

        await(state->answerConfirmationTask(confirmed));
        if (confirmed) {
            QCOMPARE(ids(state->notes()), QStringList{"y"});
            QVERIFY(!storedNote("x"));
        } else {
            QCOMPARE(ids(state->notes()), (QStringList{"x", "y"}));
            QCOMPARE(stored().at(0).toJson(), before.at(0).toJson());
        }
        QCOMPARE(snack.count(), 0);
        // The first answer, yes or no, uses up the question. A late "yes" after Cancel must
        // therefore leave both notes stored.
        await(state->answerConfirmationTask(true)); // a second answer changes nothing
        QCOMPARE(stored().size(), confirmed ? 1 : 2);
    }

    void emptyingRemovesEveryDeletedNote()
    {
        // Three of the five are deleted: one almost due for purging, one deleted this instant and
        // one that was archived before. The age or the earlier archiving must not spare any of
        // them.
        storeNotes({note("active"), archived(note("archived")), deleted(note("old"), 29 * kDay),
                    deleted(note("just-now"), 0), deleted(archived(note("was-archived")), kDay)});
        auto state = open<RecentlyDeletedScreenState>();
        QSignalSpy asked(state.get(), &RecentlyDeletedScreenState::confirmationRequested);

        state->emptyAll();
        QCOMPARE(asked.count(), 1);
        QCOMPARE(asked.at(0), (QVariantList{"Empty Recently Deleted?",
                                            "All notes in this folder will be permanently deleted. This cannot be undone.",
                                            "Empty"}));
        await(state->answerConfirmationTask(false));
        QCOMPARE(stored().size(), 5);
        QCOMPARE(state->noteCount(), 3);

        state->emptyAll();
        await(state->answerConfirmationTask(true));
        QStringList left;
        for (const Note &n : stored())
            left << n.id;
        QCOMPARE(left, (QStringList{"active", "archived"}));
        QCOMPARE(state->noteCount(), 0);
        QVERIFY(!state->canEmpty());
        // The count stays at 2, from the cancelled and the confirmed question above.
        state->emptyAll(); // nothing to empty: not even a question
        QCOMPARE(asked.count(), 2);
    }

    void daysLeft_data()
    {
        QTest::addColumn<qint64>("sinceDeletion");
        QTest::addColumn<QString>("badge");
        // The rows fit 30 days less the time since deletion, rounded down to whole days and kept
        // between 0 and 30. After 5 seconds slightly under 30 days remain, so 29; after 28 days
        // and 12 hours 1.5 remain, so 1; after 29 days and 1 hour less than one remains, so
        // "today". A deletion 2 days ahead would give 32 and is held at 30.
        QTest::newRow("a few seconds") << 5LL * 1000000LL << "Deletes in 29 days";
        QTest::newRow("1 day and 1 hour") << kDay + kHour << "Deletes in 28 days";
        QTest::newRow("exactly 1 day") << kDay << "Deletes in 29 days";
        QTest::newRow("exactly 29 days") << 29 * kDay << "Deletes in 1 day";
        QTest::newRow("28 days and 12 hours") << 28 * kDay + 12 * kHour << "Deletes in 1 day";
        QTest::newRow("29 days and 1 hour") << 29 * kDay + kHour << "Deletes today";
        QTest::newRow("31 days, not yet purged") << 31 * kDay << "Deletes today";
        QTest::newRow("2 days in the future") << -2 * kDay << "Deletes in 30 days";
        QTest::newRow("deleted right now") << 0LL << "Deletes in 30 days";
    }
    void daysLeft()
    {
        QFETCH(qint64, sinceDeletion);
        QFETCH(QString, badge);
        storeNotes({deleted(note("n"), sinceDeletion)});
        auto state = open<RecentlyDeletedScreenState>();
        DeletedNoteListModel *model = state->notes();
        const QModelIndex first = model->index(0, 0);
        // Looked up by name, as a QML delegate refers to it.
        const int role = model->roleNames().key("daysLeft");
        QCOMPARE(model->data(first, role).toString(), badge);
        clock.advance(3 * kDay); // badges are worked out when the list is built
        QCOMPARE(model->data(first, role).toString(), badge);
    }

    void openingAnArchivedNote_data()
    {
        QTest::addColumn<bool>("locked");
        QTest::addColumn<bool>("hasPin");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("opened");
        // The pad is expected only when the note is locked and a PIN exists. An empty answer
        // stands for closing the pad, and it keeps the note shut just as a wrong PIN does.
        QTest::newRow("unlocked") << false << true << QString() << false << true;
        QTest::newRow("locked, no PIN: opens at once") << true << false << QString() << false << true;
        QTest::newRow("locked, right PIN") << true << true << "1234" << true << true;
        QTest::newRow("locked, wrong PIN") << true << true << "9999" << true << false;
        QTest::newRow("locked, pad closed") << true << true << "" << true << false;
    }
    void openingAnArchivedNote()
    {
        QFETCH(bool, locked);
        QFETCH(bool, hasPin);
        QFETCH(QString, answer);
        QFETCH(bool, asked);
        QFETCH(bool, opened);
        if (hasPin)
            await(settings->setPin(QStringLiteral("1234")));
        // Declared before the state that uses it, so it is destroyed after it.
        PinDialogs pins;
        pins.setProperty("settings", QVariant::fromValue(settings.get()));
        int pads = 0;
        connect(&pins, &PinDialogs::pinPadRequested, this, [&] {
            ++pads;
            // Answers from the event loop, not from inside the signal, so the code that asked for
            // the pad has returned to waiting by then.
            QTimer::singleShot(0, &pins, [&] { pins.finishPinPad(answer); });
        });
        Note n = archived(note("n"));
        n.isLocked = locked;
        storeNotes({n, archived(note("other")), note("active")});
        auto state = open<ArchiveScreenState>(&pins);
        QSignalSpy requested(state.get(), &ArchiveScreenState::editorRequested);

        await(state->openNoteTask("n"));
        QCOMPARE(pads, asked ? 1 : 0);
        QCOMPARE(requested.count(), opened ? 1 : 0);
        // Only a PIN typed in makes a locked note's words searchable for the rest of the run.
        QCOMPARE(app->unlockedNotes().contains("n"), opened && locked && hasPin);
        if (!opened)
            return;
        QCOMPARE(requested.at(0).at(0).value<Note>().id, QStringLiteral("n"));
        // The two archived notes; the active one is not counted.
        QCOMPARE(requested.at(0).at(1).toInt(), 2); // the notes listed

        // Unarchived in the editor: gone from the list once the editor closes.
        await(notesService().unarchiveNote("n"));
        // Closing the editor makes the list reload, which finishes later, so the result is polled
        // for.
        state->editorClosed();
        QTRY_COMPARE(ids(state->notes()), QStringList{"other"});
    }

    // A write that fails leaves no unsaved state on screen: a message, and the list
    // as the store has it (here with a note that arrived meanwhile).
    void failedWritesAreReportedAndReloaded_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("archive: restore") << "archive restore";
        QTest::newRow("archive: delete") << "archive delete";
        QTest::newRow("recently deleted: restore") << "bin restore";
        QTest::newRow("recently deleted: delete forever") << "bin delete";
        QTest::newRow("recently deleted: empty") << "bin empty";
    }
    void failedWritesAreReportedAndReloaded()
    {
        QFETCH(QString, action);
        QTemporaryDir dir;
        PreferencesStore broken(unwritablePath(dir));
        // Replaces the app that init() made, so that states opened below use the store that cannot
        // write. The settings stay on the working one.
        app = std::make_unique<VelloNotesApp>(settings.get(), StartupFlags{}, QString(), &broken, clock);
        NotesService service(broken, clock);
        const bool archive = action.startsWith(QStringLiteral("archive"));
        auto inList = [&](Note n) { return archive ? archived(std::move(n)) : deleted(std::move(n), kDay); };
        // The write throws, yet the store still holds both notes in memory; the screens opened
        // below list them from there.
        QVERIFY_THROWS_EXCEPTION(PreferenceWriteError, await(service.replaceAllNotes({inList(note("a")), inList(note("b"))})));

        QStringList messages;
        std::unique_ptr<QObject> state;
        QAbstractItemModel *listed = nullptr;
        std::function<QCoro::Task<void>()> act;
        if (archive) {
            auto s = open<ArchiveScreenState>();
            connect(s.get(), &ArchiveScreenState::snackBarRequested, this,
                    [&](const QString &text, const QString &actionText, QObject *undo) {
                        // A failed swipe has nothing to undo, so neither an action text nor an
                        // undo object may come with the message.
                        QVERIFY(actionText.isEmpty() && !undo);
                        messages << text;
                    });
            ArchiveScreenState *p = s.get();
            listed = p->notes();
            act = [p, action] { return action.endsWith(QStringLiteral("restore")) ? p->swipeRestoreTask("a") : p->swipeDeleteTask("a"); };
            // Moving the pointer leaves the object where it is, so `p` and `listed` stay valid
            // until state.reset().
            state = std::move(s);
        } else {
            auto s = open<RecentlyDeletedScreenState>();
            connect(s.get(), &RecentlyDeletedScreenState::snackBarRequested, this,
                    [&](const QString &text) { messages << text; });
            RecentlyDeletedScreenState *p = s.get();
            listed = p->notes();
            // Returns the state's own task and is not itself a coroutine, so nothing captured has
            // to live on while the task runs. Deleting forever and emptying first raise their
            // question, then get "yes" as the answer.
            act = [p, action]() -> QCoro::Task<void> {
                if (action == QStringLiteral("bin restore"))
                    return p->swipeRestoreTask("a");
                if (action == QStringLiteral("bin delete"))
                    p->swipePermanentDelete("a");
                else
                    p->emptyAll();
                return p->answerConfirmationTask(true);
            };
            state = std::move(s);
        }

        auto task = act(); // its write is on its way
        // Started while the screen's own write is still pending, so the screen has not heard of
        // this note. It can only show up in the list through the reload that follows the failure.
        auto late = service.upsertNote(inList(note("late")));
        QVERIFY_THROWS_EXCEPTION(PreferenceWriteError, await(std::move(late)));
        await(std::move(task));
        // Exactly one message per failure, with the same text on both screens.
        QCOMPARE(messages, QStringList{ArchiveScreenState::kNotSaved});
        QVERIFY(ids(listed).contains(QStringLiteral("late")));
        // Both go before `broken`, a local that the app points to; cleanup() would release the app
        // only after that store is gone.
        state.reset();
        app.reset();
    }
};

QTEST_MAIN(TestArchiveScreens)
#include "tst_archive_screens.moc"
