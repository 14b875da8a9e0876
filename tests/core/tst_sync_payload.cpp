/*
 * Checks how a backup of notes and folders is written to JSON, read back and merged with the local
 * state. Much of the data is table-driven: a data slot fills rows, and the slot of the same name
 * without the suffix runs once per row. Notes come from a shorthand, "id/title@edited" with an
 * optional "!deleted" time, and results are compared as short strings of the same kind. Merges
 * take a clock fixed at one instant, so the times and ids they make are predictable. Shorthand
 * times without a Z are read in the zone set before the first test, so the expected values depend
 * on it.
 */
#include "models/json_text.h"
#include "services/sync_payload.h"

#include "note_shorthand.h"
#include "time_zone.h"

#include <QtTest>

namespace {

// Instants here are microseconds since the epoch, hence the factor of a million. The merge cases
// use it as the present, so it decides the merged lastModified, the edit time and id of a conflict
// copy, and which tombstones have grown too old.
constexpr qint64 kNow = 1717243200LL * 1000000LL; // 2024-06-01T12:00:00Z

} // namespace

// Qt Test finds the private slots by name, so a data slot must keep the name of its test plus
// "_data". Renaming just one of the two leaves the test without its rows.
class TestSyncPayload : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the other slots. Berlin is two hours ahead of UTC in May and one in early
    // March, and the rows count on that: 12:00 without a zone on 1 May equals 10:00Z.
    void initTestCase() { USE_TIME_ZONE("Europe/Berlin", ZoneNeeds::OffsetsOnly); }

    // Each field read from a backup has a cap; at the cap it is read, past it the
    // backup is refused with a text naming the item and its size.
    void oversizeItems_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<QString>("refusal"); // empty: read
        using namespace BackupLimits;
        // Holds the field's name, its cap and the start of the refusal. The texts say "note 2"
        // because the test enlarges the second of two notes and the refusal counts from 1; the
        // only folder is therefore "folder 1". The "tag count" text stops after "has ", since the
        // number comes next.
        const QList<std::tuple<const char *, qsizetype, const char *>> fields{
            {"title", kMaxTitle, "note 2 in the backup has a title of "},
            {"body", kMaxBody, "note 2 in the backup has a body of "},
            {"tag", kMaxTag, "note 2 in the backup has a tag of "},
            {"tag count", kMaxTagsPerNote, "note 2 in the backup has "},
            {"note id", kMaxId, "note 2 in the backup has an id of "},
            {"folder id", kMaxId, "note 2 in the backup has a folder id of "},
            {"folder name", kMaxFolderName, "folder 1 in the backup has a name of "}};
        // Two rows per field pin the boundary from both sides: the cap itself must be read, and
        // cap + 1 refused. An empty refusal marks the row as readable.
        for (const auto &[field, limit, refusal] : fields) {
            QTest::addRow("%s at the cap", field) << QString::fromLatin1(field) << limit << QString();
            QTest::addRow("%s past the cap", field) << QString::fromLatin1(field) << limit + 1 << QString::fromLatin1(refusal);
        }
    }

    // Puts one oversize value into an otherwise small payload, writes it out and reads it back.
    // The names compared below must match those in the data slot, because an unknown one falls
    // through to the last branch and enlarges the folder name.
    void oversizeItems()
    {
        QFETCH(QString, field);
        QFETCH(qsizetype, size);
        QFETCH(QString, refusal);
        SyncPayload payload{notes({"a/First@2024-05-01T10:00:00Z", "b/Second@2024-05-01T10:00:00Z"}),
                            {Folder{"f", "Work", 0, false}}, DateTime::fromInstant(kNow, true)};
        Note &note = payload.notes[1];
        const QString filler(size, u'x');
        if (field == "title")
            note.title = filler;
        else if (field == "body")
            note.body = filler;
        else if (field == "tag")
            note.tags = {"short", filler};
        else if (field == "tag count")
            note.tags = QStringList(size, "t");
        else if (field == "note id")
            note.id = filler;
        else if (field == "folder id")
            note.folderId = filler;
        else
            payload.folders[0].name = filler;

        // Writing does not enforce the caps; only reading does. That lets the same call produce
        // both the acceptable and the oversize text.
        const QString text = payload.toJson();
        if (refusal.isEmpty()) {
            // Comparing the rewritten text with the first one shows that a value at the cap comes
            // back whole, not shortened. For "tag count" it also shows that equal tags are kept,
            // as the list is one "t" repeated.
            QCOMPARE(SyncPayload::fromJsonText(text).toJson(), text);
            return;
        }
        // QFAIL returns from the slot, so reaching it ends the test as failed. An exception of
        // another type is not caught here and fails the test too.
        try {
            SyncPayload::fromJsonText(text);
            QFAIL("an oversize item was read");
        } catch (const OversizeError &error) {
            QVERIFY2(error.message().startsWith(refusal), qPrintable(error.message()));
            // The size is expected with English digit grouping, so 10001 would have to appear as
            // "10,001". Naming the locale keeps the check independent of the machine's settings.
            QVERIFY2(error.message().contains(QLocale(QLocale::English).toString(qint64(size))), qPrintable(error.message()));
        }
    }

    void mergeNotes_data()
    {
        QTest::addColumn<QStringList>("local");
        QTest::addColumn<QStringList>("remote");
        QTest::addColumn<QStringList>("merged");
        // A deletion time counts as the note's last change. Here the edit at 10:00 beats the
        // deletion at 09:00, while in the next row the deletion at 11:00 beats the same edit.
        QTest::newRow("edit here after a deletion there stays live")
            << QStringList{"a/L@2024-05-01T10:00:00Z"} << QStringList{"a/R@2024-05-01T08:00:00Z!2024-05-01T09:00:00Z"}
            << QStringList{"a/L"};
        QTest::newRow("deletion there after the edit here wins")
            << QStringList{"a/L@2024-05-01T10:00:00Z"} << QStringList{"a/R@2024-05-01T08:00:00Z!2024-05-01T11:00:00Z"}
            << QStringList{"a/R (deleted)"};
        QTest::newRow("deletion here after an edit there stays deleted")
            << QStringList{"a/L@2024-05-01T08:00:00Z!2024-05-01T11:00:00Z"} << QStringList{"a/R@2024-05-01T10:00:00Z"}
            << QStringList{"a/L (deleted)"};
        QTest::newRow("exact tie stays local")
            << QStringList{"a/L@2024-05-01T10:00:00.000001Z"} << QStringList{"a/R@2024-05-01T10:00:00.000001Z"}
            << QStringList{"a/L"};
        // The local value has no zone, so it is read as Berlin summer time: 12:00 minus two hours
        // is 10:00Z, the same instant as the remote one. Comparing the written times instead would
        // also pick the local note, but for the wrong reason.
        QTest::newRow("tie across local and UTC values stays local")
            << QStringList{"a/L@2024-05-01T12:00:00"} << QStringList{"a/R@2024-05-01T10:00:00Z"}
            << QStringList{"a/L"};
        // The winning remote version takes over the place of the local note, so "a" stays ahead of
        // "b". The merge must therefore compare at microsecond precision, as milliseconds would
        // make this a tie.
        QTest::newRow("one microsecond later there wins, in place")
            << QStringList{"a/L@2024-05-01T10:00:00Z", "b/L@2024-05-01T10:00:00Z"} << QStringList{"a/R@2024-05-01T10:00:00.000001Z"}
            << QStringList{"a/R", "b/L"};
        // The remote "b" is a month older and loses, so it adds nothing. "c" and "a" are unknown
        // here and are appended as the backup lists them, not sorted by id or time.
        QTest::newRow("backup-only notes follow, in backup order, deleted or not")
            << QStringList{"b/L@2024-05-01T10:00:00Z"}
            << QStringList{"c/R@2024-05-01T10:00:00Z", "b/R@2024-04-01T10:00:00Z", "a/R@2024-05-01T10:00:00Z!2024-05-02T10:00:00Z"}
            << QStringList{"b/L", "c/R", "a/R (deleted)"};
        // Position decides among repeats, not time: "second" replaces "first" although it was
        // edited an hour earlier, at 09:00 against 10:00.
        QTest::newRow("a repeated local id keeps its first place and last value")
            << QStringList{"a/first@2024-05-01T10:00:00Z", "b/L@2024-05-01T10:00:00Z", "a/second@2024-05-01T09:00:00Z"}
            << QStringList{} << QStringList{"a/second", "b/L"};
        QTest::newRow("both empty") << QStringList{} << QStringList{} << QStringList{};
    }

    // Merges without passing a last run time, and the rows expect no conflict copies even where
    // both sides differ. Both inputs carry lastModified 0, so the expected value can only come
    // from the clock.
    void mergeNotes()
    {
        QFETCH(QStringList, local);
        QFETCH(QStringList, remote);
        QFETCH(QStringList, merged);
        SyncPayload l{notes(local), {}, DateTime::fromInstant(0, true)};
        SyncPayload r{notes(remote), {}, DateTime::fromInstant(0, true)};
        const SyncPayload result = mergePayloads(l, r, Clock::fixed(kNow));
        QCOMPARE(shown(result.notes), merged);
        QCOMPARE(result.lastModified.toIso8601(), QStringLiteral("2024-06-01T12:00:00.000Z"));
    }

    // Each device writes its local times without a zone; the UTC instants it writes
    // beside them decide, wherever the merge runs.
    void zonesAndClockChanges_data()
    {
        QTest::addColumn<QByteArray>("localZone");  // where the local note was written
        QTest::addColumn<qint64>("localAt");
        QTest::addColumn<QByteArray>("remoteZone"); // where the backup's note was written
        QTest::addColumn<qint64>("remoteAt");
        QTest::addColumn<QByteArray>("mergeZone");  // where the merge runs
        QTest::addColumn<QString>("winner");
        constexpr qint64 h = 3600LL * 1000000;
        const qint64 nine = 1704358800LL * 1000000; // 2024-01-04T09:00:00Z
        // New York's 11:00Z is 06:00 on its wall clock, and Berlin's 09:00Z is 10:00. Comparing
        // the zoneless texts would make Berlin's note the later one, so this row fails unless the
        // UTC instants are used.
        QTest::newRow("Berlin's edit then New York's later one, merged in New York")
            << QByteArray("America/New_York") << nine + 2 * h << QByteArray("Europe/Berlin") << nine
            << QByteArray("America/New_York") << QStringLiteral("local");
        QTest::newRow("the same pair merged in Berlin")
            << QByteArray("Europe/Berlin") << nine << QByteArray("America/New_York") << nine + 2 * h
            << QByteArray("Europe/Berlin") << QStringLiteral("remote");
        // The wall clocks mislead again: 06:00 in New York is 11:00Z, while 09:00 in Berlin is
        // only 08:00Z.
        QTest::newRow("a laptop's edit in New York, back home in Berlin")
            << QByteArray("America/New_York") << nine + 2 * h << QByteArray("Europe/Berlin") << nine - h
            << QByteArray("Europe/Berlin") << QStringLiteral("local");
        // 2024-11-03 in New York: 01:00-02:00 comes twice; 01:10 EST is after 01:30 EDT.
        const qint64 firstOneThirty = 1730611800LL * 1000000; // 05:30Z = 01:30 EDT
        // Forty minutes after 05:30Z is 06:10Z, when the clocks have already gone back. The later
        // edit thus carries the smaller wall time, and only the UTC instant can tell the order.
        QTest::newRow("autumn's repeated hour: the later edit wins")
            << QByteArray("America/New_York") << firstOneThirty + 40 * 60 * 1000000LL << QByteArray("America/New_York")
            << firstOneThirty << QByteArray("America/New_York") << QStringLiteral("local");
    }

    void zonesAndClockChanges()
    {
        QFETCH(QByteArray, localZone);
        QFETCH(qint64, localAt);
        QFETCH(QByteArray, remoteZone);
        QFETCH(qint64, remoteAt);
        QFETCH(QByteArray, mergeZone);
        QFETCH(QString, winner);
        // A note as the editor saves it in a zone, and its stored text.
        // Only New York's row crosses a clock change; Berlin's are in January.
        auto needs = [](const QByteArray &zone) {
            return zone == "America/New_York" ? ZoneNeeds::Transitions : ZoneNeeds::OffsetsOnly;
        };
        // Creates the note under its own zone and hands back its JSON by reference. The text is
        // assigned last, so it stays empty if the lambda ends early, and the caller relies on that
        // to skip the row. Both notes get the id "1", so the merge treats them as versions of one
        // note.
        auto writtenIn = [&](const QByteArray &zone, qint64 at, const char *title, QString &text) {
            SCOPED_TIME_ZONE(zone.constData(), needs(zone));
            Note n;
            n.id = QStringLiteral("1");
            n.title = QString::fromLatin1(title);
            n.body = n.title;
            n.setLastEdited(DateTime::fromInstant(at, false));
            text = n.toJson();
        };
        QString localText, remoteText;
        writtenIn(localZone, localAt, "local", localText);
        writtenIn(remoteZone, remoteAt, "remote", remoteText);
        if (localText.isEmpty() || remoteText.isEmpty())
            QSKIP("this platform cannot set the zone");
        // Must come before the stored texts are parsed, so that the zoneless times are read in the
        // zone of the merging machine and not in that of the writer. Parsing earlier would no
        // longer test a merge that runs elsewhere.
        SCOPED_TIME_ZONE(mergeZone.constData(), needs(mergeZone));
        const SyncPayload local{{Note::fromJson(JsonText::parse(localText).toMap())}, {}, {}};
        const SyncPayload remote = SyncPayload::fromJsonText(
            SyncPayload{{Note::fromJson(JsonText::parse(remoteText).toMap())}, {}, DateTime::fromInstant(kNow, true)}.toJson());
        const SyncPayload merged = mergePayloads(local, remote, Clock::fixed(kNow));
        QCOMPARE(merged.notes.size(), 1);
        QCOMPARE(merged.notes[0].title, winner);
    }

    // Changed on both sides since this machine's last run: the later version keeps the
    // id, and the other stays as a conflict copy.
    void conflicts_data()
    {
        QTest::addColumn<QStringList>("local");
        QTest::addColumn<QStringList>("remote");
        QTest::addColumn<QStringList>("merged");
        QTest::addColumn<int>("copies");
        // The last run was at 2024-05-01T09:00Z.
        QTest::newRow("both edited: the later wins, the other is copied")
            << QStringList{"a/Mine@2024-05-01T10:00:00Z"} << QStringList{"a/Theirs@2024-05-01T11:00:00Z"}
            << QStringList{"a/Theirs", "c/Mine (conflict 2024-05-01 12:00)"} << 1;
        QTest::newRow("only the backup changed: taken, no copy")
            << QStringList{"a/Mine@2024-05-01T08:00:00Z"} << QStringList{"a/Theirs@2024-05-01T11:00:00Z"}
            << QStringList{"a/Theirs"} << 0;
        // The backup's version, from 08:55, is older than the last run at 09:00, so only the local
        // side counts as changed. The differing titles alone do not make a conflict.
        QTest::newRow("edited here after the last run, which had merged the backup's version from just before it")
            << QStringList{"a/Mine@2024-05-01T09:30:00Z"} << QStringList{"a/Theirs@2024-05-01T08:55:00Z"}
            << QStringList{"a/Mine"} << 0;
        QTest::newRow("only here changed: kept, no copy")
            << QStringList{"a/Mine@2024-05-01T10:00:00Z"} << QStringList{"a/Theirs@2024-05-01T07:00:00Z"}
            << QStringList{"a/Mine"} << 0;
        // The deletion at 11:00 is the later change and keeps the id, but the edit from 10:00
        // would be lost with it, so its text survives as a live copy.
        QTest::newRow("a deletion there after an edit here: the edit is copied")
            << QStringList{"a/Mine@2024-05-01T10:00:00Z"} << QStringList{"a/Mine@2024-05-01T08:00:00Z!2024-05-01T11:00:00Z"}
            << QStringList{"a/Mine (deleted)", "c/Mine (conflict 2024-05-01 12:00)"} << 1;
        // The losing side is a deletion, which has no newer text to save, so no copy is made
        // although both sides changed after 09:00.
        QTest::newRow("an edit there after a deletion here: the edit wins, no copy")
            << QStringList{"a/Mine@2024-05-01T08:00:00Z!2024-05-01T10:00:00Z"} << QStringList{"a/Theirs@2024-05-01T11:00:00Z"}
            << QStringList{"a/Theirs"} << 0;
        // The existing copy is stamped 05:00, whereas this machine would write 12:00. Recognising
        // it therefore cannot rest on the complete title being equal.
        QTest::newRow("a copy another machine made already is not made again")
            << QStringList{"a/Mine@2024-05-01T10:00:00Z"}
            << QStringList{"a/Theirs@2024-05-01T11:00:00Z", "b/Mine (conflict 2024-05-01 05:00)@2024-05-01T11:00:00Z"}
            << QStringList{"a/Theirs", "b/Mine (conflict 2024-05-01 05:00)"} << 0;
    }

    // Merges with a last run time and a report, then checks the notes, the number of copies and
    // the copy itself. The copy is expected at the end of the list.
    void conflicts()
    {
        QFETCH(QStringList, local);
        QFETCH(QStringList, remote);
        QFETCH(QStringList, merged);
        QFETCH(int, copies);
        QList<Note> l = notes(local);
        QList<Note> r = notes(remote);
        for (Note &n : r)
            if (n.id == "b")
                n.body = QStringLiteral("body of a"); // the copy holds the words of "a"
        const qint64 lastRun = DateTime::parse(u"2024-05-01T09:00:00Z")->instantMicros();
        MergeReport report;
        const SyncPayload result = mergePayloads({l, {}, {}}, {r, {}, {}}, Clock::fixed(kNow), lastRun, &report);
        QStringList shownMerged;
        // A copy gets a new id made by the merge, so any id other than "a" or "b" is shown as "c",
        // the name the rows use.
        for (const Note &n : result.notes)
            shownMerged << (n.id == "a" || n.id == "b" ? n.id : QStringLiteral("c")) + u'/' + n.title
                               + (n.deletedAt ? QStringLiteral(" (deleted)") : QString());
        QCOMPARE(shownMerged, merged);
        QCOMPARE(report.conflictCopies, copies);
        if (copies) {
            const Note &copy = result.notes.constLast();
            QCOMPARE(copy.body, QStringLiteral("body of a"));
            QVERIFY(!copy.isDeleted());
            QVERIFY(copy.id != "a");
            // The copy's own edit time is the moment of the merge. The time in its title is
            // instead that of the losing edit: 10:00Z, shown as 12:00 in Berlin.
            QCOMPARE(copy.lastEditedUtc->instantMicros(), kNow);
        }
    }

    // A copy is a note of its own in the same place, and keeps a locked note locked.
    void conflictCopyKeepsFolderTagsAndLock()
    {
        // This version loses, 10:00 against 11:00, and so becomes the copy. The fields below are
        // set on it alone; finding them on the copy shows they were taken from the loser and not
        // from the winner.
        Note mine = note("a/Plans@2024-05-01T10:00:00Z");
        mine.folderId = QStringLiteral("f1");
        mine.tags = {"work"};
        mine.isLocked = true;
        mine.colorIndex = 4;
        const Note theirs = note("a/Plans v2@2024-05-01T11:00:00Z");
        const SyncPayload result = mergePayloads({{mine}, {}, {}}, {{theirs}, {}, {}}, Clock::fixed(kNow),
                                                 DateTime::parse(u"2024-05-01T09:00:00Z")->instantMicros());
        QCOMPARE(result.notes.size(), 2);
        const Note &copy = result.notes[1];
        QCOMPARE(copy.folderId, std::optional<QString>("f1"));
        QCOMPARE(copy.tags, QStringList{"work"});
        QVERIFY(copy.isLocked);
        QCOMPARE(copy.colorIndex, 4);
        // The new id is the merge time in milliseconds, so the microsecond value is divided by
        // 1000, giving 1717243200000.
        QCOMPARE(copy.id, QString::number(kNow / 1000));
    }

    // Notes removed for good stay gone; an edit made after the removal brings one back.
    void tombstones_data()
    {
        QTest::addColumn<QStringList>("local");
        QTest::addColumn<QString>("localTombstone");  // "id@time", or empty
        QTest::addColumn<QStringList>("remote");
        QTest::addColumn<QString>("remoteTombstone");
        QTest::addColumn<QStringList>("merged");
        QTest::addColumn<QStringList>("tombstones");
        // A tombstone removes a note whose last change is older than it: the edit of 1 May falls
        // before 20 May. The tombstone itself stays in the result, so that the removal can reach
        // other machines.
        QTest::newRow("deleted forever here: the backup's copy stays out")
            << QStringList{} << "a@2024-05-20T10:00:00Z" << QStringList{"a/R@2024-05-01T10:00:00Z"} << QString()
            << QStringList{} << QStringList{"a"};
        QTest::newRow("purged there while still in Recently Deleted here")
            << QStringList{"a/L@2024-04-01T10:00:00Z!2024-04-20T10:00:00Z"} << QString() << QStringList{}
            << "a@2024-05-21T10:00:00Z" << QStringList{} << QStringList{"a"};
        // The edit of 21 May is later than the tombstone of 20 May, so the note returns. The
        // tombstone is still listed, which does no harm to the newer edit.
        QTest::newRow("edited there after the deletion here: back, live")
            << QStringList{} << "a@2024-05-20T10:00:00Z" << QStringList{"a/R@2024-05-21T10:00:00Z"} << QString()
            << QStringList{"a/R"} << QStringList{"a"};
        // The local tombstone of 1 May is older than the edit of 10 May and would not remove the
        // note; the remote one of 20 May does. Only one entry per id is left afterwards.
        QTest::newRow("the later of two tombstones counts")
            << QStringList{"a/L@2024-05-10T10:00:00Z"} << "a@2024-05-01T10:00:00Z" << QStringList{}
            << "a@2024-05-20T10:00:00Z" << QStringList{} << QStringList{"a"};
        // Ninety days before the fixed clock is 3 March, so the tombstone of 1 February has
        // expired. The note comes back even though its edit is older still.
        QTest::newRow("tombstones older than 90 days are dropped")
            << QStringList{} << "a@2024-02-01T10:00:00Z" << QStringList{"a/R@2024-01-01T10:00:00Z"} << QString()
            << QStringList{"a/R"} << QStringList{};
    }

    void tombstones()
    {
        QFETCH(QStringList, local);
        QFETCH(QString, localTombstone);
        QFETCH(QStringList, remote);
        QFETCH(QString, remoteTombstone);
        QFETCH(QStringList, merged);
        QFETCH(QStringList, tombstones);
        // Splits "id@time" at the first @ and stores the time as UTC. An empty string gives an
        // empty list, meaning that side has no tombstone.
        auto tombstone = [](const QString &written) {
            QList<Tombstone> list;
            if (!written.isEmpty())
                list.append({written.section(u'@', 0, 0), DateTime::parse(written.section(u'@', 1))->toUtc()});
            return list;
        };
        SyncPayload l{notes(local), {}, {}};
        l.deletedNotes = tombstone(localTombstone);
        SyncPayload r{notes(remote), {}, DateTime::fromInstant(kNow, true)};
        r.deletedNotes = tombstone(remoteTombstone);
        // Through the backup's text, as another machine's run would write it.
        r = SyncPayload::fromJsonText(r.toJson());
        const SyncPayload result = mergePayloads(l, r, Clock::fixed(kNow));
        QCOMPARE(shown(result.notes), merged);
        QStringList ids;
        for (const Tombstone &t : result.deletedNotes)
            ids << t.id;
        QCOMPARE(ids, tombstones);
    }

    // Members another writer added to notes, folders and the backup itself come back in
    // the upload, in their order after the known keys, also when the local side wins.
    void otherWritersMembersRoundTrip()
    {
        // The unknown members are placed among known keys on purpose: "isPinned" stands between
        // "reminder" and "attachments", and "device" comes before "notes". The text has no
        // "deletedNotes", which reading accepts.
        const QString backup = QStringLiteral(
            "{\"version\":1,\"lastModified\":\"2024-05-01T10:00:00.000Z\",\"device\":{\"name\":\"phone\"},"
            "\"notes\":[{\"id\":\"a\",\"title\":\"T\",\"body\":\"b\",\"lastEdited\":\"2024-05-01T10:00:00.000Z\","
            "\"colorIndex\":1,\"reminder\":{\"at\":\"2024-06-01T08:00:00Z\",\"repeat\":null},\"isPinned\":true,"
            "\"attachments\":[1,2.5,\"x\"]}],"
            "\"folders\":[{\"id\":\"f\",\"name\":\"F\",\"colorIndex\":0,\"isLocked\":false,\"icon\":\"star\"}],"
            "\"schema\":2}");
        const SyncPayload remote = SyncPayload::fromJsonText(backup);
        // This machine has the same note and folder, written before the members existed.
        Note mine = remote.notes[0];
        // With these cleared, the members can reach the output only from the remote side. The
        // changed title shows which version won, as both have the same edit time.
        mine.otherMembers.clear();
        mine.title = QStringLiteral("T here");
        Folder folder = remote.folders[0];
        folder.otherMembers.clear();
        const SyncPayload merged = mergePayloads({{mine}, {folder}, {}}, remote, Clock::fixed(kNow));
        QCOMPARE(merged.notes[0].title, QStringLiteral("T here")); // the tie stays local
        const QString out = merged.toJson();
        // The closing brace in the expected text shows that the unknown members come last in the
        // note. "folderId", absent from the input, is written as null before them, and nested
        // values such as null and 2.5 keep their form.
        QVERIFY2(out.contains(QStringLiteral(
                     "\"folderId\":null,\"reminder\":{\"at\":\"2024-06-01T08:00:00Z\",\"repeat\":null},\"attachments\":[1,2.5,\"x\"]}")),
                 qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("\"isLocked\":false,\"icon\":\"star\"}")), qPrintable(out));
        // "device" has moved behind the known keys but still precedes "schema", and the missing
        // tombstone list is written as an empty array.
        QVERIFY2(out.endsWith(QStringLiteral(",\"deletedNotes\":[],\"device\":{\"name\":\"phone\"},\"schema\":2}")), qPrintable(out));
        QVERIFY(out.startsWith(QStringLiteral("{\"version\":1,")));
        // And read again, written the same.
        QCOMPARE(SyncPayload::fromJsonText(out).toJson(), out);
    }

    // Folders follow the backup's order, unlike notes, which follow the local one. For a shared id
    // the local values win, so "f1" takes the remote place with the local name, and "f3", known
    // only here, is appended.
    void mergeFolders()
    {
        SyncPayload local{{}, {Folder{"f1", "Local name", 1, false}, Folder{"f3", "Only here", 2, false}}, {}};
        SyncPayload remote{{}, {Folder{"f2", "Only there", 3, true}, Folder{"f1", "Remote name", 4, true}}, {}};
        const SyncPayload merged = mergePayloads(local, remote, Clock::fixed(kNow));
        QStringList names;
        for (const Folder &f : merged.folders)
            names << f.id + u'/' + f.name;
        QCOMPARE(names, (QStringList{"f2/Only there", "f1/Local name", "f3/Only here"}));
    }

    // Pins the exact text, including key order, since other machines read it. In March Berlin is
    // one hour ahead, so 14:07:09.120456 is written as 13:07:09.120456Z. Six decimals appear here,
    // while whole milliseconds are written with three.
    void jsonIsWrittenInOrderAndReadBack()
    {
        SyncPayload p{notes({"1/T@2024-03-05T14:07:09.120"}), {Folder{"f", "F", 0, false}},
                      *DateTime::parse(u"2024-03-05T14:07:09.120456")}; // local: written as the UTC instant
        const QString json = p.toJson();
        QCOMPARE(json, "{\"version\":1,\"lastModified\":\"2024-03-05T13:07:09.120456Z\",\"notes\":["
                           + p.notes[0].toJson() + "],\"folders\":[{\"id\":\"f\",\"name\":\"F\",\"colorIndex\":0,\"isLocked\":false}],\"deletedNotes\":[]}");
        const SyncPayload back = SyncPayload::fromJsonText(json);
        QCOMPARE(back.toJson(), json);
        QVERIFY(back.lastModified.isUtc());
    }

    void fromJson_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<bool>("accepted");
        const QString folders = QStringLiteral("\"folders\":[]");
        const QString notesOk = QStringLiteral("\"notes\":[]");
        const QString time = QStringLiteral("\"lastModified\":\"2024-06-01T12:00:00.000Z\"");
        // The accepted rows show what reading tolerates: a higher version, no version, an unknown
        // member and a lastModified without a zone. None of the rows has "deletedNotes", so its
        // absence is no reason to refuse.
        QTest::newRow("version 2 read the same") << "{\"version\":2," + time + "," + notesOk + "," + folders + "}" << true;
        QTest::newRow("no version") << "{" + time + "," + notesOk + "," + folders + ",\"extra\":{}}" << true;
        QTest::newRow("local lastModified") << "{\"lastModified\":\"2024-06-01T12:00:00\"," + notesOk + "," + folders + "}" << true;
        QTest::newRow("lastModified missing") << "{" + notesOk + "," + folders + "}" << false;
        QTest::newRow("lastModified not a date-time") << "{\"lastModified\":\"soon\"," + notesOk + "," + folders + "}" << false;
        QTest::newRow("notes missing") << "{" + time + "," + folders + "}" << false;
        QTest::newRow("notes not an array") << "{" + time + ",\"notes\":{}," + folders + "}" << false;
        // One incomplete note refuses the whole backup; it is not skipped, which would quietly
        // lose it at the next upload.
        QTest::newRow("a note rejected") << "{" + time + ",\"notes\":[{\"id\":\"1\"}]," + folders + "}" << false;
        QTest::newRow("folders missing") << "{" + time + "," + notesOk + "}" << false;
        QTest::newRow("not an object") << QStringLiteral("[]") << false;
        QTest::newRow("not JSON") << QStringLiteral("{\"notes\":") << false;
    }

    // An accepted text must yield a UTC lastModified even when it was written without a zone.
    // Anything else has to end in FormatError, including text that is not JSON at all.
    void fromJson()
    {
        QFETCH(QString, json);
        QFETCH(bool, accepted);
        if (accepted)
            QVERIFY(SyncPayload::fromJsonText(json).lastModified.isUtc());
        else
            QVERIFY_THROWS_EXCEPTION(FormatError, SyncPayload::fromJsonText(json));
    }
};

// Supplies main() with a core application, so no display is needed. The .moc file has to be
// included because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSyncPayload)
#include "tst_sync_payload.moc"
