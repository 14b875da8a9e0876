/*
 * Runs the home screen's folder actions on real stores and checks both what is stored and what the
 * folder list shows. A test seeds the store, calls open() for a state that has done its first
 * load, awaits one of its tasks and reads the result back through a new service object. PIN
 * questions all go to the one PinDialogs member, whose handler answers from m_answers and counts
 * in m_pads, so answers must be in place before the task is awaited.
 */
#include "core/test_support.h"

#include "controllers/settings_controller.h"
#include "services/folders_service.h"
#include "services/notes_service.h"
#include "state/folder_list_model.h"
#include "state/home_screen_state.h"
#include "state/pin_dialogs.h"
#include "state/vello_notes_app.h"

#include <QSignalSpy>
#include <QTimer>
#include "app_fixture.h"

#include <QtTest>

namespace {

// In microseconds, so kNow / 1000 is the same moment in milliseconds, which
// createdFoldersNeverReplaceOthers() uses as a folder id.
constexpr qint64 kNow = 1717243200LL * 1000000LL; // 2024-06-01T12:00:00Z

// Gives every note the same edit time, so a test can compare a stored note with a new note() to
// see that an action left the time alone. An empty folderId leaves the optional unset, which is
// how a note outside any folder is stored.
Note note(const QString &id, const QString &folderId)
{
    Note n;
    n.id = id;
    n.title = id;
    n.lastEdited = *DateTime::parse(u"2024-05-01T10:00:00.000");
    if (!folderId.isEmpty())
        n.folderId = folderId;
    return n;
}

Folder folder(const QString &id, const QString &name, qint64 colorIndex = 0, bool locked = false)
{
    Folder f;
    f.id = id;
    f.name = name;
    f.colorIndex = colorIndex;
    f.isLocked = locked;
    return f;
}

} // namespace

// The home screen's folder actions, on real stores.
class TestHomeFolders : public QObject, private AppFixture
{
    Q_OBJECT

    PinDialogs pins;
    QStringList m_answers; // what the PIN pad is answered, in turn
    // Pads requested since init(), whether or not an answer was waiting.
    int m_pads = 0;

    // The service is a temporary that lives to the end of the full expression, so await() has to
    // stay in the same expression as the call whose task uses it.
    void storeNotes(const QList<Note> &notes) { await(NotesService(*t->store, clock).replaceAllNotes(notes)); }
    void storeFolders(const QList<Folder> &folders) { await(FoldersService(*t->store, clock).replaceAllFolders(folders)); }
    QList<Folder> storedFolders() { return await(FoldersService(*t->store, clock).loadFolders()); }
    QList<Note> storedNotes() { return await(NotesService(*t->store, clock).loadAllNotes()); }

    std::unique_ptr<HomeScreenState> open()
    {
        // The app and the dialogs are set before componentComplete(), because that call starts the
        // first load and needs them.
        auto state = std::make_unique<HomeScreenState>();
        state->setProperty("app", QVariant::fromValue(app.get()));
        state->setProperty("pinDialogs", QVariant::fromValue(&pins));
        QSignalSpy done(state.get(), &HomeScreenState::initialLoadDone);
        state->componentComplete();
        // The load may already be over when componentComplete() returns; wait() sees only later
        // signals and would then sit out the five seconds. A timeout just warns, and the test's
        // own checks fail afterwards.
        if (done.isEmpty() && !done.wait(5000))
            qWarning("the first load did not finish");
        return state;
    }

    static QVariant role(HomeScreenState &s, int row, int role)
    {
        FolderListModel *m = s.folders();
        return m->data(m->index(row, 0), role);
    }

private slots:
    void initTestCase()
    {
        // Connected once for the whole run, because pins outlives the single tests. Connecting in
        // init() would add one more handler per test, and each pad would be counted and answered
        // several times.
        connect(&pins, &PinDialogs::pinPadRequested, this, [this] {
            ++m_pads;
            // A pad the test did not plan for gets an empty answer instead of a takeFirst() on an
            // empty list, and still shows up in m_pads.
            const QString answer = m_answers.isEmpty() ? QString() : m_answers.takeFirst();
            // Answered from the event loop, after the request signal has returned, as a person's
            // answer would be. The answer is captured by value since the handler is gone by then.
            QTimer::singleShot(0, &pins, [this, answer] { pins.finishPinPad(answer); });
        });
    }
    void init()
    {
        startApp(kNow);
        // Set again for each test, after startApp(), since pins is kept while the app is started
        // anew.
        pins.setProperty("settings", QVariant::fromValue(settings.get()));
        m_answers.clear();
        m_pads = 0;
    }
    void cleanup() { stopApp(); }

    void countsAreOfActiveNotes()
    {
        Note archived = note("a", "f1");
        archived.isArchived = true;
        Note deleted = note("d", "f1");
        deleted.deletedAt = DateTime::fromInstant(kNow, false);
        Note locked = note("l", "f1");
        locked.isLocked = true;
        // Four notes are in f1, but the archived and the deleted one do not count, which leaves n
        // and l: "2 notes".
        storeNotes({note("n", "f1"), archived, deleted, locked, note("other", "f2"), note("loose", "")});
        storeFolders({folder("f1", "Work", 12), folder("f2", "Home", -1), folder("f3", "Empty")});
        auto state = open();
        QCOMPARE(state->folders()->rowCount(), 3);
        // Polled, so the counts may still arrive after the first load is reported; the labels
        // after it are read directly.
        QTRY_COMPARE(role(*state, 0, FolderListModel::CountLabelRole).toString(), QStringLiteral("2 notes")); // locked ones count
        QCOMPARE(role(*state, 1, FolderListModel::CountLabelRole).toString(), QStringLiteral("1 note"));
        QCOMPARE(role(*state, 2, FolderListModel::CountLabelRole).toString(), QStringLiteral("0 notes"));
        // The stored index wraps around ten colours: 12 - 10 = 2, and -1 + 10 = 9 in the next
        // line.
        QCOMPARE(role(*state, 0, FolderListModel::ColorRole).value<QColor>(), QColor(0xFF6BCB77)); // 12: entry 2
        QCOMPARE(role(*state, 1, FolderListModel::ColorRole).value<QColor>(), QColor(0xFFA9E34B)); // -1: entry 9
    }

    // One folder that cannot be read: the others show with their counts, its notes stay
    // on the home screen as those of a folder gone, and a new folder keeps it stored.
    void unreadableFolderHidesNoOther()
    {
        const QString bad = R"({"id":"f5","name":"Old","colorIndex":"x"})";
        storeNotes({note("n", "f1"), note("lost", "f5")});
        // Written as raw text, because a Folder holds its colour index as a number and could not
        // produce the bad entry.
        await(t->store->setString("folders", "[" + folder("f1", "Work").toJson() + "," + bad + ","
                                                 + folder("f2", "Home").toJson() + "]"));
        auto state = open();
        QCOMPARE(state->folders()->rowCount(), 2);
        QCOMPARE(role(*state, 0, FolderListModel::NameRole).toString(), QStringLiteral("Work"));
        QCOMPARE(role(*state, 1, FolderListModel::NameRole).toString(), QStringLiteral("Home"));
        QTRY_COMPARE(role(*state, 0, FolderListModel::CountLabelRole).toString(), QStringLiteral("1 note"));
        QCOMPARE(state->loadedNotes()->rowCount(), 2);
        QCOMPARE(state->folderName("f5"), QString());

        await(state->createFolderTask("New", 3));
        QCOMPARE(state->folders()->rowCount(), 3);
        const QString stored = *t->store->getString("folders");
        // Comparing the start of the text shows that the bad entry kept its exact characters and
        // also its place between Work and Home.
        QVERIFY2(stored.startsWith("[" + folder("f1", "Work").toJson() + "," + bad + ","), qPrintable(stored));
    }

    void createdFoldersNeverReplaceOthers()
    {
        // The stored folder already has the id that the current millisecond would give. The first
        // new folder therefore has to move on by one, and the second, made at the same clock time,
        // by two.
        storeFolders({folder(QString::number(kNow / 1000), "From the backup")});
        auto state = open();
        await(state->createFolderTask("First", 4));
        await(state->createFolderTask("Second", 5)); // the same millisecond
        const QList<Folder> folders = storedFolders();
        QCOMPARE(folders.size(), 3);
        QCOMPARE(folders[0].name, QStringLiteral("From the backup"));
        QCOMPARE(folders[1].id, QString::number(kNow / 1000 + 1));
        QCOMPARE(folders[2].id, QString::number(kNow / 1000 + 2));
        QCOMPARE(folders[2].colorIndex, 5);
        QVERIFY(!folders[2].isLocked);
        QCOMPARE(state->folders()->rowCount(), 3);
    }

    void editKeepsTheLock()
    {
        storeFolders({folder("f", "Old", 12, true)});
        auto state = open();
        await(state->editFolderTask("f", "New", 12));
        const Folder saved = storedFolders().first();
        QCOMPARE(saved.name, QStringLiteral("New"));
        QCOMPARE(saved.colorIndex, 12); // kept as stored, not wrapped
        QVERIFY(saved.isLocked);
        // Renaming a locked folder asks for no PIN; only the lock itself and opening are guarded.
        QCOMPARE(m_pads, 0);
    }

    void deleteMovesEveryNoteOut()
    {
        Note archived = note("a", "f");
        archived.isArchived = true;
        Note deleted = note("d", "f");
        deleted.deletedAt = DateTime::fromInstant(kNow, false);
        storeNotes({note("n", "f"), archived, deleted, note("o", "other")});
        storeFolders({folder("f", "Gone"), folder("other", "Stays")});
        auto state = open();
        QSignalSpy asked(state.get(), &HomeScreenState::folderDeleteConfirmationRequested);
        // This only emits the question with its text. The deletion is a separate task, which the
        // test calls below in place of the user's yes.
        state->requestDeleteFolder("f");
        QCOMPARE(asked.count(), 1);
        QCOMPARE(asked.first().at(1).toString(), QStringLiteral("Delete \"Gone\"?"));
        QCOMPARE(storedFolders().size(), 2); // nothing before the answer
        await(state->deleteFolderTask("f"));
        QCOMPARE(storedFolders().size(), 1);
        for (const Note &n : storedNotes()) {
            // Only "o" may still have a folder, so the archived and the deleted note must be moved
            // out along with the active one.
            QCOMPARE(n.folderId.has_value(), n.id == QLatin1String("o"));
            // Leaving a folder is not an edit: a new time would move the note in the lists sorted
            // by date.
            QCOMPARE(n.lastEdited, note(n.id, {}).lastEdited);
        }
        QCOMPARE(state->folders()->rowCount(), 1);
    }

    void lockRules_data()
    {
        QTest::addColumn<bool>("locked");
        QTest::addColumn<bool>("hasPin");
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<int>("pads");
        QTest::addColumn<bool>("lockedAfter");
        QTest::newRow("lock, no PIN: set-up, cancelled") << false << false << QStringList{""} << 1 << false;
        // Setting up a PIN asks twice, so a mismatch shows after two pads, while cancelling the
        // first pad ends it after one. In both cases the folder stays unlocked.
        QTest::newRow("lock, no PIN: set-up, mismatched") << false << false << QStringList{"1111", "2222"} << 2 << false;
        QTest::newRow("lock, no PIN: set-up done") << false << false << QStringList{"1111", "1111"} << 2 << true;
        QTest::newRow("lock with a PIN asks nothing") << false << true << QStringList{} << 0 << true;
        QTest::newRow("unlock with a PIN: right PIN") << true << true << QStringList{"1234"} << 1 << false;
        QTest::newRow("unlock with a PIN: wrong PIN") << true << true << QStringList{"9999"} << 1 << true;
        QTest::newRow("unlock, no PIN: asks nothing") << true << false << QStringList{} << 0 << false;
    }

    void lockRules()
    {
        QFETCH(bool, locked);
        QFETCH(bool, hasPin);
        QFETCH(QStringList, answers);
        QFETCH(int, pads);
        QFETCH(bool, lockedAfter);
        if (hasPin)
            await(settings->setPin(QStringLiteral("1234")));
        storeFolders({folder("f", "Box", 3, locked)});
        auto state = open();
        m_answers = answers;
        await(state->toggleFolderLockTask("f"));
        QCOMPARE(m_pads, pads);
        QCOMPARE(storedFolders().first().isLocked, lockedAfter);
        QCOMPARE(role(*state, 0, FolderListModel::IsLockedRole).toBool(), lockedAfter);
    }

    void failedSwipeIsReportedAndReloaded_data()
    {
        QTest::addColumn<bool>("archive");
        QTest::newRow("archive") << true;
        QTest::newRow("delete") << false;
    }

    void failedSwipeIsReportedAndReloaded()
    {
        QFETCH(bool, archive);
        QTemporaryDir dir;
        PreferencesStore broken(unwritablePath(dir));
        // Replaces the fixture's app with one on a store that cannot write its file, so that the
        // swipe's own save fails.
        app = std::make_unique<VelloNotesApp>(settings.get(), StartupFlags{}, QString(), &broken, clock);
        // Seeding throws as well. The test counts on the store still holding the notes in memory,
        // since without them there would be nothing to swipe.
        QVERIFY_THROWS_EXCEPTION(PreferenceWriteError,
                                 await(NotesService(broken, clock).replaceAllNotes({note("a", ""), note("b", "")})));
        auto state = open();
        QSignalSpy said(state.get(), &HomeScreenState::snackBarRequested);
        auto swipe = archive ? state->swipeArchiveTask("a") : state->swipeDeleteTask("a");
        await(std::move(swipe));
        QCOMPARE(said.count(), 1);
        QCOMPARE(said.first().at(0).toString(), QStringLiteral("The change could not be saved."));
        // The state and the app use the local store, so both must go before it leaves scope;
        // cleanup() runs only after that.
        state.reset();
        app.reset();
    }

    void openingALockedFolder_data()
    {
        QTest::addColumn<bool>("hasPin");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("opened");
        QTest::newRow("no PIN: opens without asking") << false << "" << true;
        QTest::newRow("right PIN") << true << "1234" << true;
        QTest::newRow("cancelled") << true << "" << false;
    }

    void openingALockedFolder()
    {
        QFETCH(bool, hasPin);
        QFETCH(QString, answer);
        QFETCH(bool, opened);
        if (hasPin)
            await(settings->setPin(QStringLiteral("1234")));
        storeFolders({folder("f", "Box", 3, true)});
        auto state = open();
        QSignalSpy requested(state.get(), &HomeScreenState::folderRequested);
        m_answers = {answer};
        await(state->openFolderTask("f"));
        // With no PIN set the locked folder opens straight away and the prepared answer stays
        // unused.
        QCOMPARE(m_pads, hasPin ? 1 : 0);
        QCOMPARE(requested.count(), opened ? 1 : 0);
        // Guarded because first() on a spy without signals is not allowed.
        if (opened)
            QCOMPARE(requested.first().at(0).value<Folder>().id, QStringLiteral("f"));
    }
};

QTEST_MAIN(TestHomeFolders)
#include "tst_home_folders.moc"
