#include "models/json_text.h"
#include "services/sync_payload.h"

#include "note_shorthand.h"
#include "time_zone.h"

#include <QtTest>

namespace {

constexpr qint64 kNow = 1717243200LL * 1000000LL; // 2024-06-01T12:00:00Z

} // namespace

class TestSyncPayload : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { USE_TIME_ZONE("Europe/Berlin", ZoneNeeds::OffsetsOnly); }

    // Each field read from a backup has a cap; at the cap it is read, past it the
    // backup is refused with a text naming the item and its size.
    void oversizeItems_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<QString>("refusal"); // empty: read
        using namespace BackupLimits;
        const QList<std::tuple<const char *, qsizetype, const char *>> fields{
            {"title", kMaxTitle, "note 2 in the backup has a title of "},
            {"body", kMaxBody, "note 2 in the backup has a body of "},
            {"tag", kMaxTag, "note 2 in the backup has a tag of "},
            {"tag count", kMaxTagsPerNote, "note 2 in the backup has "},
            {"note id", kMaxId, "note 2 in the backup has an id of "},
            {"folder id", kMaxId, "note 2 in the backup has a folder id of "},
            {"folder name", kMaxFolderName, "folder 1 in the backup has a name of "}};
        for (const auto &[field, limit, refusal] : fields) {
            QTest::addRow("%s at the cap", field) << QString::fromLatin1(field) << limit << QString();
            QTest::addRow("%s past the cap", field) << QString::fromLatin1(field) << limit + 1 << QString::fromLatin1(refusal);
        }
    }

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

        const QString text = payload.toJson();
        if (refusal.isEmpty()) {
            QCOMPARE(SyncPayload::fromJsonText(text).toJson(), text);
            return;
        }
        try {
            SyncPayload::fromJsonText(text);
            QFAIL("an oversize item was read");
        } catch (const OversizeError &error) {
            QVERIFY2(error.message().startsWith(refusal), qPrintable(error.message()));
            QVERIFY2(error.message().contains(QLocale(QLocale::English).toString(qint64(size))), qPrintable(error.message()));
        }
    }

    void mergeNotes_data()
    {
        QTest::addColumn<QStringList>("local");
        QTest::addColumn<QStringList>("remote");
        QTest::addColumn<QStringList>("merged");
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
        QTest::newRow("tie across local and UTC values stays local")
            << QStringList{"a/L@2024-05-01T12:00:00"} << QStringList{"a/R@2024-05-01T10:00:00Z"}
            << QStringList{"a/L"};
        QTest::newRow("one microsecond later there wins, in place")
            << QStringList{"a/L@2024-05-01T10:00:00Z", "b/L@2024-05-01T10:00:00Z"} << QStringList{"a/R@2024-05-01T10:00:00.000001Z"}
            << QStringList{"a/R", "b/L"};
        QTest::newRow("backup-only notes follow, in backup order, deleted or not")
            << QStringList{"b/L@2024-05-01T10:00:00Z"}
            << QStringList{"c/R@2024-05-01T10:00:00Z", "b/R@2024-04-01T10:00:00Z", "a/R@2024-05-01T10:00:00Z!2024-05-02T10:00:00Z"}
            << QStringList{"b/L", "c/R", "a/R (deleted)"};
        QTest::newRow("a repeated local id keeps its first place and last value")
            << QStringList{"a/first@2024-05-01T10:00:00Z", "b/L@2024-05-01T10:00:00Z", "a/second@2024-05-01T09:00:00Z"}
            << QStringList{} << QStringList{"a/second", "b/L"};
        QTest::newRow("both empty") << QStringList{} << QStringList{} << QStringList{};
    }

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

    void jsonIsWrittenInOrderAndReadBack()
    {
        SyncPayload p{notes({"1/T@2024-03-05T14:07:09.120"}), {Folder{"f", "F", 0, false}},
                      *DateTime::parse(u"2024-03-05T14:07:09.120456")}; // local: written as the UTC instant
        const QString json = p.toJson();
        QCOMPARE(json, "{\"version\":1,\"lastModified\":\"2024-03-05T13:07:09.120456Z\",\"notes\":["
                           + p.notes[0].toJson() + "],\"folders\":[{\"id\":\"f\",\"name\":\"F\",\"colorIndex\":0,\"isLocked\":false}]}");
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
        QTest::newRow("version 2 read the same") << "{\"version\":2," + time + "," + notesOk + "," + folders + "}" << true;
        QTest::newRow("no version") << "{" + time + "," + notesOk + "," + folders + ",\"extra\":{}}" << true;
        QTest::newRow("local lastModified") << "{\"lastModified\":\"2024-06-01T12:00:00\"," + notesOk + "," + folders + "}" << true;
        QTest::newRow("lastModified missing") << "{" + notesOk + "," + folders + "}" << false;
        QTest::newRow("lastModified not a date-time") << "{\"lastModified\":\"soon\"," + notesOk + "," + folders + "}" << false;
        QTest::newRow("notes missing") << "{" + time + "," + folders + "}" << false;
        QTest::newRow("notes not an array") << "{" + time + ",\"notes\":{}," + folders + "}" << false;
        QTest::newRow("a note rejected") << "{" + time + ",\"notes\":[{\"id\":\"1\"}]," + folders + "}" << false;
        QTest::newRow("folders missing") << "{" + time + "," + notesOk + "}" << false;
        QTest::newRow("not an object") << QStringLiteral("[]") << false;
        QTest::newRow("not JSON") << QStringLiteral("{\"notes\":") << false;
    }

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

QTEST_GUILESS_MAIN(TestSyncPayload)
#include "tst_sync_payload.moc"
