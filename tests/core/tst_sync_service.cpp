/*
 * Runs SyncService against a fake Google Drive and checks how it merges, replaces and deletes the
 * notes backup held there. A test signs a fixture in, seeds backup files, arms a fault where one
 * is wanted, and then runs the service. The outcome is judged from the returned result, the files
 * left in the fake, the requests it recorded and the lines in the fixture's log. Notes are written
 * as short strings such as a/Plan@time, where the same id before the slash makes two strings
 * versions of one note. The thread through the cases is that a backup is overwritten only once its
 * content has been merged in or copied to this computer.
 */
#include "fakes/sync_fixture.h"
#include "note_shorthand.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;

// QTest carries table cells in QVariant, so a type used with addColumn and QFETCH has to be a
// declared metatype. The macro must stand at global scope, which is why both lines come before the
// unnamed namespace.
Q_DECLARE_METATYPE(FakeGoogle::Fault)
Q_DECLARE_METATYPE(FakeGoogle::Operation)

namespace {

using Op = FakeGoogle::Operation;
// Taken from the service, so seeded files carry the name it searches for. firstRunCreatesBackup
// spells the name out in the query it expects, so a changed constant still fails a test.
const QString kBackupName = QString::fromLatin1(SyncService::kBackupFileName);

// The id is derived from the name: "Work" gets the id "f-Work". A name used on both the local and
// the backup side therefore stands for the same folder, not for two that happen to share a name.
QList<Folder> folders(const QStringList &names)
{
    QList<Folder> list;
    for (const QString &name : names)
        list.append(Folder{u"f-"_s + name, name, 2, false});
    return list;
}

// Keeps the list's order, so a comparison with the result checks the order of the folders as well
// as which ones are there.
QStringList folderNames(const QList<Folder> &list)
{
    QStringList out;
    for (const Folder &f : list)
        out << f.name;
    return out;
}

// Passed to syncNow as the local modification time and also written into seeded payloads. Sharing
// one value lets a plain upload of the local collection be compared byte for byte with
// payloadBytes().
const DateTime kLocalStamp = *DateTime::parse(u"2024-05-31T09:00:00.000Z"_s);

// Serialises through SyncPayload itself, so the bytes have the form the service writes. Used both
// to seed a backup and as the expected content after a run.
QByteArray payloadBytes(const QStringList &noteList, const QStringList &folderList = {})
{
    return SyncPayload{notes(noteList), folders(folderList), kLocalStamp}.toJson().toUtf8();
}

SyncPayload backupOf(const FakeGoogle &google)
{
    const QList<FakeGoogle::File> files = google.files();
    if (files.size() != 1)
        qFatal("expected exactly one backup file, found %lld", qint64(files.size()));
    return SyncPayload::fromJsonText(QString::fromUtf8(files.first().content));
}

// Gives "METHOD path" without the query. Listing and downloading are both GET and differ by the id
// at the end: "GET /drive/v3/files" against "GET /drive/v3/files/<id>".
QByteArrayList methods(const QList<FakeGoogle::Request> &requests)
{
    QByteArrayList out;
    for (const auto &r : requests)
        out << r.method + ' ' + r.path.toUtf8();
    return out;
}

// Waits for the run to finish before returning, so files, requests and log lines can be inspected
// straight after. A test that must act during a run calls syncNow itself, as signOutDuringRun
// does.
SyncResult sync(SyncFixture &f, const QStringList &local, const QStringList &localFolders = {})
{
    return await(f.service->syncNow(notes(local), folders(localFolders), kLocalStamp));
}

// Parses one stored file back into the short note form. The stamp is left out, so merged content
// can be compared without knowing when it was written.
QStringList backupNotes(const FakeGoogle::File &file)
{
    return shown(SyncPayload::fromJsonText(QString::fromUtf8(file.content)).notes);
}

// Where an unreadable backup is kept: beside the preferences file, named by the local time.
QString keptPath(const SyncFixture &f, const QString &suffix = {})
{
    // kNow counts microseconds and QDateTime wants milliseconds, hence the division by 1000. The
    // result is in local time, so the expected name follows the time zone of the machine running
    // the test.
    const QString stamp = QDateTime::fromMSecsSinceEpoch(SyncFixture::kNow / 1000).toString(u"yyyyMMdd-HHmmss"_s);
    return f.preferences.dir.filePath(u"backup.unreadable-"_s + stamp + suffix + u".json"_s);
}

QStringList keptFiles(const SyncFixture &f)
{
    // Matches on the prefix alone, so a copy saved under an unexpected stamp or suffix still shows
    // up and fails a comparison. Sorting by name makes the order predictable.
    return QDir(f.preferences.dir.path()).entryList({u"backup.unreadable-*"_s}, QDir::Files, QDir::Name);
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    // The marker text separates a file that cannot be opened from one that is empty. Without it
    // the "empty file" row of damagedBackupIsReplaced would pass even if no copy had been kept.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

// kA1 and kA2 are two versions of note a, dated 1 and 2 May, so kA2 wins a merge wherever it comes
// from. The other three have ids of their own and never conflict.
const QString kA1 = u"a/Plan@2024-05-01T10:00:00.000"_s;
const QString kA2 = u"a/Plan v2@2024-05-02T10:00:00.000"_s;
const QString kB = u"b/Recipes@2024-04-01T08:00:00.000Z"_s;
const QString kC = u"c/Trip@2024-03-01T08:00:00.000"_s;
const QString kL = u"l/Local@2024-05-05T10:00:00.000"_s;

} // namespace

// QTest calls the private slots as tests, and a slot ending in _data fills the table for the slot
// of the same name, which then runs once per row. Each test builds its own fixture as a local, so
// no backup, request or log line passes from one test or row to the next.
class TestSyncService : public QObject
{
    Q_OBJECT

private slots:
    // With no backup on Drive the run is a list request followed by a create. There is nothing to
    // merge, so the result carries no payload for the caller to apply.
    void firstRunCreatesBackup()
    {
        SyncFixture f;
        f.signInSilently();
        const SyncResult result = sync(f, {u"a/Shopping@2024-05-01T10:00:00.000"_s}, {u"Work"_s});
        QCOMPARE(result.type, SyncResultType::Uploaded);
        QVERIFY(!result.payload);

        const QList<FakeGoogle::Request> requests = f.google.requests();
        QCOMPARE(methods(requests), (QByteArrayList{"GET /drive/v3/files", "POST /upload/drive/v3/files"}));
        // The search text holds spaces and quotes, so it is compared fully decoded, independent of
        // how the URL escapes them.
        const QUrlQuery find = requests[0].query;
        QCOMPARE(find.queryItemValue(u"q"_s, QUrl::FullyDecoded), u"name = 'nuvra_notes_backup.json'"_s);
        // Drive searches the user's ordinary files unless told otherwise. Without this value the
        // list would miss a backup in the app data folder, and the next run would create a second
        // one.
        QCOMPARE(find.queryItemValue(u"spaces"_s), u"appDataFolder"_s);
        QCOMPARE(find.queryItemValue(u"fields"_s, QUrl::FullyDecoded), u"files(id)"_s);
        QCOMPARE(requests[1].query.queryItemValue(u"uploadType"_s), u"multipart"_s);
        // The stored token is still valid here, so it is sent as it is. The exact request list
        // above also shows that no renewal took place.
        QCOMPARE(requests[1].headers.value("authorization"), QByteArray("Bearer ya29.stored"));

        const FakeGoogle::File file = f.google.files().value(0);
        QCOMPARE(file.name, kBackupName);
        QCOMPARE(file.parents, QStringList{u"appDataFolder"_s});
        QCOMPARE(file.mimeType, u"application/json"_s);
        // Exactly the compact payload text, stamped with the tracker's time.
        QCOMPARE(file.content, payloadBytes({u"a/Shopping@2024-05-01T10:00:00.000"_s}, {u"Work"_s}));
    }

    void runs_data()
    {
        QTest::addColumn<QStringList>("local");
        QTest::addColumn<QStringList>("backup");
        QTest::addColumn<QStringList>("localFolders");
        QTest::addColumn<QStringList>("backupFolders");
        // Depends on notes alone: true when the merge changes what the caller holds. The row
        // "folder only in the backup" brings in the folder Work and still expects false.
        QTest::addColumn<bool>("downloaded");
        QTest::addColumn<QStringList>("merged"); // what the backup holds afterwards (and the payload when downloaded)
        QTest::addColumn<QStringList>("mergedFolders");

        const QString a1 = u"a/Plan@2024-05-01T10:00:00.000"_s;
        const QString a2 = u"a/Plan v2@2024-05-02T10:00:00.000"_s;
        const QString b = u"b/Recipes@2024-04-01T08:00:00.000Z"_s;
        const QString c = u"c/Trip@2024-03-01T08:00:00.000"_s;

        QTest::newRow("identical") << QStringList{a1, b} << QStringList{a1, b} << QStringList{} << QStringList{}
                                   << false << QStringList{u"a/Plan"_s, u"b/Recipes"_s} << QStringList{};
        // Local order is kept and unknown notes are appended. Local b, a merged with backup c, a
        // gives b, a, c, although c comes first in the backup.
        QTest::newRow("note only in the backup, after the local ones")
            << QStringList{b, a1} << QStringList{c, a1} << QStringList{} << QStringList{}
            << true << QStringList{u"b/Recipes"_s, u"a/Plan"_s, u"c/Trip"_s} << QStringList{};
        // The newer version takes the place of the old one instead of moving to the end: a1, b
        // merged with a2 stays a, b, with the title "Plan v2".
        QTest::newRow("newer in the backup") << QStringList{a1, b} << QStringList{a2} << QStringList{} << QStringList{}
                                             << true << QStringList{u"a/Plan v2"_s, u"b/Recipes"_s} << QStringList{};
        QTest::newRow("newer locally") << QStringList{a2} << QStringList{a1} << QStringList{} << QStringList{}
                                       << false << QStringList{u"a/Plan v2"_s} << QStringList{};
        // The deletion of 3 May is later than the edit of 1 May, so it wins. The note stays in the
        // merged list marked as deleted, and the caller gets a payload, because its own copy is
        // still live.
        QTest::newRow("deleted in the backup after the local edit")
            << QStringList{a1} << QStringList{u"a/Plan@2024-05-01T10:00:00.000!2024-05-03T10:00:00.000"_s}
            << QStringList{} << QStringList{} << true << QStringList{u"a/Plan (deleted)"_s} << QStringList{};
        // Folders follow the backup's order here, unlike notes: local Home merged with backup
        // Work, Home gives Work, Home.
        QTest::newRow("folder only in the backup") << QStringList{a1} << QStringList{a1} << QStringList{u"Home"_s}
                                                   << QStringList{u"Work"_s, u"Home"_s} << false
                                                   << QStringList{u"a/Plan"_s} << QStringList{u"Work"_s, u"Home"_s};
        // An empty but well-formed backup counts as present. It is read, merged and written back
        // like any other, not created anew.
        QTest::newRow("empty on both sides") << QStringList{} << QStringList{} << QStringList{} << QStringList{}
                                             << false << QStringList{} << QStringList{};
        QTest::newRow("everything local is new to the backup")
            << QStringList{a1, c} << QStringList{} << QStringList{u"Home"_s} << QStringList{} << false
            << QStringList{u"a/Plan"_s, u"c/Trip"_s} << QStringList{u"Home"_s};
    }
    void runs()
    {
        // The names and types given to QFETCH must match the columns added in runs_data; QTest
        // checks this while running, not the compiler.
        QFETCH(QStringList, local);
        QFETCH(QStringList, backup);
        QFETCH(QStringList, localFolders);
        QFETCH(QStringList, backupFolders);
        QFETCH(bool, downloaded);
        QFETCH(QStringList, merged);
        QFETCH(QStringList, mergedFolders);

        SyncFixture f;
        f.signInSilently();
        f.google.addFile(kBackupName, payloadBytes(backup, backupFolders));
        f.google.addFile(u"other.json"_s, "{}"); // never read or written

        const SyncResult result = sync(f, local, localFolders);
        QCOMPARE(result.type, downloaded ? SyncResultType::Downloaded : SyncResultType::Uploaded);
        // Checked in both directions: a payload is there exactly when the run reports Downloaded.
        // Callers can rely on either sign.
        QCOMPARE(result.payload.has_value(), downloaded);
        if (downloaded)
            QCOMPARE(shown(result.payload->notes), merged);

        // The merged collection is written back on every run, with a fresh stamp.
        QCOMPARE(methods(f.google.requests()).last(), QByteArray("PATCH /upload/drive/v3/files/") + f.google.files().first().id.toUtf8());
        // Still two files, so the run updated the backup in place and did not add another beside
        // it.
        const QList<FakeGoogle::File> files = f.google.files();
        QCOMPARE(files.size(), 2);
        QCOMPARE(files[0].name, kBackupName);
        QCOMPARE(files[1].content, QByteArray("{}"));
        const SyncPayload written = SyncPayload::fromJsonText(QString::fromUtf8(files[0].content));
        QCOMPARE(shown(written.notes), merged);
        QCOMPARE(folderNames(written.folders), mergedFolders);
        // A merged write carries the fixture's clock, not the kLocalStamp passed in. The plain
        // uploads in firstRunCreatesBackup and damagedBackupIsReplaced keep kLocalStamp instead.
        QCOMPARE(written.lastModified.instantMicros(), SyncFixture::kNow);
        // Equal instants do not show how the time is expressed, so UTC is checked separately.
        QVERIFY(written.lastModified.isUtc());
    }

    // The rows break the backup at successive levels: byte encoding, JSON syntax, top-level type,
    // a required field, and a single note. A payload is accepted whole or not at all, so one bad
    // note makes the entire file unreadable.
    void damagedBackupIsReplaced_data()
    {
        QTest::addColumn<QByteArray>("content");
        // The byte 0xFF never occurs in valid UTF-8. A lenient decoder would substitute a
        // replacement character and hide the damage until the date was parsed.
        QTest::newRow("not UTF-8") << QByteArray("{\"version\":1,\"lastModified\":\"\xff\"}");
        QTest::newRow("not JSON") << QByteArray("nuvra");
        QTest::newRow("an array") << QByteArray("[]");
        QTest::newRow("no lastModified") << QByteArray("{\"version\":1,\"notes\":[],\"folders\":[]}");
        QTest::newRow("a note without id") << QByteArray("{\"lastModified\":\"2024-01-01T00:00:00.000Z\",\"notes\":[{}],\"folders\":[]}");
        QTest::newRow("empty file") << QByteArray();
    }
    // Once a copy is kept, an unreadable backup is treated as absent: the local collection
    // replaces it, with its own stamp, and the run counts as a normal upload.
    void damagedBackupIsReplaced()
    {
        QFETCH(QByteArray, content);
        SyncFixture f;
        f.signInSilently();
        f.google.addFile(kBackupName, content);

        const SyncResult result = sync(f, {u"a/Plan@2024-05-01T10:00:00.000"_s});
        QCOMPARE(result.type, SyncResultType::Uploaded);
        QCOMPARE(f.google.files().first().content, payloadBytes({u"a/Plan@2024-05-01T10:00:00.000"_s}));
        QCOMPARE(f.linesStartingWith(u"SyncService._downloadBackup error: "_s).size(), 1);

        // Its exact bytes were kept on this computer before they were overwritten.
        QCOMPARE(keptFiles(f), QStringList{QFileInfo(keptPath(f)).fileName()});
        QCOMPARE(fileBytes(keptPath(f)), content);
        QCOMPARE(f.linesStartingWith(u"SyncService: the unreadable backup was kept at "_s),
                 QStringList{u"SyncService: the unreadable backup was kept at "_s
                                 + QDir::toNativeSeparators(keptPath(f))});
    }

    // Nothing is overwritten unless the unreadable bytes are safe first.
    void unreadableBackupThatCannotBeKeptStays()
    {
        SyncFixture f;
        f.signInSilently();
        f.google.addFile(kBackupName, "nuvra");
        // The preferences folder turns into a regular file: nothing can be written there.
        const QString folder = f.preferences.dir.path();
        // A path below a regular file cannot be created, so saving the copy fails. The temporary
        // QFile creates the empty file and closes it at the end of the statement.
        QVERIFY(QDir(folder).removeRecursively());
        QVERIFY(QFile(folder).open(QIODevice::WriteOnly));

        const SyncResult result = sync(f, {kA1});
        // The folder is put back before the checks because a failing QCOMPARE returns from the
        // test at once, which would leave a plain file where the fixture expects its directory.
        QFile::remove(folder);
        QDir().mkpath(folder);
        QCOMPARE(result.type, SyncResultType::Error);
        QVERIFY2(result.message->contains(u"could not be kept"), qPrintable(*result.message));
        QCOMPARE(f.google.files().first().content, QByteArray("nuvra"));
        // The list and the download are the only requests, so the run stopped before an upload was
        // even tried.
        QCOMPARE(methods(f.google.requests()),
                 (QByteArrayList{"GET /drive/v3/files", "GET /drive/v3/files/" + f.google.files().first().id.toUtf8()}));
        QCOMPARE(f.linesStartingWith(u"SyncService.syncNow error: "_s), QStringList{u"SyncService.syncNow error: "_s + *result.message});
    }

    // A resent create leaves two or more backup files: every one is merged in, the
    // result goes into the first, the others go once that upload has succeeded.
    void severalBackupFiles_data()
    {
        QTest::addColumn<QStringList>("local");
        QTest::addColumn<QStringList>("first");
        QTest::addColumn<QStringList>("second");
        QTest::addColumn<bool>("downloaded");
        QTest::addColumn<QStringList>("merged");

        // Local notes come first, then what each backup file adds in turn: l and a from this
        // computer, b from the first file, c from the second.
        const QStringList all{u"l/Local"_s, u"a/Plan v2"_s, u"b/Recipes"_s, u"c/Trip"_s};
        QTest::newRow("newer in the second") << QStringList{kL, kA1} << QStringList{kA1, kB} << QStringList{kA2, kC}
                                             << true << all;
        // The older kA1 in the second file is merged after kA2 from the first and must not undo
        // it.
        QTest::newRow("newer in the first") << QStringList{kL, kA1} << QStringList{kA2, kB} << QStringList{kA1, kC}
                                            << true << all;
        // Neither file holds anything newer than the local notes, so the run is an upload. The
        // second file is still removed.
        QTest::newRow("second adds nothing") << QStringList{kA2, kB} << QStringList{kB} << QStringList{kA1}
                                             << false << QStringList{u"a/Plan v2"_s, u"b/Recipes"_s};
    }
    void severalBackupFiles()
    {
        QFETCH(QStringList, local);
        QFETCH(QStringList, first);
        QFETCH(QStringList, second);
        QFETCH(bool, downloaded);
        QFETCH(QStringList, merged);

        SyncFixture f;
        f.signInSilently();
        const QByteArray firstId = f.google.addFile(kBackupName, payloadBytes(first)).toUtf8();
        const QByteArray secondId = f.google.addFile(kBackupName, payloadBytes(second)).toUtf8();

        const SyncResult result = sync(f, local);
        QCOMPARE(result.type, downloaded ? SyncResultType::Downloaded : SyncResultType::Uploaded);
        if (downloaded)
            QCOMPARE(shown(result.payload->notes), merged);
        // The order matters. Both files are read before the write, and the delete comes last,
        // since until the upload succeeds the second file may hold the only copy of a note.
        QCOMPARE(methods(f.google.requests()),
                 (QByteArrayList{"GET /drive/v3/files", "GET /drive/v3/files/" + firstId, "GET /drive/v3/files/" + secondId,
                                 "PATCH /upload/drive/v3/files/" + firstId, "DELETE /drive/v3/files/" + secondId}));
        QCOMPARE(f.google.files().size(), 1);
        QCOMPARE(backupNotes(f.google.files().first()), merged);
    }

    // A failed upload deletes nothing; a failed delete of an extra file leaves the
    // run as it was, and the next run merges that file again.
    void extraBackupFileOutlivesAFailure_data()
    {
        QTest::addColumn<FakeGoogle::Operation>("operation");
        QTest::addColumn<bool>("runFails");
        QTest::newRow("upload fails") << Op::Update << true;
        QTest::newRow("delete fails") << Op::Delete << false;
    }
    void extraBackupFileOutlivesAFailure()
    {
        QFETCH(FakeGoogle::Operation, operation);
        QFETCH(bool, runFails);
        SyncFixture f;
        f.signInSilently();
        f.google.addFile(kBackupName, payloadBytes({kA1}));
        f.google.addFile(kBackupName, payloadBytes({kC}));
        // The fault is used up by one request, so the second sync below meets a working Drive
        // without any reset.
        f.google.failNext(operation, FakeGoogle::Fault{500});

        const SyncResult result = sync(f, {kL});
        QCOMPARE(result.type, runFails ? SyncResultType::Error : SyncResultType::Downloaded);
        QCOMPARE(f.google.files().size(), 2);
        QCOMPARE(backupNotes(f.google.files().last()), QStringList{u"c/Trip"_s});
        QCOMPARE(f.linesStartingWith(u"SyncService.syncNow error: "_s).size(), runFails ? 1 : 0);
        QCOMPARE(f.linesStartingWith(u"SyncService.syncNow: an extra backup file was not deleted: "_s).size(),
                 runFails ? 0 : 1);

        // The first file now holds only a if the upload failed, or l, a, c if the delete failed.
        // Adding c from the second file and b from the third gives l, a, c, b either way, so
        // merging a file twice does no harm.
        f.google.addFile(kBackupName, payloadBytes({kB})); // a third one meanwhile
        QCOMPARE(sync(f, {kL}).type, SyncResultType::Downloaded);
        QCOMPARE(f.google.files().size(), 1);
        QCOMPARE(backupNotes(f.google.files().first()),
                 (QStringList{u"l/Local"_s, u"a/Plan"_s, u"c/Trip"_s, u"b/Recipes"_s}));
    }

    // Unreadable files among several are kept, one copy each, then count as absent.
    void unreadableAmongSeveral()
    {
        SyncFixture f;
        f.signInSilently();
        const QString firstId = f.google.addFile(kBackupName, "nuvra");
        f.google.addFile(kBackupName, payloadBytes({kB}));
        f.google.addFile(kBackupName, "[]");

        const SyncResult result = sync(f, {kL});
        QCOMPARE(result.type, SyncResultType::Downloaded);
        QCOMPARE(shown(result.payload->notes), (QStringList{u"l/Local"_s, u"b/Recipes"_s}));
        QCOMPARE(f.google.files().size(), 1);
        QCOMPARE(f.google.files().first().id, firstId);
        QCOMPARE(backupNotes(f.google.files().first()), (QStringList{u"l/Local"_s, u"b/Recipes"_s}));
        // Both copies are saved under the same second of the clock, so the second one gets the
        // suffix "-2" and does not overwrite the first.
        QCOMPARE(fileBytes(keptPath(f)), QByteArray("nuvra"));
        QCOMPARE(fileBytes(keptPath(f, u"-2"_s)), QByteArray("[]"));
        QCOMPARE(keptFiles(f).size(), 2);
    }

    // A run that outlives its time limit is stopped wherever it waits, and uploads nothing.
    void runTimeLimit_data()
    {
        QTest::addColumn<FakeGoogle::Operation>("operation");
        QTest::addColumn<bool>("hold"); // else the answer trickles
        QTest::addColumn<bool>("tokenExpired");
        QTest::newRow("trickling download") << Op::Download << false << false;
        QTest::newRow("held download") << Op::Download << true << false;
        QTest::newRow("held list") << Op::List << true << false;
        QTest::newRow("trickling token renewal") << Op::Token << false << true;
    }
    void runTimeLimit()
    {
        QFETCH(FakeGoogle::Operation, operation);
        QFETCH(bool, hold);
        QFETCH(bool, tokenExpired);
        SyncFixture f;
        // An expiry one hour in the past makes the run ask for a new token first. With a valid
        // token the token request would not happen, and its fault would never be met.
        f.signInSilently(tokenExpired ? SyncFixture::kNow - SyncFixture::kHour : SyncFixture::kNow + SyncFixture::kHour);
        const QByteArray before = payloadBytes({kA1, kB});
        f.google.addFile(kBackupName, before);
        if (hold) {
            f.google.holdNext(operation);
        } else {
            FakeGoogle::Fault trickle;
            // The 300 millisecond limit set below spans six of these intervals, so the run is cut
            // off while pieces are still arriving.
            trickle.trickleIntervalMs = 50;
            f.google.failNext(operation, trickle);
        }
        f.service->setRunTimeLimit(std::chrono::milliseconds(300));

        QElapsedTimer elapsed;
        elapsed.start();
        const SyncResult result = sync(f, {kA2});
        // The bound is far above the limit to tolerate a slow machine, yet still catches a run
        // that waits for the answer to end.
        QVERIFY2(elapsed.elapsed() < 5000, QByteArray::number(elapsed.elapsed()));
        QCOMPARE(result.type, SyncResultType::Error);
        const QString message = u"The sync took longer than 300 milliseconds and was stopped"_s;
        QCOMPARE(result.message.value_or(QString()), message);
        QCOMPARE(f.linesStartingWith(u"SyncService.syncNow error: "_s), QStringList{u"SyncService.syncNow error: "_s + message});
        for (const FakeGoogle::Request &request : f.google.requests())
            QVERIFY2(!request.path.startsWith(u"/upload/"), qPrintable(request.path));
        // Released before the last look at the files, so the backup must be unchanged once the
        // answer is no longer withheld.
        f.google.releaseHeld();
        QCOMPARE(f.google.files().size(), 1);
        QCOMPARE(f.google.files().first().content, before);
    }

    // A backup that could not be fetched is never overwritten: it may hold notes
    // this machine has never seen.
    void failedDownloadUploadsNothing_data()
    {
        QTest::addColumn<FakeGoogle::Fault>("fault");
        QTest::newRow("server error") << FakeGoogle::Fault{500};
        QTest::newRow("connection reset") << FakeGoogle::Fault{0, true};
        QTest::newRow("truncated body") << FakeGoogle::Fault{0, false, true};
    }
    void failedDownloadUploadsNothing()
    {
        QFETCH(FakeGoogle::Fault, fault);
        SyncFixture f;
        f.signInSilently();
        const QByteArray before = payloadBytes({u"z/Only in the backup@2024-05-01T10:00:00.000"_s});
        f.google.addFile(kBackupName, before);
        f.google.failNext(Op::Download, fault);

        const SyncResult result = sync(f, {u"a/Plan@2024-05-01T10:00:00.000"_s});
        QCOMPARE(result.type, SyncResultType::Error);
        QVERIFY(!result.message.value_or(QString()).isEmpty());
        QCOMPARE(f.google.files().first().content, before);
        QCOMPARE(methods(f.google.requests()).size(), 2); // list, download: no upload
        // The failure is logged twice, once by the download step and once by the run it ends.
        QCOMPARE(f.linesStartingWith(u"SyncService._downloadBackup error: "_s).size(), 1);
        QCOMPARE(f.linesStartingWith(u"SyncService.syncNow error: "_s).size(), 1);
    }

    // A backup file past the download cap is not read whole: the reply is stopped as
    // the length is announced or the bytes pass the cap, and nothing is written.
    void oversizeDownloadIsRefused_data()
    {
        QTest::addColumn<bool>("announceLength");
        QTest::newRow("length announced") << true;
        QTest::newRow("no length announced") << false;
    }
    void oversizeDownloadIsRefused()
    {
        QFETCH(bool, announceLength);
        SyncFixture f;
        f.signInSilently();
        const QByteArray before = payloadBytes({kB});
        f.google.addFile(kBackupName, before);
        FakeGoogle::Fault oversize;
        // The fault streams twice the cap while the stored file stays small. With the length
        // announced the reply can be refused at once; without it the received bytes have to be
        // counted.
        oversize.streamBytes = 2 * BackupLimits::kMaxBytes;
        oversize.announceLength = announceLength;
        f.google.failNext(Op::Download, oversize);

        const SyncResult result = sync(f, {kA1});
        QCOMPARE(result.type, SyncResultType::Error);
        QVERIFY(!result.payload);
        const QString message = result.message.value_or(QString());
        QCOMPARE(message, u"The backup on Google Drive is larger than 256 MB, more than Nuvra Notes reads; it was left unchanged"_s);
        QCOMPARE(f.google.files().first().content, before);
        QCOMPARE(methods(f.google.requests()).size(), 2); // list, download: no upload
        // An oversized backup does not count as unreadable: no copy is made and the file on Drive
        // stays as it was.
        QVERIFY(keptFiles(f).isEmpty());
        // The prefix ends at the dot, so it would also match lines from the download step. A
        // single match shows that this failure is logged once, by syncNow.
        QCOMPARE(f.linesStartingWith(u"SyncService."_s), QStringList{u"SyncService.syncNow error: "_s + message});
    }

    // A well-formed backup holding an item past its cap is unreadable: its bytes are
    // kept, the local collection replaces it, and the run says what was too large.
    void oversizeItemInTheBackup_data()
    {
        QTest::addColumn<qsizetype>("titleLength");
        QTest::addColumn<bool>("refused");
        // The cast gives the cell the column's type, which QTest requires to match exactly. 10 *
        // 1024 * 1024 is 10,485,760, the number the message shows with separators.
        QTest::newRow("a 10 MB title") << qsizetype(10 * 1024 * 1024) << true;
        QTest::newRow("a title at the cap") << BackupLimits::kMaxTitle << false;
    }
    void oversizeItemInTheBackup()
    {
        QFETCH(qsizetype, titleLength);
        QFETCH(bool, refused);
        SyncFixture f;
        f.signInSilently();
        SyncPayload backup{notes({kA1, kC}), {}, kLocalStamp};
        // Index 1 is the second note, c, which the message calls "note 2" because it counts from
        // one.
        backup.notes[1].title = QString(titleLength, u'T');
        const QByteArray content = backup.toJson().toUtf8();
        f.google.addFile(kBackupName, content);

        const SyncResult result = sync(f, {kA1, kB});
        // A title exactly at the cap is accepted. Note c is unknown locally, so it is appended
        // after a and b and is found last in the payload.
        if (!refused) {
            QCOMPARE(result.type, SyncResultType::Downloaded);
            QCOMPARE(result.payload->notes.last().title.size(), titleLength);
            return;
        }
        // Error here does not mean that nothing was written. The backup has been replaced, and the
        // type makes sure the caller shows the message naming the kept copy.
        QCOMPARE(result.type, SyncResultType::Error);
        QVERIFY(!result.payload); // nothing local changes
        const QString message = result.message.value_or(QString());
        QCOMPARE(message, u"The backup on Google Drive was not read: note 2 in the backup has a title of 10,485,760 "
                          u"characters, more than the 10,000 allowed. It was kept at "_s
                     + QDir::toNativeSeparators(keptPath(f)) + u" and replaced by the notes on this computer"_s);
        QCOMPARE(fileBytes(keptPath(f)), content);
        // Only the local a and b reach Drive. Note c, together with its oversized title, survives
        // in the kept copy.
        QCOMPARE(backupNotes(f.google.files().first()), (QStringList{u"a/Plan"_s, u"b/Recipes"_s}));
        QCOMPARE(f.linesStartingWith(u"SyncService._downloadBackup error: "_s),
                 QStringList{u"SyncService._downloadBackup error: note 2 in the backup has a title of 10,485,760 "
                             u"characters, more than the 10,000 allowed"_s});
        QVERIFY(f.linesStartingWith(u"SyncService.syncNow error: "_s).isEmpty());
    }

    // Seven faults for three operations give 21 rows. Create is reached only when no backup
    // exists, so its rows seed none; a failed list must not pass for an empty one, or a second
    // backup would be created.
    void faults_data()
    {
        QTest::addColumn<FakeGoogle::Operation>("operation");
        QTest::addColumn<FakeGoogle::Fault>("fault");
        QTest::addColumn<bool>("backupExists");

        const QList<std::pair<const char *, FakeGoogle::Fault>> faults{
            {"401", {401}}, {"403", {403}}, {"404", {404}}, {"429", {429}}, {"500", {500}},
            {"reset", {0, true}}, {"truncated", {0, false, true}}};
        for (const auto &[name, fault] : faults) {
            QTest::addRow("list %s", name) << Op::List << fault << true;
            QTest::addRow("update %s", name) << Op::Update << fault << true;
            QTest::addRow("create %s", name) << Op::Create << fault << false;
        }
    }
    void faults()
    {
        QFETCH(FakeGoogle::Operation, operation);
        QFETCH(FakeGoogle::Fault, fault);
        QFETCH(bool, backupExists);
        SyncFixture f;
        f.signInSilently();
        // The seeded note is older than the one synced, so an upload that got through would
        // visibly change the stored bytes.
        const QByteArray before = payloadBytes({u"a/Plan@2024-05-01T10:00:00.000"_s});
        if (backupExists)
            f.google.addFile(kBackupName, before);
        f.google.failNext(operation, fault);

        const SyncResult result = sync(f, {u"a/Plan v2@2024-05-02T10:00:00.000"_s});
        QCOMPARE(result.type, SyncResultType::Error);
        QVERIFY(!result.payload);
        const QString message = result.message.value_or(QString());
        QVERIFY(!message.isEmpty());
        QCOMPARE(f.linesStartingWith(u"SyncService.syncNow error: "_s), QStringList{u"SyncService.syncNow error: "_s + message});
        // A cut answer may come after Drive stored the upload; a refusal stores nothing.
        if (!fault.truncateBody) {
            if (backupExists)
                QCOMPARE(f.google.files().first().content, before);
            else
                QVERIFY(f.google.files().isEmpty());
        }
        // A failed request never signs the user out.
        QVERIFY(f.service->accountEmail());
        // This holds for the 401 rows as well: a rejected request ends the run but leaves the
        // account and its client in place.
        QVERIFY(f.service->authClient());
    }

    // Both calls give up before touching the network, as the empty request list shows.
    void notSignedIn()
    {
        SyncFixture f;
        const SyncResult result = sync(f, {u"a/Plan@2024-05-01T10:00:00.000"_s});
        QCOMPARE(result.type, SyncResultType::Error);
        QCOMPARE(result.message.value_or(QString()), u"Not signed in"_s);
        QVERIFY(!await(f.service->deleteBackup()));
        QVERIFY(f.google.requests().isEmpty());
    }

    void deleteBackup()
    {
        SyncFixture f;
        f.signInSilently();
        // With no backup to delete the answer is true after the list request alone: what counts is
        // that none is left.
        QVERIFY(await(f.service->deleteBackup()));
        QCOMPARE(methods(f.google.requests()), QByteArrayList{"GET /drive/v3/files"});

        const QString id = f.google.addFile(kBackupName, payloadBytes({}));
        // An unrelated file in the ordinary Drive root. It must outlive every deletion below, so
        // it is part of each later file count.
        f.google.addFile(u"unrelated.json"_s, "{}", {u"root"_s});
        QVERIFY(await(f.service->deleteBackup()));
        QCOMPARE(methods(f.google.requests()).last(), QByteArray("DELETE /drive/v3/files/") + id.toUtf8());
        QCOMPARE(f.google.files().size(), 1);

        // Every copy goes; one that will not go makes the answer false, the others still go.
        f.google.addFile(kBackupName, payloadBytes({}));
        f.google.addFile(kBackupName, payloadBytes({}));
        QVERIFY(await(f.service->deleteBackup()));
        QCOMPARE(f.google.files().size(), 1);

        // Added first among the three copies, so the single delete fault falls on it while the
        // other two are still removed.
        const QString refused = f.google.addFile(kBackupName, payloadBytes({}));
        f.google.addFile(kBackupName, payloadBytes({}));
        f.google.addFile(kBackupName, payloadBytes({}));
        f.google.clearRequests();
        f.google.failNext(Op::Delete, FakeGoogle::Fault{500});
        QVERIFY(!await(f.service->deleteBackup()));
        QCOMPARE(f.linesStartingWith(u"SyncService.deleteBackup error: "_s).size(), 1);
        // One list and three deletes, counted from the clearRequests() above. The two files left
        // are the unrelated one and the refused copy.
        QCOMPARE(methods(f.google.requests()).size(), 4);
        QCOMPARE(f.google.files().size(), 2);
        QVERIFY(f.google.file(refused));
    }

    // An expired access token is renewed before the first request; a revoked
    // refresh token ends the run as an error without signing out.
    void tokenRenewal()
    {
        SyncFixture f;
        // The stored expiry is an hour before the fixture's clock, so the service can tell by
        // itself that the token is stale. POST /token must therefore come first, not after a
        // rejected Drive call.
        f.signInSilently(SyncFixture::kNow - SyncFixture::kHour);
        f.google.expireAccessTokens();
        QCOMPARE(sync(f, {}).type, SyncResultType::Uploaded);
        QCOMPARE(methods(f.google.requests()).first(), QByteArray("POST /token"));
        const QUrlQuery renewal(QString::fromUtf8(f.google.requests().first().body));
        QCOMPARE(renewal.queryItemValue(u"grant_type"_s), u"refresh_token"_s);

        // A second fixture with its own fake and log, so the revoked token does not affect the
        // renewal checked above.
        SyncFixture revoked;
        revoked.signInSilently(SyncFixture::kNow - SyncFixture::kHour);
        revoked.google.revokeRefreshToken(u"1//stored-refresh"_s);
        const SyncResult result = sync(revoked, {});
        QCOMPARE(result.type, SyncResultType::Error);
        QVERIFY2(result.message->contains(u"invalid_grant"), qPrintable(*result.message));
        QVERIFY(revoked.service->accountEmail());
        // The error text comes from a request that carried the refresh token, so the whole log is
        // searched for it. std::as_const keeps the loop from detaching the shared list.
        for (const QString &line : std::as_const(revoked.log))
            QVERIFY(!line.contains(u"1//stored-refresh"));
    }

    // Signing out while a run waits on Drive ends that run as an error.
    void signOutDuringRun()
    {
        SyncFixture f;
        f.signInSilently();
        // Started without waiting, so signOut() is called while the run is unfinished. Both are
        // awaited afterwards, and the empty file list shows that the stopped run created no
        // backup.
        auto running = f.service->syncNow(notes({u"a/Plan@2024-05-01T10:00:00.000"_s}), {}, kLocalStamp);
        auto signingOut = f.service->signOut();
        const SyncResult result = await(std::move(running));
        await(std::move(signingOut));
        QCOMPARE(result.type, SyncResultType::Error);
        QVERIFY(f.google.files().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSyncService)
#include "tst_sync_service.moc"
