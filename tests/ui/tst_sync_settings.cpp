#include "fakes/fake_browser.h"
#include "fakes/sync_fixture.h"

#include "controllers/settings_controller.h"
#include "services/data_change_tracker.h"
#include "services/folders_service.h"
#include "services/notes_service.h"
#include "services/settings_service.h"
#include "document/note_document.h"
#include "state/home_screen_state.h"
#include "state/note_editor_state.h"
#include "state/sync_section_state.h"
#include "state/vello_notes_app.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickTextDocument>
#include <QSignalSpy>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QtTest>

using namespace Qt::StringLiterals;
using Status = SettingsController::SyncStatus;
using Answer = SyncSectionState::DisableAnswer;

namespace {

const QString kBackupName = u"nuvra_notes_backup.json"_s;

Note note(const QString &id, const QString &title, qint64 editedAt)
{
    Note n;
    n.id = id;
    n.title = title;
    n.body = u"body of "_s + id;
    n.lastEdited = DateTime::fromInstant(editedAt, false);
    return n;
}

QByteArray payloadBytes(const QList<Note> &notes, const QList<Folder> &folders = {})
{
    return SyncPayload{notes, folders, DateTime::fromInstant(SyncFixture::kNow - SyncFixture::kHour, true)}.toJson().toUtf8();
}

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
        SyncFixture f;
        Browser browser;
        std::unique_ptr<SettingsController> settings;
        std::unique_ptr<VelloNotesApp> app;
        std::unique_ptr<HomeScreenState> home;
        std::unique_ptr<SyncSectionState> section;
        QStringList snackBars;

        explicit World(const QList<Note> &notes = {})
        {
            f.service->setBrowserOpener([this](const QUrl &url) { browser.open(url); });
            f.service->setConsentTimeLimit(std::chrono::seconds(3));
            f.google.setIdToken(std::nullopt);
            f.google.setAboutEmail(u"me@example.com"_s);
            if (!notes.isEmpty())
                await(notesService().replaceAllNotes(notes));
            settings = std::make_unique<SettingsController>(SettingsService(store()));
            await(settings->loadSettings());
            app = std::make_unique<VelloNotesApp>(settings.get(), StartupFlags{}, QString(), &store(), f.clock);
            app->setSyncService(f.service.get());
        }
        ~World()
        {
            section.reset();
            home.reset();
        }
        PreferencesStore &store() { return *f.preferences.store; }
        NotesService notesService() { return NotesService(store(), f.clock); }
        QList<Note> storedNotes() { return await(notesService().loadAllNotes()); }

        // The home screen after its first load, and the settings section it opened.
        void openScreens()
        {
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
            f.signInSilently();
            await(settings->setSyncEnabled(true));
            await(settings->setSyncEmail(u"me@example.com"_s));
        }
        QList<Note> backupNotes()
        {
            const auto files = f.google.files();
            return files.isEmpty() ? QList<Note>() : SyncPayload::fromJsonText(QString::fromUtf8(files.first().content)).notes;
        }
        int requestsTo(const QByteArray &method, const QString &pathStart)
        {
            int count = 0;
            for (const auto &r : f.google.requests())
                count += r.method == method && r.path.startsWith(pathStart);
            return count;
        }
    };

private slots:
    void formatSyncTime_data()
    {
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
        const qint64 now = last.instantMicros() + (secondsAgo == -1 ? 0 : secondsAgo) * 1000000LL;
        QCOMPARE(SyncSectionState::formatSyncTime(secondsAgo == -1 ? std::nullopt : std::optional(last), now), text);
    }

    void switchingOnSignsInAndUploads()
    {
        World w({note(u"n1"_s, u"Groceries"_s, SyncFixture::kNow - SyncFixture::kHour)});
        w.openScreens();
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
        await(w.store().flush());
        QCOMPARE(PreferencesStore(w.f.preferences.path()).getBool(u"sync_enabled"_s), std::optional(true));
    }

    void cancelledSignInLeavesSyncOff()
    {
        World w;
        w.openScreens();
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
        w.f.google.addFile(kBackupName, payloadBytes({note(u"b1"_s, u"Backed up"_s, SyncFixture::kNow)}));
        w.openScreens();
        // The silent run of the home screen's opening has ended; the switch goes off now.
        QTRY_COMPARE(w.settings->syncStatus(), Status::Success);
        if (deleteFails)
            w.f.google.failNext(FakeGoogle::Operation::Delete, {500});
        connect(w.section.get(), &SyncSectionState::disableDialogRequested, this,
                [&] { QTimer::singleShot(0, w.section.get(), [&] { w.section->answerDisableDialog(answer); }); });
        await(w.section->handleToggleTask(false));

        QVERIFY(!w.settings->syncEnabled());
        QVERIFY(!w.settings->syncEmail());
        QVERIFY(!w.settings->lastSyncTime());
        QCOMPARE(w.settings->syncStatus(), Status::Idle);
        QVERIFY(!w.f.service->hasAccount());
        QVERIFY(!w.f.credentials.records.contains(QString::fromLatin1(SyncService::kCredentialsKey)));
        QCOMPARE(w.snackBars, snackBar.isEmpty() ? QStringList() : QStringList{snackBar});
        QCOMPARE(w.f.google.files().size(), backupStays ? 1 : 0);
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
        w.f.google.failNext(FakeGoogle::Operation::List, {503});
        if (trigger == u"open") {
            w.openScreens();
            QTRY_COMPARE(w.settings->syncStatus(), Status::Error);
        } else {
            w.f.google.failNext(FakeGoogle::Operation::List, {503});
            w.openScreens();
            QTRY_COMPARE(w.settings->syncStatus(), Status::Error); // the opening's own run
            w.snackBars.clear();
            w.f.clock.setFixed(SyncFixture::kNow + 120LL * 1000000);
            if (trigger == u"now") {
                await(w.section->triggerSyncTask());
            } else {
                QSignalSpy status(w.settings.get(), &SettingsController::syncStatusChanged);
                w.app->reportWindowMinimized();
                QTRY_COMPARE(status.count(), 2); // syncing, then error
            }
        }
        QCOMPARE(w.settings->syncStatus(), Status::Error);
        const QString message = w.settings->syncError().value_or(QString());
        QVERIFY2(message.contains(u"503"_s), qPrintable(message));
        QCOMPARE(w.section->lastSyncText(), u"Just now"_s);
        QCOMPARE(w.snackBars, snackBar ? QStringList{u"Sync failed: "_s + message} : QStringList());
    }

    void runOnUnreadableStoresIsAnErrorWithoutSnackBar()
    {
        World w;
        w.syncAlreadyOn();
        w.openScreens();
        QTRY_COMPARE(w.settings->syncStatus(), Status::Success);
        const auto lastSync = w.settings->lastSyncTime();
        await(w.store().setString(NotesService::kKey, u"[{\"id\":"_s));
        w.f.clock.setFixed(SyncFixture::kNow + 3600LL * 1000000);
        await(w.home->performSyncTask(false));
        QCOMPARE(w.settings->syncStatus(), Status::Error);
        QVERIFY(w.settings->syncError().has_value());
        QVERIFY(w.snackBars.isEmpty());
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
        const qint64 t0 = SyncFixture::kNow - 3 * SyncFixture::kHour;
        World w({note(u"n1"_s, u"Version 1"_s, t0 + SyncFixture::kHour)});
        w.f.google.addFile(kBackupName, payloadBytes({note(u"n1"_s, u"Version 0"_s, t0), note(u"r1"_s, u"Backup only"_s, t0)}));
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
            QTextCursor cursor(editor.document());
            cursor.movePosition(QTextCursor::End);
            cursor.insertText(u" and mine"_s);
        }
        w.f.google.releaseHeld();
        await(std::move(run));
        QCOMPARE(w.settings->syncStatus(), Status::Success);

        if (!typed) {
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
        QVERIFY(await(editor.performSave()));
        QCOMPARE(snacks, QStringList{u"This note was changed on another device: that version was kept as a copy"_s});
        QList<Note> stored = w.storedNotes();
        QCOMPARE(stored.size(), 2);
        std::sort(stored.begin(), stored.end(), [](const Note &a, const Note &b) { return a.title < b.title; });
        QVERIFY2(stored[0].title.startsWith(u"From the other device (conflict "_s), qPrintable(stored[0].title));
        QCOMPARE(stored[0].body, u"written there"_s);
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
        w.app->reportWindowMinimized();
        auto third = w.home->performSyncTask(true);
        await(w.notesService().upsertNote(note(u"m1"_s, u"Written meanwhile"_s, t0 + SyncFixture::kHour)));
        QCOMPARE(w.requestsTo("GET", u"/drive/v3/files"_s), 2); // the first run's list and download only
        w.f.google.releaseHeld();
        await(std::move(first));
        await(std::move(third));
        QTRY_VERIFY(!w.home->findChild<SyncCoordinator *>()->isRunning());

        const QStringList all{u"m1"_s, u"n1"_s, u"r1"_s};
        QCOMPARE(idsIn(w.storedNotes()), all);
        QCOMPARE(w.f.google.files().size(), 1);
        QCOMPARE(idsIn(w.backupNotes()), all);
        // Two runs, one after the other: the second listed after the first uploaded.
        QStringList order;
        for (const auto &r : w.f.google.requests())
            order << QString::fromLatin1(r.method) + (r.path.startsWith(u"/upload"_s) ? u" upload"_s : u" files"_s);
        QCOMPARE(order, (QStringList{u"GET files"_s, u"GET files"_s, u"PATCH upload"_s,
                                     u"GET files"_s, u"GET files"_s, u"PATCH upload"_s}));
        QVERIFY(!w.section->syncing());
    }
};

QTEST_MAIN(TestSyncSettings)
#include "tst_sync_settings.moc"
