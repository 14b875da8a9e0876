/*
 * Drives the backup end to end against a loopback Google and a real preferences store, and checks
 * what the user sees, what is stored here and what is in the backup file. Each test builds a
 * World, which wires store, settings, app and sync service together, then opens the home screen
 * and the settings section on top. Time is the fixture's fixed clock, moved by hand, while waits
 * and run limits use real time. Tests stop a run midway by holding one request at the fake, act
 * meanwhile, then release it. Whether sync is switched on before or after the screens open decides
 * if the opening does a run of its own.
 */
#include "fakes/fake_browser.h"
#include "fakes/sync_fixture.h"
#include "time_zone.h"

#include "controllers/settings_controller.h"
#include "controllers/sync_coordinator.h"
#include "controllers/sync_scheduler.h"
#include "services/data_change_tracker.h"
#include "services/folders_service.h"
#include "services/notes_service.h"
#include "services/note_history.h"
#include "services/settings_service.h"
#include "document/note_document.h"
#include "state/home_screen_state.h"
#include "state/note_editor_state.h"
#include "state/sync_section_state.h"
#include "state/vello_notes_app.h"

#include <QElapsedTimer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickTextDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QtTest>

using namespace Qt::StringLiterals;
using Status = SettingsController::SyncStatus;
using Answer = SyncSectionState::DisableAnswer;

namespace {

// Files the tests put on the fake must carry this name for a run to take them as the backup;
// switchingOnSignsInAndUploads checks that a fresh upload uses the same one.
const QString kBackupName = u"nuvra_notes_backup.json"_s;

// The edit time is an instant in microseconds, so a minute is 60 * 1000000. The body is derived
// from the id, which lets openEditorFollowsADownload expect "body of n1" without setting it.
Note note(const QString &id, const QString &title, qint64 editedAt)
{
    Note n;
    n.id = id;
    n.title = title;
    n.body = u"body of "_s + id;
    n.lastEdited = DateTime::fromInstant(editedAt, false);
    return n;
}

// A backup as another device would have uploaded it, with its own modification time one hour
// before kNow. Which version of a note wins in these tests follows the notes' edit times, so those
// are what a test should vary.
QByteArray payloadBytes(const QList<Note> &notes, const QList<Folder> &folders = {})
{
    return SyncPayload{notes, folders, DateTime::fromInstant(SyncFixture::kNow - SyncFixture::kHour, true)}.toJson().toUtf8();
}

// Sorted, because neither the store nor the merge is being tested for order; expected lists must
// therefore be written in sorted order too.
QStringList idsIn(const QList<Note> &notes)
{
    QStringList ids;
    for (const Note &n : notes)
        ids << n.id;
    ids.sort();
    return ids;
}

} // namespace

// The backup as the user meets it: the settings section's switch and "Sync Now", and
// the home screen's runs, against the loopback Google fake and a real store.
class TestSyncSettings : public QObject
{
    Q_OBJECT

    struct World
    {
        // The fixture comes first so that it is destroyed last: it owns the store, the clock and
        // the sync service, which the app, the settings and the screens below use through
        // references and plain pointers.
        SyncFixture f;
        Browser browser;
        std::unique_ptr<SettingsController> settings;
        std::unique_ptr<VelloNotesApp> app;
        std::unique_ptr<HomeScreenState> home;
        std::unique_ptr<SyncSectionState> section;
        QStringList snackBars;

        explicit World(const QList<Note> &notes = {})
        {
            // A sign-in reaches the fake browser instead of a real one, which is how a test can
            // count the pages opened. The consent limit of three seconds keeps a sign-in that goes
            // wrong from stalling the test.
            f.service->setBrowserOpener([this](const QUrl &url) { browser.open(url); });
            f.service->setConsentTimeLimit(std::chrono::seconds(3));
            // The id token is left out and the address is set on the account's about answer
            // instead; switchingOnSignsInAndUploads then expects that address to end up as the
            // sync email.
            f.google.setIdToken(std::nullopt);
            f.google.setAboutEmail(u"me@example.com"_s);
            // Seeded before the app and the screens exist, so the home screen's first load already
            // finds these notes and they count as the starting state, not as edits made under its
            // eyes.
            if (!notes.isEmpty())
                await(notesService().replaceAllNotes(notes));
            settings = std::make_unique<SettingsController>(SettingsService(store()));
            await(settings->loadSettings());
            app = std::make_unique<VelloNotesApp>(settings.get(), StartupFlags{}, QString(), &store(), f.clock);
            app->setSyncService(f.service.get());
        }
        ~World()
        {
            // Members are destroyed in reverse order, so snackBars would go before the two screens
            // whose handlers append to it. Ending the screens here, the section before the home
            // screen it points to, means no handler can reach a destroyed list.
            section.reset();
            home.reset();
        }
        PreferencesStore &store() { return *f.preferences.store; }
        NotesService notesService() { return NotesService(store(), f.clock); }
        QList<Note> storedNotes() { return await(notesService().loadAllNotes()); }

        // The home screen after its first load, and the settings section it opened.
        void openScreens()
        {
            // The screens are built the way QML builds them: properties first, then
            // componentComplete(), which starts the first load. The spy is attached before that
            // call because the load may end inside it, and then waiting for another signal would
            // time out; hence the check for an already received one.
            home = std::make_unique<HomeScreenState>();
            home->setProperty("app", QVariant::fromValue(app.get()));
            QObject::connect(home.get(), &HomeScreenState::snackBarRequested, [this](const QString &t) { snackBars << t; });
            QSignalSpy done(home.get(), &HomeScreenState::initialLoadDone);
            home->componentComplete();
            QVERIFY(!done.isEmpty() || done.wait(5000));
            section = std::make_unique<SyncSectionState>();
            section->setApp(app.get());
            section->setProperty("home", QVariant::fromValue(home.get()));
            QObject::connect(section.get(), &SyncSectionState::snackBarRequested, [this](const QString &t) { snackBars << t; });
        }
        // Signed in as a previous start left it, with sync on.
        void syncAlreadyOn()
        {
            // Where this is called matters. Before openScreens(), the opening finds sync on and
            // does a run; after it, the opening has passed with sync off, and the first run is the
            // one the test starts itself.
            f.signInSilently();
            await(settings->setSyncEnabled(true));
            await(settings->setSyncEmail(u"me@example.com"_s));
        }
        QList<Note> backupNotes()
        {
            // An empty list means either no file at all or a backup without notes, so a test that
            // cares about the difference also checks the number of files.
            const auto files = f.google.files();
            return files.isEmpty() ? QList<Note>() : SyncPayload::fromJsonText(QString::fromUtf8(files.first().content)).notes;
        }
        // The coordinator and the scheduler are children of the home screen: these give something
        // usable only after openScreens(), and the pointers end with the screen.
        SyncCoordinator *runs() { return home->findChild<SyncCoordinator *>(); }
        SyncScheduler *soon() { return home->findChild<SyncScheduler *>(); }
        // A note saved as the editor saves it.
        void save(const QString &id)
        {
            // The edit time is kNow whatever the clock says at the moment, so saving an id twice
            // gives two versions with equal times. Tests that need a later version set the time
            // themselves.
            await(notesService().upsertNote(note(id, u"Saved "_s + id, SyncFixture::kNow)));
        }
        // Backup on, the home screen open and its opening run over.
        void openWithBackupOn()
        {
            // Sync goes on first so that the opening does its run, and that run is waited out
            // here. A test that continues from this point starts with a backup file in place and
            // no run in progress, so later requests and run counts are its own.
            syncAlreadyOn();
            openScreens();
            QTRY_COMPARE(settings->syncStatus(), Status::Success);
            QVERIFY(!runs()->isRunning());
        }
        // Matches by the start of the path, so "/drive/v3/files" counts both the listing and the
        // download of a file. Uploads go to paths starting with "/upload" and are not included.
        int requestsTo(const QByteArray &method, const QString &pathStart)
        {
            int count = 0;
            for (const auto &r : f.google.requests())
                count += r.method == method && r.path.startsWith(pathStart);
            return count;
        }
    };

private slots:
    // Times shown to the user are local, so the expected texts need a fixed zone: the conflict
    // titles in twoDevices say 14:01, which is 12:01 UTC in Berlin's summer time.
    void initTestCase() { USE_TIME_ZONE("Europe/Berlin", ZoneNeeds::OffsetsOnly); }

    void formatSyncTime_data()
    {
        // The rows sit on both sides of each change of unit. Units are cut off, not rounded: 3599
        // seconds is still "59m ago". From seven days on the date itself is shown, and a time in
        // the future, as after a clock correction, reads as "Just now".
        QTest::addColumn<qint64>("secondsAgo"); // -1: no time
        QTest::addColumn<QString>("text");
        QTest::newRow("never") << qint64(-1) << "Never";
        QTest::newRow("59 s") << qint64(59) << "Just now";
        QTest::newRow("60 s") << qint64(60) << "1m ago";
        QTest::newRow("59 min 59 s") << qint64(3599) << "59m ago";
        QTest::newRow("23 h 59 min") << qint64(23 * 3600 + 59 * 60) << "23h ago";
        QTest::newRow("6 d 23 h") << qint64(6 * 86400 + 23 * 3600) << "6d ago";
        QTest::newRow("exactly 7 days") << qint64(7 * 86400) << "Mar 5, 2024";
        QTest::newRow("future") << qint64(-3600) << "Just now";
    }
    void formatSyncTime()
    {
        QFETCH(qint64, secondsAgo);
        QFETCH(QString, text);
        // The date comes from the time's own local fields: 2024-03-05 23:30 here.
        const DateTime last = *DateTime::fromFields(2024, 3, 5, 23, 30);
        // The sync time stays put and the present moves, so the seven-day row has now at March 12,
        // 23:30 and must print March 5. With -1 no time is passed at all, which is why that value
        // cannot stand for one second in the future.
        const qint64 now = last.instantMicros() + (secondsAgo == -1 ? 0 : secondsAgo) * 1000000LL;
        QCOMPARE(SyncSectionState::formatSyncTime(secondsAgo == -1 ? std::nullopt : std::optional(last), now), text);
    }

    void switchingOnSignsInAndUploads()
    {
        World w({note(u"n1"_s, u"Groceries"_s, SyncFixture::kNow - SyncFixture::kHour)});
        w.openScreens();
        // Two changes are expected below: toggling goes true when the switch is used and false
        // when the task ends. One would mean a switch left busy, more would mean flicker.
        QSignalSpy toggling(w.section.get(), &SyncSectionState::togglingChanged);
        await(w.section->handleToggleTask(true));

        QCOMPARE(w.browser.opened.size(), 1);
        QVERIFY(w.settings->syncEnabled());
        QCOMPARE(w.settings->syncEmail().value_or(QString()), u"me@example.com"_s);
        QCOMPARE(w.settings->syncStatus(), Status::Success);
        QCOMPARE(w.section->lastSyncText(), u"Just now"_s);
        QVERIFY(!w.section->toggling());
        QCOMPARE(toggling.count(), 2);
        QCOMPARE(w.f.google.files().size(), 1);
        QCOMPARE(w.f.google.files().first().name, kBackupName);
        QCOMPARE(idsIn(w.backupNotes()), QStringList{u"n1"_s});
        QVERIFY2(w.snackBars.isEmpty(), qPrintable(w.snackBars.join(u'|')));
        // Kept for the next start.
        PreferencesStore reread(w.f.preferences.path());
        // A second store on the same path can only read what has reached the file, so pending
        // writes are flushed before it is opened to look for the setting.
        await(w.store().flush());
        QCOMPARE(PreferencesStore(w.f.preferences.path()).getBool(u"sync_enabled"_s), std::optional(true));
    }

    void cancelledSignInLeavesSyncOff()
    {
        World w;
        w.openScreens();
        // Consent is refused in the browser step, so the switch must fall back with one message,
        // no account kept and no Drive request made.
        w.f.google.setDenyConsent(true);
        await(w.section->handleToggleTask(true));
        QVERIFY(!w.settings->syncEnabled());
        QVERIFY(!w.f.service->hasAccount());
        QCOMPARE(w.snackBars, QStringList{u"Sign-in cancelled or failed"_s});
        QCOMPARE(w.requestsTo("GET", u"/drive/"_s), 0);
        QVERIFY(!w.section->toggling());
    }

    void switchingOff_data()
    {
        // Dismissing the question is not a way to cancel: that row ends with sync off and the
        // backup kept, exactly as if the user had chosen to keep it. A failed deletion also leaves
        // sync off, and only the message tells the difference.
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<bool>("deleteFails");
        QTest::addColumn<QString>("snackBar"); // empty: none
        QTest::addColumn<bool>("backupStays");
        QTest::newRow("keep backup") << Answer::KeepBackup << false << QString() << true;
        QTest::newRow("dismissed") << Answer::None << false << QString() << true;
        QTest::newRow("delete backup") << Answer::DeleteBackup << false << u"Google Drive backup deleted"_s << false;
        QTest::newRow("delete fails") << Answer::DeleteBackup << true << u"Could not delete backup — try again later"_s << true;
    }
    void switchingOff()
    {
        QFETCH(Answer, answer);
        QFETCH(bool, deleteFails);
        QFETCH(QString, snackBar);
        QFETCH(bool, backupStays);
        World w;
        w.syncAlreadyOn();
        await(w.settings->setLastSyncTime(w.f.clock.nowLocal()));
        // Puts something on Drive to keep or delete, and the count of files at the end shows which
        // happened. The local store is empty, so the note comes from the backup side alone.
        w.f.google.addFile(kBackupName, payloadBytes({note(u"b1"_s, u"Backed up"_s, SyncFixture::kNow)}));
        w.openScreens();
        // The silent run of the home screen's opening has ended; the switch goes off now.
        QTRY_COMPARE(w.settings->syncStatus(), Status::Success);
        if (deleteFails)
            w.f.google.failNext(FakeGoogle::Operation::Delete, {500});
        // The answer is posted to the event loop rather than given inside the signal, so the
        // request has returned and the task is waiting by the time it comes, as with a real
        // dialog. Capturing locals by reference is fine here because the await below keeps this
        // function's frame alive until the task is over.
        connect(w.section.get(), &SyncSectionState::disableDialogRequested, this,
                [&] { QTimer::singleShot(0, w.section.get(), [&] { w.section->answerDisableDialog(answer); }); });
        await(w.section->handleToggleTask(false));

        QVERIFY(!w.settings->syncEnabled());
        QVERIFY(!w.settings->syncEmail());
        QVERIFY(!w.settings->lastSyncTime());
        QCOMPARE(w.settings->syncStatus(), Status::Idle);
        QVERIFY(!w.f.service->hasAccount());
        // Signing out has to clear the stored credentials as well as the account in memory;
        // otherwise the next start could sign in again from them.
        QVERIFY(!w.f.credentials.records.contains(QString::fromLatin1(SyncService::kCredentialsKey)));
        QCOMPARE(w.snackBars, snackBar.isEmpty() ? QStringList() : QStringList{snackBar});
        QCOMPARE(w.f.google.files().size(), backupStays ? 1 : 0);
    }

    // Two devices on one account, each with its own store and clock, editing and
    // deleting the same note between runs: no version is lost, a note removed for good
    // stays removed, and an edit made after the removal brings it back.
    void twoDevices_data()
    {
        QTest::addColumn<QString>("story");
        QTest::addColumn<QStringList>("titles"); // on both devices and in the backup afterwards, sorted
        QTest::addColumn<QStringList>("snackBarsOnB");
        // The stamp is the edit time of the version that was copied, not the time of the run. A
        // edits one minute after kNow, which is 14:00 in Berlin, so the copy says 14:01 although
        // B's run that makes it comes at 14:04.
        QTest::newRow("both edited between runs")
            << u"edit both"_s << QStringList{u"Draft A (conflict 2024-06-01 14:01)"_s, u"Draft B"_s}
            << QStringList{u"1 note had changes on two devices: both versions kept"_s};
        QTest::newRow("deleted forever on A") << u"delete forever"_s << QStringList{} << QStringList{};
        QTest::newRow("deleted forever on A, then edited on B that had not heard of it")
            << u"delete then edit"_s << QStringList{u"Draft B"_s} << QStringList{};
        // A deletes at 14:02, after B's edit at 14:01, so the deletion wins for the note itself.
        // Its title is still "Draft", since A had not received B's words; those survive as a
        // separate live copy stamped 14:01.
        QTest::newRow("moved to Recently Deleted on A after B's edit")
            << u"edit then soft delete"_s << QStringList{u"Draft (deleted)"_s, u"Draft B (conflict 2024-06-01 14:01)"_s}
            << QStringList{u"1 note had changes on two devices: both versions kept"_s};
    }
    void twoDevices()
    {
        QFETCH(QString, story);
        QFETCH(QStringList, titles);
        QFETCH(QStringList, snackBarsOnB);
        const qint64 minute = 60LL * 1000000;
        // A is declared first and so destroyed last, which B relies on because it uses A's fake
        // Google. The note exists only on A at the start.
        World a({note(u"n1"_s, u"Draft"_s, SyncFixture::kNow - 2 * SyncFixture::kHour)});
        World b;
        b.f.shareGoogleWith(a.f);
        // The app was handed a plain pointer to the service when its World was built, so it is
        // given the fixture's service again after the fixture was pointed at the other Google.
        b.app->setSyncService(b.f.service.get());
        a.syncAlreadyOn();
        b.syncAlreadyOn();
        // A has to finish its opening run before B opens: A's run puts the note on Drive, and B's
        // run then finds it there. Both devices thus share one synced version, from which the
        // later changes can be told apart.
        a.openScreens();
        QTRY_COMPARE(a.settings->syncStatus(), Status::Success);
        b.openScreens(); // B's first run brings the note in
        QTRY_COMPARE(b.settings->syncStatus(), Status::Success);
        QCOMPARE(b.storedNotes().size(), 1);
        b.snackBars.clear();

        // The clock is set before the time is read from it, so the edit carries exactly the given
        // moment. Taking the first stored note is enough because each device still has one note
        // when it is edited.
        auto edit = [](World &w, const QString &title, qint64 at) {
            w.f.clock.setFixed(at);
            Note n = w.storedNotes().first();
            n.title = title;
            n.setLastEdited(w.f.clock.nowLocal());
            await(w.notesService().upsertNote(n));
        };
        auto run = [](World &w, qint64 at) {
            w.f.clock.setFixed(at);
            await(w.section->triggerSyncTask());
            QCOMPARE(w.settings->syncStatus(), Status::Success);
        };
        const qint64 t = SyncFixture::kNow;
        if (story == u"edit both") {
            edit(a, u"Draft A"_s, t + minute);
            edit(b, u"Draft B"_s, t + 2 * minute);
            // A runs first, so its version is what B finds on Drive. B's version is a minute
            // younger (14:02 against 14:01) and stays under the note's id, and A's becomes the
            // copy.
            run(a, t + 3 * minute);
            run(b, t + 4 * minute); // both changed since B's last run: B's later words win, A's are copied
        } else if (story == u"delete forever") {
            a.f.clock.setFixed(t + minute);
            await(a.notesService().softDeleteNote(u"n1"_s));
            await(a.notesService().permanentlyDeleteNote(u"n1"_s));
            run(a, t + 2 * minute);
            run(b, t + 3 * minute);
            run(b, t + 4 * minute); // and it does not come back from B's side
        } else if (story == u"delete then edit") {
            a.f.clock.setFixed(t + minute);
            // Removed for good without passing through Recently Deleted. B's edit two minutes
            // after the removal is newer than it, so the note returns with B's title rather than
            // being dropped.
            await(a.notesService().permanentlyDeleteNote(u"n1"_s));
            run(a, t + 2 * minute);
            edit(b, u"Draft B"_s, t + 3 * minute);
            run(b, t + 4 * minute);
        } else {
            edit(b, u"Draft B"_s, t + minute);
            a.f.clock.setFixed(t + 2 * minute);
            await(a.notesService().softDeleteNote(u"n1"_s));
            run(a, t + 3 * minute);
            run(b, t + 4 * minute); // the later deletion wins; B's words stay as a live copy
        }
        // B's last run may have uploaded a copy or a revived note that A has not seen. Without
        // this extra run on A the two stores would still differ when they are compared below.
        run(a, t + 5 * minute);

        auto titlesOf = [](const QList<Note> &notes) {
            QStringList out;
            for (const Note &n : notes)
                out << n.title + (n.isDeleted() ? u" (deleted)"_s : QString());
            out.sort();
            return out;
        };
        QCOMPARE(titlesOf(a.storedNotes()), titles);
        QCOMPARE(titlesOf(b.storedNotes()), titles);
        QCOMPARE(titlesOf(a.backupNotes()), titles);
        QCOMPARE(b.snackBars, snackBarsOnB);
        QVERIFY2(a.snackBars.isEmpty(), qPrintable(a.snackBars.join(u'|')));

        // What a run replaced or dropped on a device stays in that device's history.
        auto kept = [](World &w) {
            // The history loads asynchronously, so reading versions before it has loaded could
            // give too few. Each entry comes out as reason and title, for example "conflict:Draft
            // A".
            NoteHistory &history = w.app->noteHistory();
            await(history.whenLoaded());
            QStringList out;
            for (const NoteHistory::Version &v : history.versionsOf(u"n1"_s))
                out << NoteHistory::reasonKey(v.reason) + u':' + v.note.title;
            return out;
        };
        if (story == u"edit both") {
            QVERIFY2(kept(b).contains(u"conflict:Draft A"_s), qPrintable(kept(b).join(u'|')));
            // A's own words, replaced by B's later ones (as a conflict or before the sync).
            QVERIFY2(!kept(a).filter(QRegularExpression(u":Draft A$"_s)).isEmpty(), qPrintable(kept(a).join(u'|')));
        } else if (story == u"delete forever") {
            // B did not delete the note itself, the run did it on its behalf, so the last words B
            // had must still be recoverable from its history.
            QVERIFY2(kept(b).contains(u"before-delete:Draft"_s), qPrintable(kept(b).join(u'|')));
        }
    }

    // A newer version of the app on another device added members this one does not
    // know: they reach the local store with the note and folder, and go back up with
    // the next upload, after a local edit too.
    void otherWritersMembersSurviveRuns()
    {
        // Three hours before kNow is 09:00 UTC, older than the backup's 10:00 UTC version, so the
        // run takes the backup's note along with the member this app does not know.
        World w({note(u"n1"_s, u"Old"_s, SyncFixture::kNow - 3 * SyncFixture::kHour)});
        w.syncAlreadyOn();
        const QString backup = u"{\"version\":1,\"lastModified\":\"2024-06-01T10:00:00.000Z\",\"device\":\"phone\","
                               "\"notes\":[{\"id\":\"n1\",\"title\":\"New\",\"body\":\"b\",\"lastEdited\":\"2024-06-01T10:00:00.000Z\","
                               "\"colorIndex\":0,\"reminder\":{\"at\":\"2024-06-02T08:00:00Z\"}}],"
                               "\"folders\":[{\"id\":\"f\",\"name\":\"F\",\"colorIndex\":0,\"icon\":\"star\"}]}"_s;
        w.f.google.addFile(kBackupName, backup.toUtf8());
        w.openScreens();
        QTRY_COMPARE(w.settings->syncStatus(), Status::Success);
        Note stored = w.storedNotes().first();
        QCOMPARE(stored.title, u"New"_s);
        // Unknown members are kept as raw JSON text with their leading comma, ready to be appended
        // after the known ones. That is why the checks on the upload below expect them directly
        // before the closing brace of their note, folder and payload.
        QCOMPARE(stored.otherMembers, u",\"reminder\":{\"at\":\"2024-06-02T08:00:00Z\"}"_s);
        QCOMPARE(await(FoldersService(w.store(), w.f.clock).loadFolders()).first().otherMembers, u",\"icon\":\"star\""_s);

        stored.title = u"Edited here"_s;
        // The edit is made at a later time than the backup's version, so the local note wins the
        // next merge; what is tested is that its unknown member goes up with it.
        w.f.clock.setFixed(SyncFixture::kNow + 60LL * 1000000);
        stored.setLastEdited(w.f.clock.nowLocal());
        await(w.notesService().upsertNote(stored));
        await(w.section->triggerSyncTask());
        const QString uploaded = QString::fromUtf8(w.f.google.files().first().content);
        QVERIFY2(uploaded.contains(u"\"title\":\"Edited here\""_s), qPrintable(uploaded));
        QVERIFY2(uploaded.contains(u"\"reminder\":{\"at\":\"2024-06-02T08:00:00Z\"}}"_s), qPrintable(uploaded));
        QVERIFY2(uploaded.contains(u"\"icon\":\"star\"}"_s), qPrintable(uploaded));
        QVERIFY2(uploaded.contains(u",\"device\":\"phone\"}"_s), qPrintable(uploaded));
        QVERIFY2(uploaded.startsWith(u"{\"version\":1,"_s), qPrintable(uploaded));
    }

    // Status, time and message of a run that fails, for each trigger.
    void failedRuns_data()
    {
        QTest::addColumn<QString>("trigger");
        QTest::addColumn<bool>("snackBar");
        QTest::newRow("sync now") << u"now"_s << true;
        QTest::newRow("home screen opening") << u"open"_s << false;
        QTest::newRow("window minimised") << u"hidden"_s << false;
    }
    void failedRuns()
    {
        QFETCH(QString, trigger);
        QFETCH(bool, snackBar);
        World w;
        w.syncAlreadyOn();
        // One fault for one run: the opening takes this one. For the other triggers a second is
        // queued below, since the opening fails first and the triggered run must meet a fault of
        // its own.
        w.f.google.failNext(FakeGoogle::Operation::List, {503});
        if (trigger == u"open") {
            w.openScreens();
            QTRY_COMPARE(w.settings->syncStatus(), Status::Error);
        } else {
            w.f.google.failNext(FakeGoogle::Operation::List, {503});
            w.openScreens();
            QTRY_COMPARE(w.settings->syncStatus(), Status::Error); // the opening's own run
            w.snackBars.clear();
            // Moved on two minutes so that "Just now" at the end can only describe the triggered
            // run. A time left from the opening's failure would read "2m ago".
            w.f.clock.setFixed(SyncFixture::kNow + 120LL * 1000000);
            if (trigger == u"now") {
                await(w.section->triggerSyncTask());
            } else {
                // The status is already Error from the opening, so waiting for that value would
                // pass before the run had begun. Counting the two changes proves that a run
                // started and ended.
                QSignalSpy status(w.settings.get(), &SettingsController::syncStatusChanged);
                w.app->reportWindowMinimized();
                QTRY_COMPARE(status.count(), 2); // syncing, then error
            }
        }
        QCOMPARE(w.settings->syncStatus(), Status::Error);
        // Only a run that succeeded counts as seen by both sides.
        QVERIFY(!w.store().contains(SyncCoordinator::kLastRunKey));
        const QString message = w.settings->syncError().value_or(QString());
        QCOMPARE(message, u"Google Drive is busy right now. Try again later"_s);
        QCOMPARE(w.section->lastSyncText(), u"Just now"_s);
        QCOMPARE(w.snackBars, snackBar ? QStringList{u"Sync failed: "_s + message} : QStringList());
    }

    // What the user reads about a failed run: what happened, in plain words; the
    // detail goes to the log.
    void failureTexts_data()
    {
        // Each row names a fault, the exact words the user gets and a piece of the technical
        // detail that must be in the log. A 403 is read by its reason: a full storage has its own
        // text, while one without a reason is treated as Drive being busy.
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("logged");
        const QString offline = u"No connection to Google Drive. Check that this computer is online"_s;
        const QString signedOut = u"Signed out of Google, or access to Google Drive was removed. "
                                  u"Turn the backup off and on to sign in again"_s;
        QTest::newRow("connection refused") << u"refused"_s << offline << u"Connection refused"_s;
        QTest::newRow("connection reset") << u"reset"_s << offline << u"files list failed"_s;
        QTest::newRow("401") << u"401"_s << signedOut << u"HTTP 401"_s;
        QTest::newRow("refresh token revoked") << u"invalid_grant"_s << signedOut << u"invalid_grant"_s;
        QTest::newRow("storage full") << u"quota"_s << u"Your Google storage is full, so the backup could not be saved"_s
                                      << u"storage quota"_s;
        QTest::newRow("rate limited") << u"403"_s << u"Google Drive is busy right now. Try again later"_s
                                      << u"HTTP 403"_s;
        QTest::newRow("run time limit")
            << u"slow"_s << u"Google Drive answered too slowly, so the sync was stopped. Try again later"_s
            << u"took longer than"_s;
        QTest::newRow("backup too large to read")
            << u"oversize"_s
            << u"The backup on Google Drive is larger than 256 MB, more than Nuvra Notes reads; it was left unchanged"_s
            << u"larger than 256 MB"_s;
    }
    void failureTexts()
    {
        QFETCH(QString, failure);
        QFETCH(QString, text);
        QFETCH(QString, logged);
        World w;
        // Declared after the World so it can be taken away in the middle of the test; the refused
        // row is the one that uses it.
        auto dead = std::make_unique<FakeGoogle>();
        if (failure == u"refused") {
            // Signed in against a Google that then goes away: its port refuses.
            w.f.drive = dead.get();
            // The service is rebuilt from the configuration made after the switch to the other
            // Google. The assignment destroys the old service, so the app must receive the new
            // pointer before anything runs.
            w.f.service = std::make_unique<SyncService>(w.store(), w.f.credentials, w.f.config(), w.f.clock);
            w.app->setSyncService(w.f.service.get());
        }
        w.syncAlreadyOn();
        w.openScreens();
        // A successful run has to come first. It leaves a backup file on Drive, without which the
        // quota row's update and the oversize row's download would not be requested, and their
        // faults would never be met.
        QTRY_COMPARE(w.settings->syncStatus(), Status::Success);
        QTRY_VERIFY(!w.runs()->isRunning());
        using Op = FakeGoogle::Operation;
        if (failure == u"refused") {
            dead.reset();
        } else if (failure == u"reset") {
            w.f.google.failNext(Op::List, {.resetConnection = true});
        } else if (failure == u"401") {
            w.f.google.failNext(Op::List, {.status = 401});
        } else if (failure == u"invalid_grant") {
            // Two hours later the access token has run out, so the run asks for a new one before
            // it lists anything, and that is the request the fault waits on.
            w.f.clock.setFixed(SyncFixture::kNow + 2 * SyncFixture::kHour); // the token must be renewed
            w.f.google.failNext(Op::Token, {.status = 400});
        } else if (failure == u"quota") {
            w.f.google.failNext(Op::Update, {.status = 403, .reason = u"storageQuotaExceeded"_s});
        } else if (failure == u"403") {
            w.f.google.failNext(Op::List, {.status = 403});
        } else if (failure == u"slow") {
            // Data keeps arriving every 50 ms, so the connection never looks idle; the limit on
            // the whole run, 300 ms here, is what has to end it.
            w.f.service->setRunTimeLimit(std::chrono::milliseconds(300));
            w.f.google.failNext(Op::List, {.trickleIntervalMs = 50});
        } else if (failure == u"oversize") {
            w.f.google.failNext(Op::Download, {.streamBytes = 2 * BackupLimits::kMaxBytes});
        }
        w.snackBars.clear();
        // The opening run's messages and log lines are dropped, because below exactly one snack
        // bar and one error line are expected from the run under test.
        w.f.log.clear();
        await(w.section->triggerSyncTask());

        QCOMPARE(w.settings->syncStatus(), Status::Error);
        QCOMPARE(w.settings->syncError().value_or(QString()), text);
        QCOMPARE(w.snackBars, QStringList{u"Sync failed: "_s + text});
        const QStringList detail = w.f.linesStartingWith(u"SyncService.syncNow error: "_s);
        QCOMPARE(detail.size(), 1);
        QVERIFY2(detail.first().contains(logged, Qt::CaseInsensitive), qPrintable(detail.first()));
    }

    // "Last sync" ages while the section is on screen, and is fresh when shown again.
    void lastSyncFollowsTheClockWhileShown()
    {
        World w;
        w.openWithBackupOn();
        QCOMPARE(w.section->lastSyncText(), u"Just now"_s);
        // Moving the fixture's clock does not wake a real timer. With the cap at 20 ms the section
        // looks at the clock again almost at once instead of after the time it would normally
        // wait, and the jump is noticed.
        w.section->setProperty("refreshCapMs", 20);
        w.section->setProperty("shown", true);
        QSignalSpy changed(w.section.get(), &SyncSectionState::lastSyncTextChanged);
        // 73 seconds is one full minute with the rest cut off, so the text goes from "Just now" to
        // "1m ago".
        w.f.clock.setFixed(SyncFixture::kNow + 73LL * 1000000);
        QVERIFY(changed.wait());
        QCOMPARE(w.section->lastSyncText(), u"1m ago"_s);

        w.section->setProperty("shown", false);
        w.f.clock.setFixed(SyncFixture::kNow + 3 * SyncFixture::kHour);
        changed.clear();
        w.section->setProperty("shown", true);
        // No waiting here: the text must be brought up to date within the change of shown itself,
        // so that the section does not appear with the old age first.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(w.section->lastSyncText(), u"3h ago"_s);
    }

    // The home screen closes while its run still reads the stores: Drive is not asked.
    void runWhoseScreenClosedDuringTheReadsStops()
    {
        World w;
        w.openWithBackupOn();
        // Stored again as text, so the next read decodes it off the UI thread and waits.
        QList<Note> many;
        // Enough notes that decoding them takes a while, which gives the test time to close the
        // screen before the run has finished reading.
        for (int i = 0; i < 2000; ++i)
            many << note(u"n%1"_s.arg(i), u"Note %1"_s.arg(i), SyncFixture::kNow - SyncFixture::kHour);
        await(w.notesService().replaceAllNotes(many));
        const QString text = w.store().getString(NotesService::kKey).value_or(QString());
        await(w.store().setString(NotesService::kKey, text));
        w.f.google.clearRequests();

        // The task is started but not awaited, and the status confirms that it is under way before
        // the screens go. It is awaited afterwards to show that a run ends properly even when the
        // screen that started it no longer exists.
        auto running = w.home->performSyncTask(false);
        QCOMPARE(w.settings->syncStatus(), Status::Syncing);
        w.section.reset();
        w.home.reset();
        await(std::move(running));
        QCOMPARE(w.requestsTo("GET", u"/drive/v3/files"_s), 0);
    }

    void runOnUnreadableStoresIsAnErrorWithoutSnackBar()
    {
        World w;
        w.syncAlreadyOn();
        w.openScreens();
        QTRY_COMPARE(w.settings->syncStatus(), Status::Success);
        const auto lastSync = w.settings->lastSyncTime();
        // Cut-off JSON, which cannot be decoded as a list of notes. A run must stop there:
        // treating it as an empty store would make it look as if all notes were gone.
        await(w.store().setString(NotesService::kKey, u"[{\"id\":"_s));
        w.f.clock.setFixed(SyncFixture::kNow + 3600LL * 1000000);
        await(w.home->performSyncTask(false));
        QCOMPARE(w.settings->syncStatus(), Status::Error);
        QVERIFY(w.settings->syncError().has_value());
        QVERIFY(w.snackBars.isEmpty());
        // The clock has moved an hour, so a changed time would show. Here the last sync time
        // stays, unlike a run that Drive turns away, after which failedRuns expects "Just now".
        QCOMPARE(w.settings->lastSyncTime()->instantMicros(), lastSync->instantMicros());
    }

    void downloadedRunShowsBackupNotesAtOnce()
    {
        World w({note(u"n1"_s, u"Mine"_s, SyncFixture::kNow - SyncFixture::kHour)});
        Folder folder{u"f1"_s, u"Work"_s, 2, false};
        w.f.google.addFile(kBackupName, payloadBytes({note(u"r1"_s, u"From the backup"_s, SyncFixture::kNow - 2 * SyncFixture::kHour)}, {folder}));
        w.syncAlreadyOn();
        w.openScreens();
        QTRY_COMPARE(w.settings->syncStatus(), Status::Success);
        // The list is polled because the screen may take in the new notes slightly after the
        // status changes. The count is the local note plus the one from the backup.
        QTRY_COMPARE(w.home->noteCount(), 2);
        QCOMPARE(idsIn(w.storedNotes()), (QStringList{u"n1"_s, u"r1"_s}));
        QCOMPARE(std::as_const(*w.home).folders().size(), 1);
        QCOMPARE(w.home->folderName(u"f1"_s), u"Work"_s);
        QCOMPARE(idsIn(w.backupNotes()), (QStringList{u"n1"_s, u"r1"_s}));
    }

    // An edit saved while the run waits for its download keeps its newer version, and a
    // note made meanwhile stays: the download is merged with the stores as they are then.
    void editSavedDuringRunIsKept()
    {
        // Three versions an hour apart: 0 in the backup at t0, 1 in the store when the run starts,
        // 2 saved during it. All lie before kNow, so none counts as coming from the future.
        const qint64 t0 = SyncFixture::kNow - 3 * SyncFixture::kHour;
        World w({note(u"n1"_s, u"Version 1"_s, t0 + SyncFixture::kHour)});
        w.f.google.addFile(kBackupName, payloadBytes({note(u"n1"_s, u"Version 0"_s, t0), note(u"r1"_s, u"Backup only"_s, t0)}));
        // The screens open while sync is still off, so no opening run uses up the download that is
        // held below.
        w.openScreens();
        w.syncAlreadyOn();
        QSignalSpy held(&w.f.google, &FakeGoogle::requestHeld);
        w.f.google.holdNext(FakeGoogle::Operation::Download);
        auto run = w.home->performSyncTask(false);
        QVERIFY(held.wait(5000));

        // The editor's auto-save, and a new note, while the download is held back.
        await(w.notesService().upsertNote(note(u"n1"_s, u"Version 2"_s, t0 + 2 * SyncFixture::kHour)));
        await(w.notesService().upsertNote(note(u"m1"_s, u"Written meanwhile"_s, t0 + 2 * SyncFixture::kHour)));
        w.f.google.releaseHeld();
        // The merge happens only after the release. Had the run kept the notes it read at its
        // start, version 1 would overwrite version 2 and the new note would be dropped.
        await(std::move(run));

        QCOMPARE(w.settings->syncStatus(), Status::Success);
        const QList<Note> stored = w.storedNotes();
        QCOMPARE(idsIn(stored), (QStringList{u"m1"_s, u"n1"_s, u"r1"_s}));
        for (const Note &n : stored)
            if (n.id == u"n1")
                QCOMPARE(n.title, u"Version 2"_s);
        QCOMPARE(w.home->noteCount(), 3);
        // Nothing lost on the way back out either: the next run carries both.
        await(w.home->performSyncTask(false));
        QCOMPARE(idsIn(w.backupNotes()), (QStringList{u"m1"_s, u"n1"_s, u"r1"_s}));
    }

    // A download held back while the note is open in the editor, then let through: the
    // editor shows the backup's newer version, or, with words typed meanwhile, keeps them
    // and keeps the backup's version as a note of its own, which the next run backs up.
    void openEditorFollowsADownload_data()
    {
        QTest::addColumn<bool>("typed");
        QTest::newRow("nothing typed") << false;
        QTest::newRow("words typed meanwhile") << true;
    }
    void openEditorFollowsADownload()
    {
        QFETCH(bool, typed);
        const qint64 t0 = SyncFixture::kNow - 3 * SyncFixture::kHour;
        World w({note(u"n1"_s, u"Mine"_s, t0)});
        Note remote = note(u"n1"_s, u"From the other device"_s, t0 + SyncFixture::kHour);
        remote.body = u"written there"_s;
        w.f.google.addFile(kBackupName, payloadBytes({remote}));
        w.openScreens();
        w.syncAlreadyOn();

        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nTextEdit { textFormat: TextEdit.RichText }", QUrl());
        // The text document belongs to this item, and both item and engine are declared before the
        // editor, so the editor is destroyed while its document still exists.
        std::unique_ptr<QObject> textEdit(component.create());
        NoteEditorState editor;
        editor.setProperty("app", QVariant::fromValue(w.app.get()));
        editor.setNote(QVariant::fromValue(w.storedNotes().first()));
        editor.setTextDocument(textEdit->property("textDocument").value<QQuickTextDocument *>());
        editor.componentComplete();
        QStringList snacks;
        connect(&editor, &NoteEditorState::snackBarRequested, this, [&](const QString &text) { snacks << text; });

        QSignalSpy held(&w.f.google, &FakeGoogle::requestHeld);
        w.f.google.holdNext(FakeGoogle::Operation::Download);
        auto run = w.home->performSyncTask(false);
        QVERIFY(held.wait(5000));
        if (typed) {
            // Typing straight into the document makes the editor dirty as keystrokes would, after
            // the run has begun but before the backup's version arrives.
            QTextCursor cursor(editor.document());
            cursor.movePosition(QTextCursor::End);
            cursor.insertText(u" and mine"_s);
        }
        w.f.google.releaseHeld();
        await(std::move(run));
        QCOMPARE(w.settings->syncStatus(), Status::Success);

        if (!typed) {
            // With nothing typed there is nothing to protect: the editor takes over the newer
            // version, stays clean, and no copy or message is produced.
            QTRY_COMPARE(editor.title(), u"From the other device"_s);
            QCOMPARE(NoteDocument::plainText(editor.document()), u"written there\n"_s);
            QVERIFY(!editor.isDirty());
            const QList<Note> stored = w.storedNotes();
            QCOMPARE(stored.size(), 1);
            QCOMPARE(stored.first().title, u"From the other device"_s);
            QCOMPARE(snacks, QStringList{});
            return;
        }
        QCOMPARE(editor.title(), u"Mine"_s);
        QVERIFY(editor.isDirty());
        // The conflict is settled on saving, not when the download arrives. The save finds that
        // the stored note changed under the editor, keeps that version as a copy and then writes
        // the typed words under the original id.
        QVERIFY(await(editor.performSave()));
        QCOMPARE(snacks, QStringList{u"This note was changed on another device: that version was kept as a copy"_s});
        QList<Note> stored = w.storedNotes();
        QCOMPARE(stored.size(), 2);
        std::sort(stored.begin(), stored.end(), [](const Note &a, const Note &b) { return a.title < b.title; });
        QVERIFY2(stored[0].title.startsWith(u"From the other device (conflict "_s), qPrintable(stored[0].title));
        QCOMPARE(stored[0].body, u"written there"_s);
        // The copy needs an id of its own, or one of the two versions would replace the other in
        // the store and in the next merge. The note open in the editor keeps n1.
        QVERIFY(stored[0].id != u"n1"_s);
        QCOMPARE(stored[1].id, u"n1"_s);
        QCOMPARE(stored[1].title, u"Mine"_s);
        QVERIFY(NoteDocument::plainText(NoteDocument::parse(stored[1].body)).startsWith(u"body of n1 and mine"_s));
        await(w.home->performSyncTask(false));
        QCOMPARE(idsIn(w.backupNotes()), idsIn(stored));
    }

    // Runs from different triggers take turns; one more asked while one waits joins it.
    void overlappingRunsTakeTurnsAndLoseNothing()
    {
        const qint64 t0 = SyncFixture::kNow - 3 * SyncFixture::kHour;
        World w({note(u"n1"_s, u"Local"_s, t0)});
        w.f.google.addFile(kBackupName, payloadBytes({note(u"r1"_s, u"Backup only"_s, t0)}));
        w.openScreens();
        w.syncAlreadyOn();
        w.f.google.clearRequests();
        QSignalSpy held(&w.f.google, &FakeGoogle::requestHeld);
        w.f.google.holdNext(FakeGoogle::Operation::Download);
        auto first = w.section->triggerSyncTask();
        QVERIFY(held.wait(5000));
        QVERIFY(w.section->syncing());
        // The first run is held, so this request has to wait its turn. The one on the next line
        // finds a run already waiting and joins it, which makes two runs for three requests.
        w.app->reportWindowMinimized();
        auto third = w.home->performSyncTask(true);
        await(w.notesService().upsertNote(note(u"m1"_s, u"Written meanwhile"_s, t0 + SyncFixture::kHour)));
        QCOMPARE(w.requestsTo("GET", u"/drive/v3/files"_s), 2); // the first run's list and download only
        w.f.google.releaseHeld();
        await(std::move(first));
        await(std::move(third));
        // Minimising the window gives no task to await, so the end of its run is seen through the
        // coordinator.
        QTRY_VERIFY(!w.home->findChild<SyncCoordinator *>()->isRunning());

        const QStringList all{u"m1"_s, u"n1"_s, u"r1"_s};
        QCOMPARE(idsIn(w.storedNotes()), all);
        QCOMPARE(w.f.google.files().size(), 1);
        QCOMPARE(idsIn(w.backupNotes()), all);
        // Two runs, one after the other: the second listed after the first uploaded.
        QStringList order;
        for (const auto &r : w.f.google.requests())
            order << QString::fromLatin1(r.method) + (r.path.startsWith(u"/upload"_s) ? u" upload"_s : u" files"_s);
        // Each run lists, downloads and uploads, so six requests are two complete runs, and nine
        // would mean that the third request was not merged. The uploads are PATCH because they
        // update the existing file instead of creating another.
        QCOMPARE(order, (QStringList{u"GET files"_s, u"GET files"_s, u"PATCH upload"_s,
                                     u"GET files"_s, u"GET files"_s, u"PATCH upload"_s}));
        QVERIFY(!w.section->syncing());
    }

    // Runs that follow changes, with a short wait: one per burst, none for the run's
    // own download, one more for what changed during a run, none with backup off.
    void runsSoonAfterChanges_data()
    {
        // The runs column counts those after the opening's. With backup off the change stays
        // local, so the expected backup is still what the opening left there.
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<int>("runs");
        QTest::addColumn<QStringList>("backedUp");
        QTest::newRow("one change") << u"one"_s << 1 << QStringList{u"m1"_s, u"n1"_s};
        QTest::newRow("a burst of changes") << u"burst"_s << 1 << QStringList{u"m1"_s, u"m2"_s, u"m3"_s, u"n1"_s};
        QTest::newRow("a change during the run") << u"during"_s << 2 << QStringList{u"m1"_s, u"m2"_s, u"n1"_s};
        QTest::newRow("the run brings notes in") << u"download"_s << 1 << QStringList{u"m1"_s, u"n1"_s, u"r1"_s};
        QTest::newRow("backup off") << u"off"_s << 0 << QStringList{u"n1"_s};
    }
    void runsSoonAfterChanges()
    {
        QFETCH(QString, scenario);
        QFETCH(int, runs);
        QFETCH(QStringList, backedUp);
        World w({note(u"n1"_s, u"Local"_s, SyncFixture::kNow - SyncFixture::kHour)});
        w.openWithBackupOn();
        SyncScheduler *soon = w.soon();
        QVERIFY(soon);
        QCOMPARE(soon->delay(), SyncScheduler::kDefaultDelay);
        // The default is checked first and then shortened, so the test does not sit out the real
        // wait. The same 50 ms is the time within which a burst must be gathered into one run.
        soon->setDelay(std::chrono::milliseconds(50));
        QVERIFY(!soon->isWaiting());
        QSignalSpy ended(w.runs(), &SyncCoordinator::runEnded);
        QSignalSpy held(&w.f.google, &FakeGoogle::requestHeld);

        if (scenario == u"off")
            await(w.settings->setSyncEnabled(false));
        if (scenario == u"during")
            w.f.google.holdNext(FakeGoogle::Operation::Download);
        if (scenario == u"download") // another computer's backup, as a resent create leaves it
            w.f.google.addFile(kBackupName, payloadBytes({note(u"r1"_s, u"From elsewhere"_s, SyncFixture::kNow - SyncFixture::kHour)}));
        w.save(u"m1"_s);
        QCOMPARE(soon->isWaiting(), scenario != u"off");
        if (scenario == u"burst") {
            w.save(u"m2"_s);
            // A folder change goes through the same wait as notes do and must not cause a run of
            // its own.
            await(FoldersService(w.store(), w.f.clock).upsertFolder(Folder{u"f1"_s, u"Work"_s, 1, false}));
            w.save(u"m3"_s);
        }
        if (scenario == u"during") {
            QVERIFY(held.wait(5000));
            QVERIFY(!soon->isWaiting()); // never while a run is under way
            // The change is remembered but starts no wait while the run is held. A new wait
            // follows once the run has ended, which gives the second run in this row.
            w.save(u"m2"_s);
            QVERIFY(!soon->isWaiting());
            w.f.google.releaseHeld();
        }

        QTRY_COMPARE(ended.count(), runs);
        // Nothing more to come: no wait, no run.
        QVERIFY(!soon->isWaiting());
        QVERIFY(!w.runs()->isRunning());
        QCOMPARE(idsIn(w.backupNotes()), backedUp);
        if (scenario == u"download")
            QCOMPARE(idsIn(w.storedNotes()), backedUp);
        // After a successful run nothing is left over, including the notes it brought in itself.
        // With backup off the saved note still counts as not backed up.
        QCOMPARE(soon->hasUnsyncedChanges(), scenario == u"off");
        QVERIFY2(w.snackBars.isEmpty(), qPrintable(w.snackBars.join(u'|')));
    }

    // A failed run shows nothing and leaves the change as not backed up.
    void failedRunAfterChangeIsSilent()
    {
        World w;
        w.openWithBackupOn();
        w.soon()->setDelay(std::chrono::milliseconds(50));
        QSignalSpy ended(w.runs(), &SyncCoordinator::runEnded);
        w.f.google.failNext(FakeGoogle::Operation::List, {503});
        w.save(u"m1"_s);
        QVERIFY(ended.wait(5000));
        QCOMPARE(w.settings->syncStatus(), Status::Error);
        QVERIFY(w.soon()->hasUnsyncedChanges());
        // A failure does not start another wait, so an offline computer is not kept trying over
        // and over. The change stays marked, and a later run can still carry it.
        QVERIFY(!w.soon()->isWaiting());
        QVERIFY(w.snackBars.isEmpty());
    }

    // The app ends: what is not backed up goes out first, and only then.
    void quitBacksUpWhatChanged_data()
    {
        // The backedUp column is the return value, which answers whether everything is in the
        // backup. It is true when nothing had changed, and false with backup off even though
        // nothing failed.
        QTest::addColumn<bool>("change");
        QTest::addColumn<bool>("backupOn");
        QTest::addColumn<bool>("backedUp");
        QTest::addColumn<QStringList>("inBackup");
        QTest::newRow("a change waits") << true << true << true << QStringList{u"m1"_s, u"n1"_s};
        QTest::newRow("nothing changed") << false << true << true << QStringList{u"n1"_s};
        QTest::newRow("backup off") << true << false << false << QStringList{u"n1"_s};
    }
    void quitBacksUpWhatChanged()
    {
        QFETCH(bool, change);
        QFETCH(bool, backupOn);
        QFETCH(bool, backedUp);
        QFETCH(QStringList, inBackup);
        World w({note(u"n1"_s, u"Local"_s, SyncFixture::kNow - SyncFixture::kHour)});
        w.openWithBackupOn();
        if (!backupOn)
            await(w.settings->setSyncEnabled(false));
        if (change)
            w.save(u"m1"_s); // the editor's save as the window closes
        // The scheduler keeps its default delay here, so the change is still waiting when the app
        // ends, and backUpBeforeQuit() has to start the run itself.
        QCOMPARE(w.soon()->isWaiting(), change && backupOn); // the minute is not over
        w.f.google.clearRequests();

        QCOMPARE(w.app->backUpBeforeQuit(std::chrono::seconds(5)), backedUp);
        // Requests go out only when there is a change and backup is on. The unchanged row thus
        // reports success without contacting Google at all.
        QCOMPARE(w.f.google.requests().isEmpty(), !(change && backupOn));
        QCOMPARE(idsIn(w.backupNotes()), inBackup);
        QVERIFY(!w.soon()->isWaiting());
        QVERIFY(!w.runs()->isRunning());
        // Nothing more starts once the app ends.
        if (backupOn) {
            // A save may still come in after the last backup. It must not set off a wait whose run
            // would fall into the shutdown.
            w.save(u"m2"_s);
            QVERIFY(!w.soon()->isWaiting());
        }
    }

    // Offline or slow: the end does not wait past its limit, and the run it gave up
    // changes nothing here, not even once it stops.
    void quitWhileOfflineEndsInTime_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("connection refused") << u"reset"_s;
        QTest::newRow("list never answered") << u"list"_s;
        QTest::newRow("upload never answered") << u"upload"_s;
    }
    void quitWhileOfflineEndsInTime()
    {
        QFETCH(QString, fault);
        World w({note(u"n1"_s, u"Local"_s, SyncFixture::kNow - SyncFixture::kHour)});
        w.openWithBackupOn();
        // Another computer's notes are there to download: none may arrive here.
        w.f.google.addFile(kBackupName, payloadBytes({note(u"r1"_s, u"From elsewhere"_s, SyncFixture::kNow - SyncFixture::kHour)}));
        if (fault == u"reset") {
            FakeGoogle::Fault reset;
            reset.resetConnection = true;
            w.f.google.failNext(FakeGoogle::Operation::List, reset);
        } else {
            // The held request is not released in this test, so only the time limit can end the
            // run. In the upload row the other computer's notes have already been downloaded by
            // then, yet must not be in the local store afterwards.
            w.f.google.holdNext(fault == u"list" ? FakeGoogle::Operation::List : FakeGoogle::Operation::Update);
        }
        w.save(u"m1"_s);

        const auto limit = std::chrono::milliseconds(1000);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!w.app->backUpBeforeQuit(limit));
        const qint64 took = clock.elapsed();
        // Four times the limit leaves room for a slow machine while still catching an end that
        // waits for the network.
        QVERIFY2(took < 4 * limit.count(), qPrintable(QString::number(took)));

        QTRY_VERIFY(!w.runs()->isRunning());
        QCOMPARE(w.settings->syncStatus(), Status::Error);
        QCOMPARE(idsIn(w.storedNotes()), (QStringList{u"m1"_s, u"n1"_s}));
        QVERIFY(w.soon()->hasUnsyncedChanges());
        const QList<FakeGoogle::File> files = w.f.google.files();
        // The first file is the one written by the opening run. It still holds n1 alone, so the
        // abandoned run did not change the backup either, and the saved note remains marked as
        // unsynced.
        QCOMPARE(idsIn(SyncPayload::fromJsonText(QString::fromUtf8(files.first().content)).notes), QStringList{u"n1"_s});
    }
};

// A GUI application is needed, not just an event loop, because openEditorFollowsADownload creates
// a real TextEdit and edits its document.
QTEST_MAIN(TestSyncSettings)
#include "tst_sync_settings.moc"
