/*
 * Exercises the note and folder services, the change tracker and the list codec against a real
 * preferences file in a temporary store. A typical test builds a service over the store, awaits
 * its coroutines, then compares the result, the text held in the store, or what a reopened store
 * reads back from disk. Two things make the expected values exact: a fixed clock and a Berlin time
 * zone, in which summer local times run two hours ahead of UTC. Data-driven tests take their rows
 * from the function of the same name ending in _data. Each test starts from an empty store, so
 * their order does not matter.
 */
#include "test_support.h"
#include "time_zone.h"

#include "fakes/memory_file_write.h"

#include "models/json_text.h"
#include "services/data_change_tracker.h"
#include "services/folders_service.h"
#include "services/notes_service.h"
#include "services/tombstones.h"
#include "services/record_list_codec.h"

#include <QCborArray>
#include <QCborMap>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSemaphore>
#include <QThreadPool>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#endif

namespace {

// 2024-06-01T12:00:00Z
constexpr qint64 kNow = 1717243200LL * 1000000LL;
// Times here are in microseconds since the epoch, so an hour is 3600 * 1,000,000 = 3,600,000,000.
// The LL suffix keeps the product in 64 bits.
constexpr qint64 kHour = 3600LL * 1000000LL;

// Gives a note whose lastEdited has no zone suffix and is therefore local: 10:00 in Berlin, or
// 08:00Z. No UTC instant is set, and tests rely on that to tell an untouched note from one the
// service has stamped.
Note makeNote(const QString &id, const QString &title = QStringLiteral("t"))
{
    Note n;
    n.id = id;
    n.title = title;
    n.body = QStringLiteral("[{\"insert\":\"x\\n\"}]");
    n.lastEdited = *DateTime::parse(u"2024-05-01T10:00:00.000");
    n.colorIndex = 2;
    return n;
}

// The last two values are colorIndex 1 and isLocked false, in the order the JSON check in
// foldersAppendAndReplaceInPlace confirms.
Folder makeFolder(const QString &id, const QString &name)
{
    return Folder{id, name, 1, false};
}

// Keeps the order of the list and repeats duplicate ids, so one comparison checks content,
// position and count together.
QStringList ids(const QList<Note> &notes)
{
    QStringList out;
    for (const Note &n : notes)
        out << n.id;
    return out;
}

} // namespace

// Qt Test runs each private slot as a test, calls init() before every one and before every data
// row, and treats initTestCase() and the _data functions specially. Helpers placed under "private
// slots" would be run as tests too, which is why those here stand above it.
class TestStores : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempStore> t;
    // Handed to the services as they are built. init() puts it back to kNow, because the daylight
    // saving test moves it.
    Clock clock = Clock::fixed(kNow);

    // Builds a new service on each call, over whatever store is open at that moment. After a
    // reopen the tests ask for a new service instead of carrying on with the earlier one.
    NotesService notes() { return NotesService(*t->store, clock); }
    FoldersService folders() { return FoldersService(*t->store, clock); }
    DataChangeTracker tracker() { return DataChangeTracker(*t->store, clock); }
    // Reads the raw text under the tracker's key. An empty optional means no change has been
    // stamped, which getLastModified() would hide behind its epoch fallback.
    std::optional<QString> stamp() { return t->store->getString("last_data_modified"); }
    // Reopens the store as a side effect, so a service made earlier should not be used after this
    // call. It checks what reached the disk, not what a service still has in memory.
    QList<Note> stored()
    {
        // What a new process reads from disk.
        t->reopen();
        return await(notes().loadAllNotes());
    }

private slots:
    // Expected local times depend on this zone. For example, 2024-05-02T14:00 without a suffix
    // must mean 12:00Z for the purge rows to hold.
    void initTestCase() { USE_TIME_ZONE("Europe/Berlin", ZoneNeeds::OffsetsOnly); }
    void init()
    {
        // A new store per test and per data row keeps stamps, tombstones and stored lists from
        // leaking into the next one.
        t = std::make_unique<TempStore>();
        clock.setFixed(kNow);
    }

    // Loading from a store with no keys gives empty lists and must not count as a change, hence
    // the missing stamp before the first upsert.
    void emptyStoreThenFirstUpsert()
    {
        auto s = notes();
        QVERIFY(await(s.loadNotes()).isEmpty());
        QVERIFY(await(s.loadArchivedNotes()).isEmpty());
        QVERIFY(await(s.loadDeletedNotes()).isEmpty());
        QVERIFY(await(folders().loadFolders()).isEmpty());
        QVERIFY(!stamp());

        await(s.upsertNote(makeNote("1")));
        const QString text = *t->store->getString("notes");
        // The list is stored as one string holding a JSON array. With a single note it is that
        // note's own JSON between brackets, with no added spaces.
        QCOMPARE(text, "[" + makeNote("1").toJson() + "]");
        QCOMPARE(stamp(), std::optional<QString>("2024-06-01T12:00:00.000Z"));
        QCOMPARE(ids(stored()), QStringList{"1"});
    }

    // New ids go to the front, so a, b, c are stored as c, b, a. Writing b again replaces it at
    // index 1 and does not move it to the front.
    void upsertInsertsAtFrontAndReplacesInPlace()
    {
        auto s = notes();
        await(s.upsertNote(makeNote("a")));
        await(s.upsertNote(makeNote("b")));
        await(s.upsertNote(makeNote("c")));
        await(s.upsertNote(makeNote("b", "changed")));
        const QList<Note> all = stored();
        QCOMPARE(ids(all), (QStringList{"c", "b", "a"}));
        QCOMPARE(all[1].title, QStringLiteral("changed"));
    }

    // Walks notes through archive, delete and restore, and checks that each of the three lists
    // shows a note in one state only and that stored positions survive every flag change.
    void listsAndFlagChanges()
    {
        auto s = notes();
        // This note is both archived and deleted, to show which flag decides the list it appears
        // in.
        Note old = makeNote("old");
        old.isArchived = true;
        old.deletedAt = *DateTime::parse(u"2024-05-20T08:00:00.000");
        await(s.replaceAllNotes({makeNote("live"), makeNote("arch").copyWith({.isArchived = true}), old,
                                 makeNote("del").copyWith({.deletedAt = *DateTime::parse(u"2024-05-30T08:00:00.000Z")})}));
        QCOMPARE(ids(await(s.loadNotes())), QStringList{"live"});
        QCOMPARE(ids(await(s.loadArchivedNotes())), QStringList{"arch"});
        // Most recently deleted first; archived-and-deleted counts only as deleted.
        QCOMPARE(ids(await(s.loadDeletedNotes())), (QStringList{"del", "old"}));

        // Soft delete of an archived note clears the archive flag, so restore makes it active.
        await(s.softDeleteNote("arch"));
        Note deleted = await(s.loadDeletedNotes()).first();
        QCOMPARE(deleted.id, QStringLiteral("arch"));
        QVERIFY(!deleted.isArchived);
        // The deletion time is written as a local value, yet its instant must equal the clock's:
        // 14:00 in Berlin for 12:00Z.
        QVERIFY(!deleted.deletedAt->isUtc());
        QCOMPARE(deleted.deletedAt->instantMicros(), kNow);
        await(s.restoreNote("arch"));
        // The order follows the stored list, not the order of the changes: arch was restored last
        // but stands after live.
        QCOMPARE(ids(await(s.loadNotes())), (QStringList{"live", "arch"}));

        // Restore of an archived note that was never deleted makes it active too.
        await(s.archiveNote("live"));
        QCOMPARE(ids(await(s.loadArchivedNotes())), QStringList{"live"});
        await(s.restoreNote("live"));
        await(s.togglePin("live", true));
        await(s.archiveNote("arch"));
        await(s.unarchiveNote("arch"));
        const QList<Note> all = stored();
        QCOMPARE(ids(all), (QStringList{"live", "arch", "old", "del"})); // positions kept
        QVERIFY(all[0].isPinned && !all[0].isArchived && !all[0].deletedAt);
        QVERIFY(!all[1].isArchived);
        // Only a restore stamps lastEdited (so an older deletion elsewhere cannot win it
        // back at the next sync), with its UTC instant; no other change touches it.
        for (const Note &n : all) {
            // The notes old and del were not restored, so they must still have the value from
            // makeNote() and no UTC instant.
            const bool restored = n.id == "live" || n.id == "arch";
            QCOMPARE(n.lastEdited.instantMicros(), restored ? kNow : DateTime::parse(u"2024-05-01T10:00:00.000")->instantMicros());
            QCOMPARE(n.lastEditedUtc.has_value(), restored);
            if (restored)
                QCOMPARE(n.lastEditedUtc->instantMicros(), kNow);
        }
    }

    // Changes to one note act on the first match, while permanent deletion removes every match. A
    // copy left behind would bring the note back after the user deleted it for good.
    void duplicateIdsFirstOnlyExceptRemoval()
    {
        auto s = notes();
        // Repeated ids given to replaceAllNotes() stay repeated in memory. Ids repeated in the
        // file are treated differently on reading, see repeatedIdsActOnTheirOwnNote().
        await(s.replaceAllNotes({makeNote("x", "first"), makeNote("y"), makeNote("x", "second")}));
        await(s.archiveNote("x"));
        QList<Note> all = await(s.loadAllNotes());
        QVERIFY(all[0].isArchived);
        QVERIFY(!all[2].isArchived);
        await(s.permanentlyDeleteNote("x"));
        QCOMPARE(ids(stored()), QStringList{"y"});
    }

    void unknownIdStillWritesAndStamps()
    {
        auto s = notes();
        await(s.replaceAllNotes({makeNote("a")}));
        // replaceAllNotes() leaves no stamp, so the one found at the end can only come from
        // archiveNote().
        QVERIFY(!stamp());
        await(s.archiveNote("nope"));
        QCOMPARE(ids(await(s.loadNotes())), QStringList{"a"});
        QVERIFY(stamp());
    }

    // The limit is strict: a note goes only when it has been deleted for more than 720 hours. Rows
    // one microsecond apart pin this for both UTC and local deletion times.
    void purgeBoundary_data()
    {
        QTest::addColumn<QString>("deletedAtUtc");
        QTest::addColumn<bool>("kept");
        // now is 2024-06-01T12:00:00Z; 720 hours earlier is 2024-05-02T12:00:00Z.
        QTest::newRow("exactly 720 h stays") << "2024-05-02T12:00:00.000Z" << true;
        QTest::newRow("1 us earlier goes") << "2024-05-02T11:59:59.999999Z" << false;
        // With no suffix the value is Berlin time: 14:00 minus two hours is 12:00Z, exactly the
        // boundary. Reading it as UTC would not change this row's result, but it would break the
        // next one, where 13:59:59.999999 has to fall outside.
        QTest::newRow("local value at the boundary stays") << "2024-05-02T14:00:00.000" << true;
        QTest::newRow("local value 1 us earlier goes") << "2024-05-02T13:59:59.999999" << false;
        QTest::newRow("recent stays") << "2024-05-31T12:00:00.000Z" << true;
    }

    // The note live has no deletion time and must survive in every row, so a purge that went by
    // anything else would show.
    void purgeBoundary()
    {
        QFETCH(QString, deletedAtUtc);
        QFETCH(bool, kept);
        auto s = notes();
        await(s.replaceAllNotes({makeNote("live"), makeNote("d").copyWith({.deletedAt = *DateTime::parse(deletedAtUtc)})}));
        await(s.purgeExpiredDeletedNotes());
        QCOMPARE(ids(stored()), (kept ? QStringList{"live", "d"} : QStringList{"live"}));
    }

    void purgeAcrossDaylightSavingCountsElapsedTime_data()
    {
        // The times are local to the zone in the row. Berlin: noon on 20 April is 10:00Z, and 720
        // hours earlier is 10:00Z on 21 March, which was 11:00 local before the change. So 11:30
        // is 719.5 hours ago and 10:59:59 is 720 hours and one second ago.
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("now");
        QTest::addColumn<QString>("halfHourInside");
        QTest::addColumn<QString>("secondOutside");
        // Clocks moved forward in between: 30 calendar days before "now" is only 719
        // elapsed hours ago.
        QTest::newRow("Berlin, clocks forward on 2024-03-31")
            << QByteArray("Europe/Berlin") << "2024-04-20T12:00:00.000" << "2024-03-21T11:30:00.000"
            << "2024-03-21T10:59:59.000";
        // The same sum west of Greenwich: noon on 30 March is 16:00Z, and 720 hours earlier is
        // 11:00 local on 29 February, still in winter time. A count in calendar days would put the
        // limit at noon and drop the 11:30 note.
        QTest::newRow("New York, clocks forward on 2024-03-10")
            << QByteArray("America/New_York") << "2024-03-30T12:00:00.000" << "2024-02-29T11:30:00.000"
            << "2024-02-29T10:59:59.000";
    }

    void purgeAcrossDaylightSavingCountsElapsedTime()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QString, now);
        QFETCH(QString, halfHourInside);
        QFETCH(QString, secondOutside);
        // Has to come before any of the times are parsed, since they carry no suffix and take
        // their offset from the zone in force.
        SCOPED_TIME_ZONE(zone.constData(), ZoneNeeds::Transitions);
        // Set before the service is built, so the service starts out with the moved clock.
        clock.setFixed(DateTime::parse(now)->instantMicros());
        auto s = notes();
        await(s.replaceAllNotes({makeNote("719.5h").copyWith({.deletedAt = *DateTime::parse(halfHourInside)}),
                                 makeNote("720h+1s").copyWith({.deletedAt = *DateTime::parse(secondOutside)})}));
        await(s.purgeExpiredDeletedNotes());
        QCOMPARE(ids(stored()), QStringList{"719.5h"});
    }

    // The purge counts as a change even when it removes nothing, the same rule as for an unknown
    // id.
    void purgeWithNothingToRemoveStillStamps()
    {
        auto s = notes();
        await(s.replaceAllNotes({makeNote("a")}));
        await(s.purgeExpiredDeletedNotes());
        QCOMPARE(stamp(), std::optional<QString>("2024-06-01T12:00:00.000Z"));
    }

    // Replacing whole lists must not look like a local edit: an earlier time set on the tracker
    // has to survive both calls unchanged.
    void replaceAllLeavesTheTrackerAlone()
    {
        auto tr = tracker();
        // January is winter time, one hour ahead of UTC, so 01:00 local is stored as midnight UTC.
        await(tr.setTime(*DateTime::parse(u"2023-01-01T01:00:00.000")));
        QCOMPARE(stamp(), std::optional<QString>("2023-01-01T00:00:00.000Z")); // local converted to UTC
        await(notes().replaceAllNotes({makeNote("a")}));
        await(folders().replaceAllFolders({makeFolder("f", "F")}));
        QCOMPARE(stamp(), std::optional<QString>("2023-01-01T00:00:00.000Z"));
        QCOMPARE(await(tr.getLastModified()).toIso8601(), QStringLiteral("2023-01-01T00:00:00.000Z"));
    }

    // A missing value, text that is no date and a value of the wrong JSON type must all give the
    // same fallback and not an error.
    void trackerFallsBackToTheEpoch_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::newRow("nothing stored") << QByteArray("{}");
        QTest::newRow("not a date-time") << QByteArray(R"({"last_data_modified":"garbage"})");
        QTest::newRow("another type") << QByteArray(R"({"last_data_modified":5})");
    }

    void trackerFallsBackToTheEpoch()
    {
        QFETCH(QByteArray, file);
        // Writes the whole preferences file directly, because the row with a number under the key
        // could not be made through setString().
        t->writeFile(file);
        const DateTime dt = await(tracker().getLastModified());
        QCOMPARE(dt.instantMicros(), 0);
        // The fallback is instant 0 but marked as local, unlike the UTC text that a real stamp is
        // stored as.
        QVERIFY(!dt.isUtc());
    }

    // Removing a note for good leaves a tombstone beside the collection, so a backup or
    // another machine cannot bring it back; moving it to Recently Deleted does not.
    void removalsForGoodLeaveTombstones_data()
    {
        QTest::addColumn<QString>("operation");
        // Ids expected to have a tombstone, in sorted order, because the test sorts what it finds
        // before comparing.
        QTest::addColumn<QStringList>("gone");
        QTest::newRow("delete forever") << "permanentlyDelete" << QStringList{"del"};
        QTest::newRow("empty Recently Deleted") << "empty" << QStringList{"del", "old"};
        QTest::newRow("30-day purge") << "purge" << QStringList{"old"};
        QTest::newRow("soft delete") << "softDelete" << QStringList{};
        QTest::newRow("purge with nothing to purge") << "purgeNothing" << QStringList{};
    }

    void removalsForGoodLeaveTombstones()
    {
        QFETCH(QString, operation);
        QFETCH(QStringList, gone);
        Note del = makeNote("del");
        // Deleted an hour ago, so the purge leaves this note alone, while the next one is an hour
        // past the purge age. That difference is what separates the "empty" row from the "purge"
        // row.
        del.deletedAt = DateTime::fromInstant(kNow - kHour, false);
        Note old = makeNote("old");
        old.deletedAt = DateTime::fromInstant(kNow - NotesService::kPurgeAgeMicros - kHour, false);
        auto s = notes();
        await(s.replaceAllNotes(operation == "purgeNothing" ? QList<Note>{makeNote("live")}
                                                            : QList<Note>{makeNote("live"), del, old}));
        if (operation == "permanentlyDelete")
            await(s.permanentlyDeleteNote("del"));
        else if (operation == "empty")
            await(s.emptyRecentlyDeleted());
        else if (operation == "purge" || operation == "purgeNothing")
            await(s.purgeExpiredDeletedNotes());
        else
            await(s.softDeleteNote("live"));
        // Tombstones are read after a reopen, so they must have been written to the file along
        // with the removal.
        t->reopen();
        QStringList ids;
        for (const Tombstone &tomb : notes().tombstones()) {
            ids << tomb.id;
            // A tombstone carries the time of the final removal, not the time the note was moved
            // to Recently Deleted: for del that would have been an hour earlier.
            QCOMPARE(tomb.deletedAt.instantMicros(), kNow);
        }
        ids.sort();
        QCOMPARE(ids, gone);
        // When nothing was removed for good, the key itself must be absent; an empty list under it
        // would fail here.
        QCOMPARE(t->store->contains(Tombstones::kKey), !gone.isEmpty());
    }

    // A download is what the run merged from the notes it read; what changed here while
    // it ran is not lost.
    void downloadMeetsChangesMadeDuringTheRun_data()
    {
        // The three times used by the test decide the rows: a downloaded edit is from three hours
        // before now, a tombstone from two hours before, and a local edit from one hour before.
        QTest::addColumn<QString>("here");       // the note now: "same" as the run read it, or a new title
        QTest::addColumn<QString>("downloaded"); // the note in the download: "same", a title, or "gone"
        QTest::addColumn<QStringList>("titles"); // stored afterwards, sorted
        QTest::addColumn<int>("copies");
        QTest::newRow("unchanged here: the download stands") << "same" << "Theirs" << QStringList{"Theirs"} << 0;
        QTest::newRow("changed only here") << "Mine" << "same" << QStringList{"Mine"} << 0;
        // The local edit is the later one and keeps its title. The other becomes a copy with a
        // suffix: three hours before now is 09:00Z, or 11:00 in Berlin, the time in the expected
        // title.
        QTest::newRow("changed on both: later wins, other copied")
            << "Mine" << "Theirs" << QStringList{"Mine", "Theirs (conflict 2024-06-01 11:00)"} << 1;
        QTest::newRow("removed for good elsewhere, unchanged here") << "same" << "gone" << QStringList{} << 0;
        // Unlike the row above, the edit at 11:00Z is newer than the tombstone at 10:00Z, so the
        // note stays.
        QTest::newRow("removed for good elsewhere, edited here since") << "Mine" << "gone" << QStringList{"Mine"} << 0;
    }

    void downloadMeetsChangesMadeDuringTheRun()
    {
        QFETCH(QString, here);
        QFETCH(QString, downloaded);
        QFETCH(QStringList, titles);
        QFETCH(int, copies);
        // The state both sides started from. Passing it to the merge is what lets the service tell
        // which side changed.
        const Note read = makeNote("a", "Read");
        auto s = notes();
        await(s.replaceAllNotes({read}));
        QList<Note> download{read};
        QList<Tombstone> tombstones;
        if (downloaded == "gone") {
            download.clear();
            // A removal elsewhere shows up as two things: the note is missing from the download
            // and a tombstone names it.
            tombstones.append({"a", DateTime::fromInstant(kNow - 2 * kHour, true)});
        } else if (downloaded != "same") {
            download[0].title = downloaded;
            download[0].setLastEdited(DateTime::fromInstant(kNow - 3 * kHour, false));
        }
        if (here != "same") {
            // Stands for an edit made while the run was under way: it reaches the store after the
            // run read its notes and before the merge.
            Note mine = read;
            mine.title = here;
            mine.setLastEdited(DateTime::fromInstant(kNow - kHour, false));
            await(s.upsertNote(mine));
        }
        // The result is the number of conflict copies made, which is above zero only when both
        // sides changed the same note.
        QCOMPARE(await(s.mergeDownloadedNotes(download, {read}, tombstones)), copies);
        QStringList stored;
        // The local list hides the member function of the same name, so the call needs "this".
        for (const Note &n : this->stored())
            stored << n.title;
        // Titles are compared sorted, so this test says nothing about where a copy is placed.
        stored.sort();
        QCOMPARE(stored, titles);
    }

    // Notes this version never changed are written back byte for byte: no UTC instant
    // is added to them, and another writer's members stay where they were.
    void untouchedNotesKeepTheirBytes()
    {
        // This text has no lastEditedUtc member. The one below has it, followed by a member
        // unknown to the note type, so between them they show that nothing is added, dropped or
        // moved.
        const QString older = QStringLiteral(
            "{\"id\":\"old\",\"title\":\"Old\",\"body\":\"b\",\"lastEdited\":\"2024-05-01T10:00:00.000\",\"colorIndex\":1,"
            "\"isArchived\":false,\"isPinned\":false,\"isLocked\":false,\"deletedAt\":null,\"tags\":[],\"folderId\":null}");
        const QString other = QStringLiteral(
            "{\"id\":\"other\",\"title\":\"O\",\"body\":\"b\",\"lastEdited\":\"2024-05-01T10:00:00.000\",\"colorIndex\":1,"
            "\"isArchived\":false,\"isPinned\":false,\"isLocked\":false,\"deletedAt\":null,\"tags\":[],\"folderId\":null,"
            "\"lastEditedUtc\":\"2024-05-01T08:00:00.000Z\",\"reminder\":{\"at\":3}}");
        await(t->store->setString("notes", "[" + older + "," + other + "]"));
        t->reopen();
        auto s = notes();
        await(s.purgeExpiredDeletedNotes()); // the home screen's start-up rewrite
        Note fresh = makeNote("new");
        // Sets the local time and the UTC instant together, which gives the pair checked at the
        // end: 14:00 in Berlin and 12:00Z.
        fresh.setLastEdited(DateTime::fromInstant(kNow, false));
        await(s.upsertNote(fresh));
        t->reopen();
        const QString text = *t->store->getString("notes");
        QVERIFY2(text.contains(older), qPrintable(text));
        QVERIFY2(text.contains(other), qPrintable(text));
        // The closing brace in the pattern also fixes lastEditedUtc as the last member of a note
        // written here.
        QVERIFY2(text.contains("\"lastEdited\":\"2024-06-01T14:00:00.000\",") && text.contains("\"lastEditedUtc\":\"2024-06-01T12:00:00.000Z\"}"),
                 qPrintable(text));
    }

    // Detaching must reach archived and deleted notes as well, since restoring one later would
    // otherwise bring back a link to a folder that is gone.
    void removeFolderFromNotesDetachesEveryMatch()
    {
        auto s = notes();
        Note inLive = makeNote("live");
        inLive.folderId = "f1";
        Note inArchive = makeNote("arch").copyWith({.isArchived = true});
        inArchive.folderId = "f1";
        Note inBin = makeNote("bin").copyWith({.deletedAt = clock.nowLocal()});
        inBin.folderId = "f1";
        Note other = makeNote("other");
        other.folderId = "f2";
        await(s.replaceAllNotes({inLive, other, inArchive, inBin}));
        await(folders().replaceAllFolders({makeFolder("f1", "One"), makeFolder("f2", "Two")}));

        // Two separate steps: this one clears the link in the notes, the next one removes the
        // folder. A caller that wants both has to make both calls.
        await(s.removeFolderFromNotes("f1"));
        await(folders().deleteFolder("f1"));
        const QList<Note> all = stored();
        QCOMPARE(ids(all), (QStringList{"live", "other", "arch", "bin"}));
        QVERIFY(!all[0].folderId && !all[2].folderId && !all[3].folderId);
        QCOMPARE(all[1].folderId, std::optional<QString>("f2"));
        QVERIFY(all[2].isArchived && all[3].deletedAt);
        QCOMPARE(await(folders().loadFolders()).size(), 1);
    }

    // Folders go to the end of the list, whereas notes go to the front. Writing an existing id
    // replaces the folder at its place, with all its values.
    void foldersAppendAndReplaceInPlace()
    {
        auto f = folders();
        await(f.upsertFolder(makeFolder("1", "Work")));
        await(f.upsertFolder(makeFolder("2", "Home")));
        await(f.upsertFolder(Folder{"1", "Job", 7, true}));
        t->reopen();
        const QList<Folder> all = await(folders().loadFolders());
        QCOMPARE(all.size(), 2);
        QCOMPARE(all[0].toJson(), QStringLiteral(R"({"id":"1","name":"Job","colorIndex":7,"isLocked":true})"));
        QCOMPARE(all[1].name, QStringLiteral("Home"));

        // Deleting an id that matches nothing still rewrites and stamps.
        await(t->store->remove("last_data_modified"));
        await(folders().deleteFolder("zzz"));
        QVERIFY(stamp());
        QCOMPARE(await(folders().loadFolders()).size(), 2);
    }

    // Covers text that is damaged as a whole. A single bad record inside a valid array is another
    // case, handled by the unreadable folder and note tests below.
    void malformedTextFailsEveryOperationWithoutWriting_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        QTest::newRow("notes not json") << "notes" << "[{\"id\":";
        QTest::newRow("notes not an array") << "notes" << "{}";
        QTest::newRow("folders not json") << "folders" << "nope";
        // A folder that would be valid in a list, but the outermost value has to be an array.
        QTest::newRow("folders not an array") << "folders" << R"({"id":"1","name":"n"})";
    }

    void malformedTextFailsEveryOperationWithoutWriting()
    {
        QFETCH(QString, key);
        QFETCH(QString, text);
        await(t->store->setString(key, text));
        const QByteArray before = t->fileBytes();
        auto n = notes();
        auto f = folders();
        // Holds functions and not started tasks, so each operation begins only when its turn comes
        // in the loop. Loads return a value, so they are wrapped in a coroutine to fit the common
        // Task<void> type.
        QList<std::function<QCoro::Task<void>()>> ops;
        if (key == "notes") {
            ops = {[&] { return n.upsertNote(makeNote("new")); }, [&] { return n.softDeleteNote("1"); },
                   [&] { return n.archiveNote("1"); }, [&] { return n.togglePin("1", true); },
                   [&] { return n.permanentlyDeleteNote("1"); }, [&] { return n.emptyRecentlyDeleted(); },
                   [&] { return n.purgeExpiredDeletedNotes(); }, [&] { return n.removeFolderFromNotes("1"); },
                   [&]() -> QCoro::Task<void> { co_await n.loadNotes(); },
                   [&]() -> QCoro::Task<void> { co_await n.loadDeletedNotes(); }};
        } else {
            ops = {[&] { return f.upsertFolder(makeFolder("9", "x")); }, [&] { return f.deleteFolder("1"); },
                   [&]() -> QCoro::Task<void> { co_await f.loadFolders(); }};
        }
        for (const auto &op : ops)
            QVERIFY_THROWS_EXCEPTION(FormatError, await(op()));
        QCOMPARE(t->store->getString(key), std::optional<QString>(text));
        QVERIFY(!stamp());
        // Waits for any outstanding write first; otherwise a wrong write could still be on its way
        // when the file is compared.
        await(t->store->flush());
        QCOMPARE(t->fileBytes(), before);
    }

    // A folder that cannot be read hides none of the others, and every write of the list
    // puts its stored text back unchanged at its place.
    void unreadableFolderStaysThroughEveryWrite_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QStringList>("names"); // the readable folders after it, in order
        // The index is kept unless a record before it is removed. In the merge row the stored
        // order becomes Remote, the unreadable one, Work, Trips: the new folder comes first and
        // the unreadable one is still at 1.
        QTest::addColumn<int>("at");            // where the unreadable one is then
        QTest::newRow("create") << "create" << QStringList{"Work", "Trips", "New"} << 1;
        QTest::newRow("rename") << "rename" << QStringList{"Job", "Trips"} << 1;
        QTest::newRow("recolour and lock") << "recolour" << QStringList{"Work", "Trips"} << 1;
        QTest::newRow("delete the one before it") << "delete" << QStringList{"Trips"} << 0;
        QTest::newRow("sync replaces all") << "replace" << QStringList{"Trips", "Remote"} << 1;
        QTest::newRow("sync merges") << "merge" << QStringList{"Remote", "Work", "Trips"} << 1;
    }

    // Stores a readable, an unreadable and another readable folder, makes one change, and then
    // looks at both the raw text and the decoded list after a reopen.
    void unreadableFolderStaysThroughEveryWrite()
    {
        QFETCH(QString, op);
        QFETCH(QStringList, names);
        QFETCH(int, at);
        // Unreadable because colorIndex is a string. The uneven spaces matter too: a parse
        // followed by a fresh encoding would lose them and fail the comparison.
        const QString bad = R"({"id":"5", "name":"Old","colorIndex":"x" })";
        const Folder work = makeFolder("1", "Work");
        const Folder trips = makeFolder("2", "Trips");
        await(t->store->setString("folders", "[" + work.toJson() + "," + bad + "," + trips.toJson() + "]"));
        t->reopen();
        auto f = folders();
        QList<Folder> loaded = await(f.loadFolders());
        // The service reports only the readable folders. The third record must still load although
        // the one before it cannot be read.
        QCOMPARE(loaded.size(), 2);
        QCOMPARE(loaded[0].toJson(), work.toJson());
        QCOMPARE(loaded[1].toJson(), trips.toJson());

        if (op == "create")
            await(f.upsertFolder(makeFolder("3", "New")));
        else if (op == "rename")
            await(f.upsertFolder(makeFolder("1", "Job")));
        else if (op == "recolour")
            await(f.upsertFolder(Folder{"1", "Work", 4, true}));
        else if (op == "delete")
            await(f.deleteFolder("1"));
        else if (op == "replace")
            await(f.replaceAllFolders({trips, makeFolder("7", "Remote")}));
        else
            await(f.mergeDownloadedFolders({makeFolder("7", "Remote")}));

        // The stored list, as a new process reads it from disk.
        t->reopen();
        const QString text = *t->store->getString("folders");
        QVERIFY2(text.contains(bad), qPrintable(text));
        // Decodes the stored text directly, because loadFolders() leaves unreadable entries out
        // and could not show their position.
        const QList<Folder> all = RecordListCodec::decode<Folder>(text, "folders");
        QCOMPARE(all.size(), names.size() + 1);
        QVERIFY(all[at].isUnreadable());
        QCOMPARE(all[at].unreadable->text, bad);
        QStringList readable;
        for (const Folder &folder : await(folders().loadFolders()))
            readable << folder.name;
        QCOMPARE(readable, names);
        // A change to colour and lock must store the new values, not put back the old text of the
        // changed record along with the unreadable one.
        if (op == "recolour")
            QCOMPARE(all[0].toJson(), Folder({"1", "Work", 4, true}).toJson());
    }

    // Notes that cannot be read: the others load; nothing is written until the user
    // chose; after "keep" every change writes them back as they were stored.
    void unreadableNotesWaitForTheChoiceThenStay_data()
    {
        QTest::addColumn<QString>("bad");
        // The member that made the note unreadable, as the service reports it. It is empty when
        // the record is not an object at all.
        QTest::addColumn<QString>("field");
        QTest::newRow("not an object") << "1" << "";
        // The number has to be written as an integer: 1.0 is refused although its value is whole.
        QTest::newRow("colorIndex 1.0")
            << R"({"id":"9","title":"t","body":"b","lastEdited":"2024-01-01","colorIndex":1.0})" << "colorIndex";
        // The date does not exist. The double space and the number 1.50 would come out differently
        // from a fresh encoding, so they prove the original text is kept.
        QTest::newRow("lastEdited 30 February")
            << R"({"id":"9","title":"Groceries","body":"b",  "lastEdited":"2026-02-30T10:00:00","colorIndex":1,"x":[1.50]})"
            << "lastEdited";
        QTest::newRow("id empty") << R"({"id":"","title":"t","body":"b","lastEdited":"2024-01-01","colorIndex":1})" << "id";
    }

    // Goes through three stages with one bad record between two good ones: before the user's
    // choice, after keeping, and in a new process that has to ask again.
    void unreadableNotesWaitForTheChoiceThenStay()
    {
        QFETCH(QString, bad);
        QFETCH(QString, field);
        const QString list = "[" + makeNote("a").toJson() + "," + bad + "," + makeNote("b").toJson() + "]";
        await(t->store->setString("notes", list));
        await(t->store->flush());
        t->reopen();
        const QByteArray before = t->fileBytes();
        auto n = notes();
        QCOMPARE(ids(await(n.loadNotes())), (QStringList{"a", "b"}));
        const QList<UnreadableNote> unreadable = n.unreadableNotes();
        QCOMPARE(unreadable.size(), 1);
        // Positions count from zero in the stored array and include the readable notes, so the
        // middle one of three is at 1.
        QCOMPARE(unreadable[0].position, 1);
        QCOMPARE(unreadable[0].field, field);
        QCOMPARE(unreadable[0].text, bad);
        QVERIFY(n.unreadableNotesPending());

        // Before the choice: no change is written, and no backup is taken of part of it.
        const QList<std::function<QCoro::Task<void>()>> ops = {
            [&] { return n.upsertNote(makeNote("new")); }, [&] { return n.softDeleteNote("a"); },
            [&] { return n.archiveNote("a"); }, [&] { return n.togglePin("a", true); },
            [&] { return n.permanentlyDeleteNote("a"); }, [&] { return n.emptyRecentlyDeleted(); },
            [&] { return n.purgeExpiredDeletedNotes(); }, [&] { return n.removeFolderFromNotes("1"); },
            [&] { return n.replaceAllNotes({makeNote("r")}); }, [&]() -> QCoro::Task<void> {
                auto merging = n.mergeDownloadedNotes({makeNote("m")});
                co_await merging;
            },
            [&]() -> QCoro::Task<void> { co_await n.loadAllNotes(); }};
        // Calls that return only part of the list, such as loadNotes(), worked above.
        // loadAllNotes() throws like the writes, since its caller would take the list for
        // complete.
        for (const auto &op : ops)
            QVERIFY_THROWS_EXCEPTION(UnreadableNotesPending, await(op()));
        QCOMPARE(t->store->getString("notes"), std::optional<QString>(list));
        QVERIFY(!stamp());
        await(t->store->flush());
        QCOMPARE(t->fileBytes(), before);

        // Kept: each change writes the note back byte for byte, at its place.
        n.keepUnreadableNotes();
        QVERIFY(!n.unreadableNotesPending());
        await(n.upsertNote(makeNote("new")));
        QCOMPARE(*t->store->getString("notes"),
                 "[" + makeNote("new").toJson() + "," + makeNote("a").toJson() + "," + bad + "," + makeNote("b").toJson() + "]");
        await(n.permanentlyDeleteNote("a"));
        await(n.purgeExpiredDeletedNotes());
        // Replacing everything also keeps the bad record, although the caller passes only readable
        // notes and does not know of it.
        await(n.replaceAllNotes({makeNote("r1"), makeNote("r2"), makeNote("r3")}));
        await(n.mergeDownloadedNotes({makeNote("m")}));
        QStringList merged = ids(await(n.loadAllNotes()));
        merged.sort();
        QCOMPARE(merged, (QStringList{"m", "r1", "r2", "r3"}));
        // The commas on both sides show that the record still lies between others after five
        // changes and has not drifted to either end.
        QVERIFY(t->store->getString("notes")->contains("," + bad + ","));
        // Read again by a new process: the same note is reported the same way.
        t->reopen();
        auto again = notes();
        QCOMPARE(await(again.loadNotes()).size(), 4);
        QCOMPARE(again.unreadableNotes().size(), 1);
        QCOMPARE(again.unreadableNotes()[0].text, bad);
        QCOMPARE(again.unreadableNotes()[0].field, field);
        // The choice to keep is not stored. After the reopen the new service waits for a decision
        // again.
        QVERIFY(again.unreadableNotesPending());
    }

    // "Move": the notes' texts go to a file of their own beside the preferences file,
    // and only then leave the list.
    void unreadableNotesMovedToARecoveryFile()
    {
        const QString bad1 = R"({"id":"9","title":"Groceries","body":"b","lastEdited":"2026-02-30T10:00:00","colorIndex":1})";
        const QString bad2 = R"({"id":null,"title":"x"})";
        await(t->store->setString("notes", "[" + bad1 + "," + makeNote("a").toJson() + "," + bad2 + "]"));
        auto n = notes();
        QCOMPARE(ids(await(n.loadNotes())), QStringList{"a"});
        QCOMPARE(n.unreadableNotes().size(), 2);
        const QString path = await(n.moveUnreadableNotes());
        // The recovery file must lie in the same folder as the preferences file.
        QCOMPARE(QFileInfo(path).dir().absolutePath(), QFileInfo(t->path()).dir().absolutePath());
        // Dividing by 1000 turns microseconds into the milliseconds Qt expects. The name uses
        // local time: 12:00Z gives 20240601-140000 in Berlin.
        QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("preferences.unreadable-notes-%1.json")
                     .arg(QDateTime::fromMSecsSinceEpoch(kNow / 1000).toString("yyyyMMdd-HHmmss")));
        QFile recovered(path);
        QVERIFY(recovered.open(QIODevice::ReadOnly));
        // The file is a JSON array with one record per line, each with its stored text and in list
        // order, although a readable note stood between the two.
        QCOMPARE(QString::fromUtf8(recovered.readAll()), "[\n" + bad1 + ",\n" + bad2 + "\n]\n");
        QVERIFY(!n.unreadableNotesPending());
        QCOMPARE(*t->store->getString("notes"), "[" + makeNote("a").toJson() + "]");
        QVERIFY(stamp());
        await(n.upsertNote(makeNote("new")));
        QCOMPARE(ids(stored()), (QStringList{"new", "a"}));
        // A second move in the same second does not replace the first file.
        await(t->store->setString("notes", "[" + bad2 + "]"));
        auto other = notes();
        QVERIFY(other.unreadableNotesPending());
        const QString second = await(other.moveUnreadableNotes());
        QVERIFY(second != path);
        QVERIFY(QFile::exists(path) && QFile::exists(second));
    }

    // A move that cannot write its file changes nothing.
    void unreadableNotesStayWhenTheRecoveryFileFails()
    {
        QTemporaryDir dir;
        // A store of its own, apart from the shared one, on a path that cannot be written. The
        // recovery file goes beside that path and fails as well.
        PreferencesStore store(unwritablePath(dir));
        const QString list = R"([{"id":"","title":"t"}])";
        // The error is expected and ignored: the test needs only the list in memory, which the
        // service then reads.
        try {
            await(store.setString("notes", list)); // the file fails; memory keeps it
        } catch (const std::exception &) {
        }
        NotesService n(store, clock);
        QVERIFY(await(n.loadNotes()).isEmpty());
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, (void)await(n.moveUnreadableNotes()));
        // After the failure the list must still hold the note and the choice must still be open,
        // so the user can try again or keep it.
        QCOMPARE(store.getString("notes"), std::optional<QString>(list));
        QVERIFY(n.unreadableNotesPending());
    }

#ifdef Q_OS_UNIX
    // A disk that fills while the recovery file is written: a buffered write would pass
    // until the rename and drop the notes from the list with their text nowhere.
    void unreadableNotesStayWhenTheDiskFills()
    {
        // With a 12,000 character title the recovery file cannot fit under the 4096 byte limit set
        // below.
        const QString bad = QStringLiteral("{\"id\":\"9\",\"lastEdited\":\"2026-02-30T10:00:00\",\"title\":\"%1\"}")
                                .arg(QString(12000, u'x'));
        const QString list = "[" + bad + "," + makeNote("a").toJson() + "]";
        await(t->store->setString("notes", list));
        // Finishes the write of the list before the limit is lowered, so the only write that can
        // hit the limit is the move's.
        await(t->store->flush());
        auto n = notes();
        QCOMPARE(ids(await(n.loadNotes())), QStringList{"a"});
        rlimit old{};
        ::getrlimit(RLIMIT_FSIZE, &old);
        // Writing past the limit raises SIGXFSZ, which ends the process by default. When it is
        // ignored, the write fails with an error instead, much like on a full disk.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        // Lowers only the soft limit. The hard limit stays as it was, so the process may raise the
        // soft one again afterwards.
        const rlimit tight{4096, old.rlim_max};
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &tight) == 0);
        // Failure is noted in a flag and checked later: a failing Qt Test macro returns at once,
        // which would leave the limit and the signal setting in force for the tests that follow.
        bool failed = false;
        try {
            (void)await(n.moveUnreadableNotes());
        } catch (const std::runtime_error &) {
            failed = true;
        }
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
        QVERIFY(failed);
        QCOMPARE(t->store->getString("notes"), std::optional<QString>(list));
        QVERIFY(n.unreadableNotesPending());
        // A partly written recovery file must not be left behind, since it would look like a
        // finished one.
        QCOMPARE(QDir(QFileInfo(t->path()).dir()).entryList({QStringLiteral("*unreadable-notes*")}, QDir::Files),
                 QStringList());
    }
#endif

    // Notes that share an id in the file each act on themselves.
    void repeatedIdsActOnTheirOwnNote()
    {
        // The second note differs in title and edit time, so a change that lands on the wrong one
        // is visible.
        Note second = makeNote("x", "second");
        second.lastEdited = *DateTime::parse(u"2024-05-02T10:00:00.000");
        await(t->store->setString("notes", "[" + makeNote("x", "first").toJson() + "," + second.toJson() + "]"));
        await(t->store->flush());
        t->reopen();
        auto s = notes();
        QList<Note> all = await(s.loadNotes());
        QCOMPARE(all.size(), 2);
        QCOMPARE(all[0].id, QStringLiteral("x"));
        // On reading, the first note keeps the shared id and the later one gets a new id made of
        // digits. From then on each can be addressed on its own.
        const QString newId = all[1].id;
        QVERIFY(newId != "x");
        QVERIFY(QRegularExpression("^[0-9]+$").match(newId).hasMatch());
        Note edited = all[1];
        edited.title = "second, edited";
        await(s.upsertNote(edited));
        await(s.softDeleteNote(newId));
        const QList<Note> after = stored();
        // The new id must have been written to the file. If it were made up again at each read, an
        // id held by a caller would stop matching.
        QCOMPARE(ids(after), (QStringList{"x", newId}));
        QCOMPARE(after[0].title, QStringLiteral("first"));
        QVERIFY(!after[0].deletedAt);
        QCOMPARE(after[1].title, QStringLiteral("second, edited"));
        QVERIFY(after[1].deletedAt);
    }

    // A first load decodes on a worker; a change made meanwhile is what every later
    // read sees, never the list the worker decoded from the older text.
    void changeDuringAFirstLoadWins()
    {
        await(notes().replaceAllNotes({makeNote("a"), makeNote("b")}));
        t->reopen(); // nothing decoded yet
        // Every worker is held until the change is made, so the decode surely ends after it.
        QThreadPool *pool = QThreadPool::globalInstance();
        // One semaphore counts the workers that are occupied, the other holds them there until the
        // test lets go.
        QSemaphore started, release;
        for (int i = 0; i < pool->maxThreadCount(); ++i) {
            pool->start([&] {
                started.release();
                release.acquire();
            });
        }
        // Waits until every thread of the pool is blocked; before that, a free one could still run
        // the decode too early.
        started.acquire(pool->maxThreadCount());
        auto s = notes();
        // A QCoro task starts running when it is called, so the load is already waiting for a
        // worker when the change on the next line begins.
        auto loading = s.loadNotes();
        auto changing = s.upsertNote(makeNote("c"));
        // Must come before the first await, as the load cannot finish while the workers are held.
        release.release(pool->maxThreadCount());
        const QStringList loaded = ids(await(std::move(loading)));
        await(std::move(changing));
        // The load began before the change, yet it must show c: its result comes from the current
        // list and not from the text it set out to decode.
        QCOMPARE(loaded, (QStringList{"c", "a", "b"}));
        QCOMPARE(ids(await(s.loadAllNotes())), (QStringList{"c", "a", "b"}));
        await(s.togglePin("a", true)); // written from what is in memory
        QCOMPARE(ids(stored()), (QStringList{"c", "a", "b"}));
    }

    // Writes reuse the text of records that did not change: after every kind of change
    // the file holds exactly what encoding the whole list afresh gives.
    void writesReuseUnchangedRecordsExactly_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("bodyFill");
        // Seven hundred bodies of 4000 accented letters, at two bytes or more each, come to at
        // least 5.6 million bytes, which spans several blocks.
        QTest::newRow("a few notes") << 6 << 0;
        // The file is written a block (1 MB) at a time: records and the text around them
        // must come out whole across block ends.
        QTest::newRow("a file of several blocks") << 700 << 4000;
    }

    void writesReuseUnchangedRecordsExactly()
    {
        QFETCH(int, count);
        QFETCH(int, bodyFill);
        QList<Note> list;
        for (int i = 0; i < count; ++i) {
            // Quote, newline, emoji and backslash need care twice: the note is encoded as JSON,
            // and the list is then stored as a string inside the JSON of the preferences file.
            Note n = makeNote(QString::number(i), QStringLiteral("t\"%1\n😀\\").arg(i));
            // The lone half of a surrogate pair at the end has no valid UTF-8 form of its own, so
            // it checks that copied and newly encoded text treat such a character alike.
            n.body = QStringLiteral("[{\"insert\":\"x%1 \u00e9%2\\n\"}]").arg(i).arg(QString(bodyFill, u'\u00e9'))
                     + QChar(0xD800);
            n.tags = {QStringLiteral("a\tb")};
            list << n;
        }
        await(notes().replaceAllNotes(list));
        t->reopen();
        auto s = notes();
        QCOMPARE(await(s.loadNotes()).size(), count); // decoded on a worker
        // Takes the list text out of the file itself, undoing the outer level of JSON escaping, so
        // the result can be compared with plain note JSON.
        auto fileNotes = [&] {
            return JsonText::parse(QString::fromUtf8(t->fileBytes())).toMap().value(QStringLiteral("notes")).toString();
        };
        // The reference result: every note in memory encoded anew, with nothing reused from
        // earlier text.
        auto fresh = [&] {
            QString text = QStringLiteral("[");
            const QList<Note> all = await(s.loadAllNotes());
            for (qsizetype i = 0; i < all.size(); ++i)
                text += (i ? QStringLiteral(",") : QString()) + all[i].toJson();
            return text + QStringLiteral("]");
        };
        const QString before = fileNotes();
        await(s.purgeExpiredDeletedNotes()); // nothing to purge: the text stays as it was
        QCOMPARE(fileNotes(), before);
        // The purge wrote the list: where every record lies is known from that write.
        const QList<std::function<QCoro::Task<void>()>> changes = {
            [&] { return s.togglePin("2", true); },
            [&] { return s.upsertNote(makeNote("new", "fresh")); },
            [&] { return s.permanentlyDeleteNote("4"); },
            [&] {
                // Replaces the first record by one of another length, so the text of all records
                // behind it moves within the file.
                Note n = makeNote("0", "same id, new title");
                n.tags = {"z"};
                return s.upsertNote(n);
            },
            [&] { return s.softDeleteNote("1"); },
            [&] { return s.upsertNote(makeNote("4", "back again")); },
        };
        // Checked after every single change, because each write takes its text from the file the
        // previous one left. An error in one step would otherwise be carried along unnoticed.
        for (const auto &change : changes) {
            await(change());
            QCOMPARE(fileNotes(), fresh());
        }
        // Six notes, plus new, minus 4, plus 4 again make seven. The last insertion is at the
        // front, so 4 now comes before new, while the changed notes 0, 1 and 2 kept their places.
        if (count == 6)
            QCOMPARE(ids(stored()), (QStringList{"4", "new", "0", "1", "2", "3", "5"}));
        else
            QCOMPARE(stored().size(), count + 1);
        // 3 << 20 is 3 MiB, so the large row really covers more than one block.
        QVERIFY(t->fileBytes().size() > (count == 6 ? 0 : 3 << 20));
    }

    // A write copies unchanged records' text from the file it replaces. Whatever happened
    // to that file since, the new file holds exactly the records in memory.
    void writesNeverCopyWhatTheFileNoLongerHolds_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::newRow("a note's text changed in place") << "alter";
        QTest::newRow("the file replaced by other text") << "replace";
        QTest::newRow("the file gone") << "remove";
        QTest::newRow("a write failed in between") << "fail";
    }
    void writesNeverCopyWhatTheFileNoLongerHolds()
    {
        QFETCH(QString, meanwhile);
        QList<Note> list;
        for (int i = 0; i < 40; ++i)
            list << makeNote(QString::number(i), QStringLiteral("title %1").arg(i));
        auto s = notes();
        await(s.replaceAllNotes(list));
        // This write goes through the service, so the positions it knows match the file at this
        // point. What follows changes the file behind its back.
        await(s.togglePin("3", true)); // places noted by a write, not by the read
        QByteArray bytes = t->fileBytes();
        // Writes to the path directly, past the store, as another program would.
        auto rewrite = [&](const QByteArray &b) {
            QFile f(t->path());
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(b);
        };
        if (meanwhile == "alter") {
            // The title is unique among the 40 notes. Six characters on is the digit 1, so the
            // text becomes "title X7" and all offsets stay valid: only the content tells that the
            // record has changed.
            const qsizetype at = bytes.indexOf("title 17");
            QVERIFY(at > 0);
            bytes[at + 6] = 'X'; // same length, same place
            rewrite(bytes);
        } else if (meanwhile == "replace") {
            // Longer than the old file, so the known offsets still lie inside it but now point at
            // filler.
            rewrite("{\n  \"other\": \"" + QByteArray(bytes.size(), 'q') + "\"\n}\n");
        } else if (meanwhile == "remove") {
            QVERIFY(QFile::remove(t->path()));
        } else {
            // A directory at the path makes the next write fail. The old bytes are put back
            // afterwards, so the file is sound but older than what is in memory.
            QVERIFY(QFile::remove(t->path()));
            QVERIFY(QDir().mkdir(t->path()));
            QVERIFY_THROWS_EXCEPTION(PreferenceWriteError, await(s.togglePin("5", true)));
            QVERIFY(QDir().rmdir(t->path()));
            rewrite(bytes);
        }
        // The write under test. It changes one note, so the others are candidates for copying from
        // the tampered file.
        await(s.togglePin("30", true));
        const QList<Note> inMemory = await(s.loadAllNotes());
        QString fresh = QStringLiteral("[");
        for (qsizetype i = 0; i < inMemory.size(); ++i)
            fresh += (i ? QStringLiteral(",") : QString()) + inMemory[i].toJson();
        fresh += u']';
        const QCborMap file = JsonText::parse(QString::fromUtf8(t->fileBytes())).toMap();
        QCOMPARE(file.value(QStringLiteral("notes")).toString(), fresh);
        // The altered title must not have been copied: the note in memory was never changed.
        QCOMPARE(stored().value(17).title, QStringLiteral("title 17"));
        // The pin whose write failed stays in memory and reaches the disk with this later write.
        // In the other rows note 5 was not pinned at all.
        QCOMPARE(stored().value(5).isPinned, meanwhile == "fail");
    }

    // A list just read tells where its records lie when they are written as this app
    // writes them; the first write after it copies those and encodes the rest.
    void placesFoundInAReadFileAreCopied_data()
    {
        QTest::addColumn<QByteArray>("oddOne"); // replaces record 2's text; empty: none
        // The search stops at the first record that differs: with record 2 written otherwise, only
        // 0 and 1 are found, although 3 and 4 are in the usual form.
        QTest::addColumn<int>("found");
        QTest::newRow("as the app writes it") << QByteArray() << 5;
        QTest::newRow("a record written otherwise") << QByteArray("{\\\"id\\\": \\\"2\\\"}") << 2;
    }
    void placesFoundInAReadFileAreCopied()
    {
        using Places = RecordListCodec::RecordPlaces<Note>;
        QFETCH(QByteArray, oddOne);
        QFETCH(int, found);
        QList<Note> list;
        for (int i = 0; i < 5; ++i)
            list << makeNote(QString::number(i), QStringLiteral("t\"%1 \u00e9").arg(i));
        QList<QByteArray> pieces;
        // A piece is the record as it stands inside the file, with the escaping of the outer
        // string already applied. The odd record above has escaped quotes for the same reason.
        for (const Note &n : list)
            pieces << Places::pieceOf(n);
        if (!oddOne.isEmpty())
            pieces[2] = oddOne;
        const QByteArray file = "{\"notes\": \"[" + pieces.join(',') + "]\"}";
        // The offset counts from the start of the file, here 11. find() gets the text from the
        // bracket on together with this number, so that the places it returns can be used on the
        // whole file.
        const qint64 listOffset = file.indexOf('[');
        Places places;
        Places::Places seen = Places::find(list, QByteArrayView(file).sliced(listOffset), listOffset);
        QCOMPARE(seen.size(), found);
        // Ties the places to the list they were found for, which the encoding below needs to
        // decide what it may copy. The size is checked first, because the places are moved from
        // here.
        places.adopt(std::make_shared<const QList<Note>>(list), std::move(seen));

        MemoryFileWrite<Note> write;
        // Stands for the file being replaced, the source of the copied bytes.
        write.previous = file;
        write.encode(places, list);
        QByteArrayList fresh;
        for (const Note &n : list)
            fresh << Places::pieceOf(n);
        QCOMPARE(write.out, "[" + fresh.join(',') + "]");
        // Neighbouring records are copied together with the comma between them: five found give
        // four commas, two found give one.
        qsizetype foundBytes = found > 0 ? found - 1 : 0; // the commas between them
        for (int i = 0; i < found; ++i)
            foundBytes += pieces[i].size();
        // An exact count: less would mean a known record was encoded again, more would mean that
        // text not known to match was copied.
        QCOMPARE(write.copied, foundBytes);
    }

    // Saving the same list again after its write failed writes it again (and reports that
    // write), rather than reporting the earlier failure.
    void sameListAfterAFailedWriteIsWrittenAgain()
    {
        auto s = notes();
        await(s.upsertNote(makeNote("a")));
        QFile::remove(t->path());
        QDir().mkdir(t->path()); // a folder where the file goes: writes fail
        // The changed title is now in memory although its write failed, so the next call brings no
        // difference in content.
        QVERIFY_THROWS_EXCEPTION(PreferenceWriteError, await(s.upsertNote(makeNote("a", "changed"))));
        QDir().rmdir(t->path());
        await(s.upsertNote(makeNote("a", "changed")));
        QCOMPARE(stored().value(0).title, QStringLiteral("changed"));
    }

    // A change that cannot be written must fail for the caller in both services, not succeed on
    // the strength of the copy in memory.
    void failedWriteFailsTheOperation()
    {
        QTemporaryDir dir;
        PreferencesStore store(unwritablePath(dir));
        NotesService s(store, clock);
        QVERIFY_THROWS_EXCEPTION(PreferenceWriteError, await(s.upsertNote(makeNote("a"))));
        FoldersService f(store, clock);
        QVERIFY_THROWS_EXCEPTION(PreferenceWriteError, await(f.upsertFolder(makeFolder("1", "x"))));
    }

    // Two note services and a folder service share one store here, so the order has to hold across
    // services and not just within one.
    void changesStartedTogetherApplyInCallOrder()
    {
        auto s1 = notes();
        auto s2 = notes();
        auto f = folders();
        await(s1.replaceAllNotes({makeNote("a"), makeNote("b")}));
        // Three changes from "different screens", none awaited before the next starts.
        auto t1 = s1.archiveNote("a");
        auto t2 = s2.togglePin("b", true);
        auto t3 = f.upsertFolder(makeFolder("1", "x"));
        // Also started before the earlier ones are awaited. If it or togglePin worked from a list
        // read before the archiving, the archive flag would be lost.
        auto t4 = s1.upsertNote(makeNote("c"));
        // Tasks can only be moved, hence std::move. By now all four have been started, so the
        // order of these awaits does not decide the order of the changes.
        await(std::move(t1));
        await(std::move(t2));
        await(std::move(t3));
        await(std::move(t4));
        const QList<Note> all = stored();
        // The new note is at the front, and both flags set by different services are still there.
        QCOMPARE(ids(all), (QStringList{"c", "a", "b"}));
        QVERIFY(all[1].isArchived);
        QVERIFY(all[2].isPinned);
        QCOMPARE(await(folders().loadFolders()).size(), 1);
    }
};

// Provides an event loop without a GUI, which the awaited tasks need. The moc include below is
// required because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestStores)
#include "tst_stores.moc"
