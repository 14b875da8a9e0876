/*
 * Checks NoteHistory, which keeps earlier versions of notes in a file and lists them newest first.
 * The first test drives it through a note store and NotesService; the others call keep directly.
 * The clock is fixed and moved by hand, so ages and the ten-minute edit window are exact. Keeping
 * and loading are asynchronous, so tests await whenLoaded before listing from the file and flush
 * before relying on what is on disk. Several tests then open a second history on the same path to
 * see what a restart finds.
 */
#include "core/test_support.h"
#include "file_mode.h"

#include "services/note_history.h"
#include "services/notes_service.h"

#include <QDir>
#include <QSignalSpy>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr qint64 kMinute = 60LL * 1000000;
// 86,400,000,000 microseconds, too large for 32 bits, so the arithmetic has to stay in qint64.
constexpr qint64 kDay = 24 * 60 * kMinute;

// The common zero point of the tests: clock settings and the minutes in expected labels are
// offsets from this instant.
qint64 base()
{
    return DateTime::fromFields(2027, 1, 4, 10, 0, 0, 0, true)->instantMicros();
}

// Without a length the body is built from the title, so notes with different titles also differ in
// body. lastEdited is the base time whatever the clock says, and callers for whom that matters set
// it afterwards.
Note textNote(const QString &id, const QString &title, qsizetype bodyLength = 0)
{
    Note n;
    n.id = id;
    n.title = title;
    n.body = bodyLength > 0 ? QString(bodyLength, u'x') : u"body of "_s + title;
    n.lastEdited = DateTime::fromInstant(base(), false);
    return n;
}

// "reason:title@minute", newest first: minutes counted from the base time.
QStringList described(const QList<NoteHistory::Version> &versions)
{
    // The integer division drops fractions of a minute, so a label shows whole minutes only.
    QStringList out;
    for (const NoteHistory::Version &v : versions)
        out << u"%1:%2@%3"_s.arg(NoteHistory::reasonKey(v.reason), v.note.title)
                   .arg((v.keptAt.instantMicros() - base()) / kMinute);
    return out;
}

// Unlike a missing file in a byte comparison with real content, a missing file here looks the same
// as an empty one, since both give an empty array.
QByteArray bytesOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Versions of every note, "id:title" newest first, notes in id order.
QStringList everything(const NoteHistory &history, const QStringList &ids)
{
    QStringList out;
    for (const QString &id : ids) {
        for (const NoteHistory::Version &v : history.versionsOf(id))
            out << id + u':' + v.note.title;
    }
    return out;
}

} // namespace

// Each test makes its own store or temporary folder, so none depends on files left by another.
class TestNoteHistory : public QObject
{
    Q_OBJECT

private slots:
    void versionsAreKeptWhenNotesAreReplaced_data();
    void versionsAreKeptWhenNotesAreReplaced();
    void caps_data();
    void caps();
    void restartKeepsEveryVersionAsKept();
    void unreadableFileIsMovedAsideNotOverwritten_data();
    void unreadableFileIsMovedAsideNotOverwritten();
    void unreadableFileThatCannotBeMovedIsLeftAlone();
    void failedWriteIsReported();
};

void TestNoteHistory::versionsAreKeptWhenNotesAreReplaced_data()
{
    // Note "n" is stored with the title A at the start. Steps, each at a minute:
    //   save T: the editor saves it with title T        sync T: a sync replaces it by T
    //   conflict T: the losing side of a conflict is T   restore T: the editor showed T before a restore
    //   softdelete, permanent, empty, purge
    //   deleted: it is stored deleted (no history), e.g. by another device
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("expected");

    // What is kept is the note about to be replaced, not the one being saved: storing B keeps A.
    QTest::newRow("first save keeps the stored note") << QStringList{"save B@0"} << QStringList{"edit:A@0"};
    QTest::newRow("saves within ten minutes keep one version")
        << QStringList{"save B@0", "save C@3", "save D@9"} << QStringList{"edit:A@0"};
    // The window runs from the last kept version. A is kept at 0, so the save at 5 keeps nothing.
    // At 10 the window is over and the stored note is C, which is kept; B is never listed. The
    // save at 12 falls into the window that began at 10.
    QTest::newRow("ten minutes on, the note as it was then")
        << QStringList{"save B@0", "save C@5", "save D@10", "save E@12"} << QStringList{"edit:C@10", "edit:A@0"};
    // Saving the same text neither keeps a version nor starts the window, so the save at 1 still
    // keeps A.
    QTest::newRow("a save that changes no text keeps nothing") << QStringList{"save A@0", "save B@1"}
                                                               << QStringList{"edit:A@1"};
    // Deleting ignores the edit window: B is kept only one minute after the version before it.
    QTest::newRow("soft delete keeps the last version")
        << QStringList{"save B@0", "softdelete@1"} << QStringList{"before-delete:B@1", "edit:A@0"};
    QTest::newRow("permanent delete after the soft delete keeps no copy")
        << QStringList{"softdelete@0", "permanent@1"} << QStringList{"before-delete:A@0"};
    // The deleted step records nothing, so emptying is the first chance to keep A. In the row
    // above, the soft delete had already kept it.
    QTest::newRow("emptying Recently Deleted") << QStringList{"deleted@0", "empty@1"}
                                               << QStringList{"before-delete:A@1"};
    // Thirty days are 43,200 minutes. One minute past that the note is purged and kept first; one
    // minute short of it, in the next row, nothing happens.
    QTest::newRow("the purge") << QStringList{"deleted@0", "purge@43201"} << QStringList{"before-delete:A@43201"};
    QTest::newRow("the purge of nothing due keeps nothing") << QStringList{"deleted@0", "purge@43199"} << QStringList{};
    QTest::newRow("before each sync") << QStringList{"sync B@0", "sync C@1"}
                                      << QStringList{"before-sync:B@1", "before-sync:A@0"};
    // The save at 1 comes a minute after a version was kept, yet B is kept, because a version from
    // a sync does not open the ten-minute window.
    QTest::newRow("a sync does not start an edit session")
        << QStringList{"sync B@0", "save C@1"} << QStringList{"edit:B@1", "before-sync:A@0"};
    // The restore at 20 opens the window, so the save at 21 keeps nothing. At 31, eleven minutes
    // on, the stored B is kept.
    QTest::newRow("a restore starts an edit session") << QStringList{"restore Z@20", "save B@21", "save C@31"}
                                                      << QStringList{"edit:B@31", "restore:Z@20"};
    QTest::newRow("the losing side of a conflict") << QStringList{"conflict Z@2"} << QStringList{"conflict:Z@2"};
    // The save has already kept A as the newest version, so the same text coming from a conflict
    // adds no second entry.
    QTest::newRow("the same as the newest version is not kept again")
        << QStringList{"save B@0", "conflict A@1"} << QStringList{"edit:A@0"};
}

void TestNoteHistory::versionsAreKeptWhenNotesAreReplaced()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, expected);

    TempStore temp;
    Clock clock = Clock::fixed(base());
    NoteHistory history(NoteHistory::pathBeside(temp.store->filePath()), clock);
    // The history is attached before the service writes anything, so it can see the later saves
    // and deletes. Storing A for the first time replaces nothing and leaves no version.
    history.attachTo(*temp.store);
    NotesService notes(*temp.store, clock);
    await(notes.replaceAllNotes({textNote(u"n"_s, u"A"_s)}));

    for (const QString &step : steps) {
        const QStringList parts = step.split(u'@');
        // The clock moves after the history and the service were given it, and both must follow:
        // the expected minutes depend on it.
        clock.setFixed(base() + parts[1].toLongLong() * kMinute);
        const QStringList words = parts[0].split(u' ');
        const QString what = words[0];
        // value(1) gives an empty string for steps without a title, such as "softdelete@1", where
        // words[1] would be out of range.
        const QString title = words.value(1);
        // The stored note is read afresh for each step, since sync and deleted work from its
        // current state. first() needs a note to be there, so a step that removes the note for
        // good has to be the last of its row.
        const QList<Note> all = await(notes.loadAllNotes());
        const Note stored = all.first();
        if (what == "save"_L1) {
            Note edited = textNote(u"n"_s, title);
            edited.setLastEdited(clock.nowLocal());
            await(notes.upsertNote(edited));
        } else if (what == "sync"_L1) {
            // Keeping comes before replacing, while the old note is still known. The deleted step
            // makes the same kind of replacement without this call and so leaves no version.
            history.keepBeforeReplace(stored);
            await(notes.replaceAllNotes({textNote(u"n"_s, title)}));
        } else if (what == "restore"_L1) {
            // Only the history is told here; the stored note does not change. A later save
            // therefore keeps the stored title, not Z.
            history.keep(textNote(u"n"_s, title), NoteHistory::Reason::Restore);
        } else if (what == "conflict"_L1) {
            history.keep(textNote(u"n"_s, title), NoteHistory::Reason::Conflict);
        } else if (what == "softdelete"_L1) {
            await(notes.softDeleteNote(u"n"_s));
        } else if (what == "permanent"_L1) {
            await(notes.permanentlyDeleteNote(u"n"_s));
        } else if (what == "empty"_L1) {
            await(notes.emptyRecentlyDeleted());
        } else if (what == "purge"_L1) {
            await(notes.purgeExpiredDeletedNotes());
        } else if (what == "deleted"_L1) {
            await(notes.replaceAllNotes({stored.copyWith({.deletedAt = clock.nowLocal()})}));
        } else {
            QFAIL(qPrintable(u"unknown step "_s + step));
        }
    }
    await(history.whenLoaded());
    QCOMPARE(described(history.versionsOf(u"n"_s)), expected);
}

void TestNoteHistory::caps_data()
{
    // Versions kept as "note:title:length@day" (length of the body, 0 for a short one),
    // then looked at on a later day: what is left, newest first.
    QTest::addColumn<QStringList>("kept");
    QTest::addColumn<int>("lookDay");
    QTest::addColumn<qint64>("totalSize");
    QTest::addColumn<QStringList>("expected");

    // About 10^12, far beyond what these rows can reach, so only the age and count limits apply.
    const qint64 unlimited = 1LL << 40;
    // On day 32, v1 is 32 days old and w1 is 31, so both go and note b has no versions left. v2 is
    // 22 days old and stays.
    QTest::newRow("older than thirty days is dropped")
        << QStringList{"a:v1:0@0", "a:v2:0@10", "b:w1:0@1", "a:v3:0@25"} << 32 << unlimited
        << QStringList{"a:v3", "a:v2"};
    QTest::newRow("thirty days exactly stays")
        << QStringList{"a:v1:0@0", "a:v2:0@10"} << 30 << unlimited << QStringList{"a:v2", "a:v1"};

    QStringList many;
    QStringList newest50;
    for (int i = 1; i <= 55; ++i)
        many << u"a:v%1:0@0"_s.arg(i);
    // The loop runs from v55 down to v6, which makes 50 entries; v1 to v5 are the ones dropped.
    // Note b keeps its version because the count is per note.
    for (int i = 55; i > 5; --i)
        newest50 << u"a:v%1"_s.arg(i);
    many << u"b:w1:0@0"_s;
    newest50 << u"b:w1"_s;
    QTest::newRow("fifty per note, oldest dropped first") << many << 0 << unlimited << newest50;

    // Each long version takes about 10,000 characters with its note's other fields.
    QTest::newRow("over the total the largest history gives up its oldest")
        << QStringList{"a:v1:10000@0", "b:w1:0@0", "a:v2:10000@0", "b:w2:0@0", "a:v3:10000@0"} << 0
        << qint64(25000) << QStringList{"a:v3", "a:v2", "b:w2", "b:w1"};
    // The bodies add up to 38,000. Note a holds 20,000 of that against 18,000 for b, so a gives up
    // v1, and the remaining 28,000 fit.
    QTest::newRow("over the total again")
        << QStringList{"a:v1:10000@0", "b:w1:9000@0", "a:v2:10000@0", "b:w2:9000@0"} << 0 << qint64(30000)
        << QStringList{"a:v2", "b:w2", "b:w1"};
}

void TestNoteHistory::caps()
{
    QFETCH(QStringList, kept);
    QFETCH(int, lookDay);
    QFETCH(qint64, totalSize);
    QFETCH(QStringList, expected);

    QTemporaryDir dir;
    const QString path = dir.filePath(NoteHistory::kFileName);
    Clock clock = Clock::fixed(base());
    NoteHistory::Limits limits;
    // Only the total changes. The limits of thirty days and fifty versions remain at their
    // defaults, which the first rows rely on.
    limits.totalSize = totalSize;
    {
        NoteHistory history(path, clock);
        history.setLimits(limits);
        for (const QString &k : kept) {
            const QStringList parts = k.split(u'@');
            const QStringList fields = parts[0].split(u':');
            // The clock may step back between versions of different notes, as from day 10 to day 1
            // in the first row. Within one note the days do not go down.
            clock.setFixed(base() + parts[1].toLongLong() * kDay);
            history.keep(textNote(fields[0], fields[1], fields[2].toLongLong()), NoteHistory::Reason::Conflict);
            await(history.whenLoaded());
        }
        await(history.flush());
        // No version is kept after this move, so listing alone must already leave out what has
        // expired since the last keep.
        clock.setFixed(base() + lookDay * kDay);
        QCOMPARE(everything(history, {u"a"_s, u"b"_s}), expected);
        QVERIFY(history.totalSize() <= totalSize);
    }
    // The same after a restart, read from the file.
    NoteHistory again(path, clock);
    again.setLimits(limits);
    await(again.whenLoaded());
    // The file was flushed before the clock moved to the look day, so it can still hold expired
    // versions. The reopened history has to apply the age limit itself.
    QCOMPARE(everything(again, {u"a"_s, u"b"_s}), expected);
}

void TestNoteHistory::restartKeepsEveryVersionAsKept()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(NoteHistory::kFileName);
    Clock clock = Clock::fixed(base());
    QList<Note> kept;
    {
        NoteHistory history(path, clock);
        int minute = 0;
        // One version for each of five reasons, at minutes 0 to 4, so that a reason written or
        // read wrongly shows in the labels.
        for (NoteHistory::Reason reason : {NoteHistory::Reason::Edit, NoteHistory::Reason::BeforeSync,
                                           NoteHistory::Reason::Conflict, NoteHistory::Reason::BeforeDelete,
                                           NoteHistory::Reason::Restore}) {
            clock.setFixed(base() + minute * kMinute);
            // The quotes and the non-ASCII characters test JSON escaping and UTF-8, and the body
            // is itself JSON text that has to be escaped once more.
            Note n = textNote(u"n"_s, u"Version \"%1\" ✓ ü"_s.arg(minute));
            n.body = u"[{\"insert\":\"line %1\\n\"}]"_s.arg(minute);
            n.tags = {u"work"_s, u"home"_s};
            n.folderId = u"f1"_s;
            n.colorIndex = minute;
            n.isLocked = minute % 2 == 1;
            n.setLastEdited(clock.nowLocal());
            // Raw JSON text that begins with a comma. It stands for members of a note outside its
            // named fields, which must also survive the file.
            n.otherMembers = u",\"extra\":[1,2]"_s;
            history.keep(n, reason);
            // Prepending puts the newest note first, the order of versionsOf, so that the two
            // lists can be compared by index.
            kept.prepend(n);
            ++minute;
        }
        await(history.flush());
    }
    // Written only on the worker, so nothing is left for the destructor: the file alone holds them.
    NoteHistory again(path, clock);
    // Construction does not wait for the file, so a caller must await whenLoaded before trusting
    // the list.
    QVERIFY(!again.isLoaded());
    await(again.whenLoaded());
    QVERIFY(again.problem().isEmpty());
    const QList<NoteHistory::Version> versions = again.versionsOf(u"n"_s);
    QCOMPARE(described(versions),
             (QStringList{u"restore:Version \"4\" ✓ ü@4"_s, u"before-delete:Version \"3\" ✓ ü@3"_s,
                          u"conflict:Version \"2\" ✓ ü@2"_s, u"before-sync:Version \"1\" ✓ ü@1"_s,
                          u"edit:Version \"0\" ✓ ü@0"_s}));
    // The labels cover only reason, title and time. This comparison covers the rest of the stored
    // note, such as tags, folder, lock and extra members.
    for (int i = 0; i < versions.size(); ++i)
        QVERIFY2(versions[i].note.sameStoredForm(kept[i]), qPrintable(versions[i].note.toJson()));
}

void TestNoteHistory::unreadableFileIsMovedAsideNotOverwritten_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::newRow("not JSON") << QByteArray("{\"format\":1,\"versions\":[{\"keptAt\":");
    QTest::newRow("not an object") << QByteArray("[]");
    // The bytes FF and FE never occur in valid UTF-8. Without them the file would be a valid,
    // empty history.
    QTest::newRow("not UTF-8") << QByteArray("{\"format\":1,\"versions\":[],\"x\":\"\xff\xfe\"}");
    QTest::newRow("a version without its note")
        << QByteArray("{\"format\":1,\"versions\":[{\"keptAt\":\"2027-01-04T10:00:00.000Z\",\"reason\":\"edit\"}]}");
    QTest::newRow("a note that is not a note")
        << QByteArray("{\"format\":1,\"versions\":[{\"keptAt\":\"2027-01-04T10:00:00.000Z\",\"reason\":\"edit\","
                      "\"note\":{\"id\":\"n\",\"title\":3}}]}");
    // Everything but the reason is well formed, so one entry that is not understood is enough to
    // set the whole file aside.
    QTest::newRow("an unknown reason")
        << QByteArray("{\"format\":1,\"versions\":[{\"keptAt\":\"2027-01-04T10:00:00.000Z\",\"reason\":\"whim\","
                      "\"note\":{\"id\":\"n\",\"title\":\"t\",\"body\":\"b\",\"lastEdited\":\"2027-01-04T10:00:00.000\","
                      "\"colorIndex\":0}}]}");
    // The list is empty and the JSON is valid, yet the format number alone must stop this file
    // from being overwritten.
    QTest::newRow("a later format") << QByteArray("{\"format\":2,\"versions\":[]}");
}

void TestNoteHistory::unreadableFileIsMovedAsideNotOverwritten()
{
    QFETCH(QByteArray, stored);
    QTemporaryDir dir;
    const QString path = dir.filePath(NoteHistory::kFileName);
    writeBytes(path, stored);
    Clock clock = Clock::fixed(base());
    {
        NoteHistory history(path, clock);
        // The version is kept without waiting for the load, so it has to outlast the discovery
        // that the file is unreadable.
        history.keep(textNote(u"n"_s, u"New"_s), NoteHistory::Reason::Conflict);
        await(history.flush());
        QVERIFY(!history.problem().isEmpty());
        QVERIFY(!history.movedAsidePath().isEmpty());
        QCOMPARE(bytesOf(history.movedAsidePath()), stored);
        // The copy stays in the folder of the history file, under another name.
        QCOMPARE(QFileInfo(history.movedAsidePath()).absolutePath(), QFileInfo(path).absolutePath());
    }
    // A new history finds a sound file at the usual path, holding the version kept while the old
    // file was being set aside.
    NoteHistory again(path, clock);
    await(again.whenLoaded());
    QVERIFY(again.problem().isEmpty());
    QCOMPARE(described(again.versionsOf(u"n"_s)), QStringList{u"conflict:New@0"_s});
}

void TestNoteHistory::unreadableFileThatCannotBeMovedIsLeftAlone()
{
#ifdef Q_OS_WIN
    QSKIP("folder modes are POSIX");
#else
    QTemporaryDir dir;
    const QString folder = dir.filePath(u"data"_s);
    QVERIFY(QDir().mkdir(folder));
    const QString path = QDir(folder).filePath(NoteHistory::kFileName);
    const QByteArray stored("not json at all");
    writeBytes(path, stored);
    // Read and execute without write: files in the folder can still be opened, but none can be
    // created, renamed or removed.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
    // Without write permission the temporary folder could not be cleaned up, so the guard gives it
    // back even when a check fails or the test is skipped.
    auto restore = qScopeGuard([&] { QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); });
    // Root is not bound by folder modes. If the probe file can be created, the failure under test
    // cannot happen.
    if (QFile(QDir(folder).filePath(u"probe"_s)).open(QIODevice::WriteOnly))
        QSKIP("this user writes into read-only folders (root)");

    Clock clock = Clock::fixed(base());
    NoteHistory history(path, clock);
    QSignalSpy failed(&history, &NoteHistory::writeFailed);
    history.keep(textNote(u"n"_s, u"New"_s), NoteHistory::Reason::Conflict);
    // The old file cannot be moved out of the way, so writing has to fail rather than replace it,
    // and flush passes the failure on as an exception.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, await(history.flush()));
    QVERIFY(!failed.isEmpty());
    QVERIFY(history.movedAsidePath().isEmpty());
    QVERIFY(history.problem().contains(u"could not be read"_s));
    restore.dismiss();
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(bytesOf(path), stored);
    // No other file may be in the folder, neither a partly written one nor a moved copy.
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{NoteHistory::kFileName});
#endif
}

void TestNoteHistory::failedWriteIsReported()
{
    QTemporaryDir dir;
    // pathBeside derives the history path from a store path, so the history ends up next to a
    // store that cannot be written.
    const QString path = NoteHistory::pathBeside(unwritablePath(dir));
    NoteHistory history(path, Clock::fixed(base()));
    QSignalSpy failed(&history, &NoteHistory::writeFailed);
    history.keep(textNote(u"n"_s, u"New"_s), NoteHistory::Reason::Edit);
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, await(history.flush()));
    // One failed write gives exactly one signal, in addition to the exception from flush. Its
    // first argument names the file with native separators.
    QCOMPARE(failed.size(), 1);
    QVERIFY(failed.first().first().toString().contains(QDir::toNativeSeparators(path)));
    QVERIFY(history.problem().contains(u"could not be saved"_s));
    // What was kept is still listed for this run.
    QCOMPARE(described(history.versionsOf(u"n"_s)), QStringList{u"edit:New@0"_s});
}

QTEST_GUILESS_MAIN(TestNoteHistory)
#include "tst_note_history.moc"
