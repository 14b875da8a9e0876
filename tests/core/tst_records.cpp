/*
 * Checks how notes, folders, dates and JSON text are read and written, mostly by comparing two
 * independent routes to the same result. Records go through a parsed tree and through a
 * member-by-member reader; lists go through a plain read and through the split reads of
 * RecordListCodec. The helpers at the top turn a result or a FormatError into one string, so
 * success and failure are compared by the same equality test. Data slots supply the rows and the
 * slot of the same name without _data checks them one at a time. The tests share a process-wide
 * time zone set at the start, which some replace for their own scope.
 */
#include "models/date_time.h"
#include "models/folder.h"
#include "models/json_text.h"
#include "models/note.h"
#include "models/palette.h"
#include "platform/debug_log.h"
#include "services/record_list_codec.h"
#include "time_zone.h"

#include <QCborArray>
#include <QCborMap>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <functional>

namespace {

// Gives the tree route its input. Malformed text throws FormatError out of this call, so callers
// that want the error as a string must call it inside outcome().
QCborMap object(const QByteArray &json)
{
    return JsonText::parse(QString::fromUtf8(json)).toMap();
}

// A record read member by member, as collections are decoded.
template<class Record>
Record readRecord(const QByteArray &json)
{
    const QString text = QString::fromUtf8(json);
    JsonText::Reader reader(text);
    Record record = Record::read(reader);
    // finish() is called only after the record has been read in full, and before the record is
    // handed out, so an error it raises replaces the record in the outcome.
    reader.finish();
    return record;
}

// What reading a record gives: its written text, or the error.
template<class Record>
QString outcome(const std::function<Record()> &read)
{
    // The callback runs inside the try, so errors from parsing, from building the record and from
    // writing it all become text. Other exception types pass through and fail the test.
    try {
        return read().toJson();
    } catch (const FormatError &e) {
        return QStringLiteral("error: ") + e.message();
    }
}

// Both ways of reading a record agree on every input, errors included.
template<class Record>
QString bothOutcomes(const QByteArray &json)
{
    // object(json) is called inside the lambda rather than before it; otherwise a syntax error
    // would escape outcome() and the two routes could not be compared on malformed text.
    const QString tree = outcome<Record>([&] { return Record::fromJson(object(json)); });
    const QString members = outcome<Record>([&] { return readRecord<Record>(json); });
    // A disagreement is returned with its own prefix and both texts. Checks for a result starting
    // with "error: " therefore fail on it, and the failure message can show what each route gave.
    return tree == members ? tree : QStringLiteral("differ: ") + tree + QStringLiteral(" / ") + members;
}

// Written as a plain literal: moc cannot read escaped quotes inside raw strings.
const QByteArray kFullNote =
    "{\"id\":\"1709647629120\",\"title\":\"Shopping \\\"list\\\"\",\"body\":\"[{\\\"insert\\\":\\\"milk\\\\n\\\"}]\","
    "\"lastEdited\":\"2024-03-05T14:07:09.120\",\"colorIndex\":3,\"isArchived\":false,\"isPinned\":true,"
    "\"isLocked\":false,\"deletedAt\":\"2024-03-06T08:00:00.000123Z\",\"tags\":[\"food\",\"Home\"],\"folderId\":\"1700000000000\"}";

// A stored note list of count notes, about 700 characters each. The note at badAt has a
// colour that is not a number.
QString noteListText(int count, const QString &separator, const std::function<QString(int)> &title, int badAt = -1)
{
    // Titles are pasted in raw, without escaping. A title may therefore close its own string and
    // add further members, which nestedIds and the rich titles further down depend on. The default
    // badAt of -1 equals no index, so the list then has no bad note.
    QStringList notes;
    for (int i = 0; i < count; ++i) {
        // The four texts are substituted by one arg() call, in a single pass, so a percent sign
        // and digit inside a title would not be taken for a later placeholder. Chained calls would
        // rescan what was already inserted.
        notes << QStringLiteral("{\"id\":\"%1\",\"title\":\"%2\",\"body\":\"%3\",\"lastEdited\":\"2024-03-05T14:07:09.120\","
                                "\"colorIndex\":%4,\"tags\":[\"t\"]}")
                     .arg(QString::number(i), title(i), QString(600, QLatin1Char('b')),
                          i == badAt ? QStringLiteral("\"red\"") : QStringLiteral("3"));
    }
    return QLatin1Char('[') + notes.join(separator) + QLatin1Char(']');
}

// A title followed by a member the note reader skips, holding what looks like the
// boundary between two notes: {"id":...},{"id":...}.
QString nestedIds(int i)
{
    // With i = 5 the note reads "title":"t5","x":[{"id":1},{"id":2}],"y":"","body":... The quote
    // left open after "y": is closed by the one the template puts after the title, so the note
    // stays valid JSON.
    return QStringLiteral("t%1\",\"x\":[{\"id\":1},{\"id\":2}],\"y\":\"").arg(i);
}

// A list as the file holds it: the content of the JSON string that carries it.
QByteArray escapedList(const QString &text)
{
    const QString quoted = JsonText::quoted(text);
    // quoted() puts one quote at each end, so dropping the first and last character leaves just
    // the escaped content. For example [{"id":"1"}] becomes [{\"id\":\"1\"}], the form
    // decodeEscaped and unescape take.
    return QStringView(quoted).mid(1, quoted.size() - 2).toUtf8();
}

// What reading a whole list gives: each note's written text, or the error.
QString listOutcome(const std::function<QList<Note>()> &read)
{
    // Reading and writing share the try, as in outcome(). An empty list gives an empty string,
    // which is distinct from an error because errors carry the "error: " prefix.
    try {
        QStringList written;
        for (const Note &n : read())
            written << n.toJson();
        return written.join(QLatin1Char('\n'));
    } catch (const FormatError &e) {
        return QStringLiteral("error: ") + e.message();
    }
}

} // namespace

// Qt Test finds the private slots by name: it runs initTestCase first, then for each test its
// _data slot to build the rows, then the test once per row. A column's name and type must match
// the QFETCH that reads it. A failed QVERIFY or QCOMPARE returns from the slot, so cleanup has to
// sit in destructors.
class TestRecords : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A zone with daylight saving, so local conversions are exercised.
        USE_TIME_ZONE("Europe/Berlin", ZoneNeeds::OffsetsOnly);
    }

    // Each row pairs an accepted text with the form it is written back in. The two differ where
    // the input is looser than the output: the output has three fraction digits, or six when the
    // microseconds below the millisecond are not zero, and an offset is folded into UTC.
    void dateTimeRoundTrip_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("written");
        QTest::addColumn<bool>("isUtc");

        QTest::newRow("local, 3 digits") << "2024-03-05T14:07:09.120" << "2024-03-05T14:07:09.120" << false;
        QTest::newRow("utc, 6 digits") << "2024-03-05T13:07:09.120456Z" << "2024-03-05T13:07:09.120456Z" << true;
        QTest::newRow("local, 6 digits") << "2024-03-05T13:07:09.000001" << "2024-03-05T13:07:09.000001" << false;
        QTest::newRow("zero micros written with 3") << "2024-03-05T13:07:09.120000Z" << "2024-03-05T13:07:09.120Z" << true;
        QTest::newRow("no fraction") << "2024-03-05T13:07:09Z" << "2024-03-05T13:07:09.000Z" << true;
        QTest::newRow("one fraction digit") << "2024-03-05T13:07:09.1Z" << "2024-03-05T13:07:09.100Z" << true;
        // Extra digits are cut, not rounded: .1234567 becomes .123456, where rounding would give
        // .123457.
        QTest::newRow("beyond micros truncated") << "2024-03-05T13:07:09.1234567Z" << "2024-03-05T13:07:09.123456Z" << true;
        // The fraction has 28 digits, while a 64-bit integer holds at most 20. A parser that
        // gathers all digits into one number before cutting would overflow here.
        QTest::newRow("more digits beyond micros than 64 bits hold")
            << "2024-03-05T13:07:09.1234567890123456789012345678Z" << "2024-03-05T13:07:09.123456Z" << true;
        QTest::newRow("date only is local midnight") << "2024-03-05" << "2024-03-05T00:00:00.000" << false;
        QTest::newRow("positive offset shifts to utc") << "2024-03-05T14:07:09.120+01:00" << "2024-03-05T13:07:09.120Z" << true;
        // Subtracting a negative offset moves the time forward: 22:30 plus 2:30 is 01:00, and the
        // date goes from 4 to 5 March.
        QTest::newRow("negative offset crosses midnight") << "2024-03-04T22:30:00-02:30" << "2024-03-05T01:00:00.000Z" << true;
        QTest::newRow("offset without colon") << "2024-03-05T14:07:09+0100" << "2024-03-05T13:07:09.000Z" << true;
        QTest::newRow("space separator") << "2024-03-05 14:07:09.5" << "2024-03-05T14:07:09.500" << false;
        QTest::newRow("negative year") << "-000001-12-31T23:59:59.999Z" << "-000001-12-31T23:59:59.999Z" << true;
        QTest::newRow("year above 9999") << "+010000-01-01T00:00:00.000Z" << "+010000-01-01T00:00:00.000Z" << true;
        // Microseconds counted from 1970 fit in a signed 64-bit value up to roughly the year
        // 294000, so this year is still inside the range.
        QTest::newRow("largest year kept") << "+290000-12-31T23:59:59.999999Z" << "+290000-12-31T23:59:59.999999Z" << true;
        // Year zero counts as a leap year in the Gregorian calendar extended backwards, since 0 is
        // divisible by 400, so 29 February must be accepted.
        QTest::newRow("year zero") << "0000-02-29T00:00:00.000Z" << "0000-02-29T00:00:00.000Z" << true;
        // In Berlin the clocks jump from 02:00 to 03:00 on this day, so 02:30 does not occur. The
        // text must still survive unchanged, instead of being moved to 03:30 or 01:30.
        QTest::newRow("local time in the spring-forward gap") << "2024-03-31T02:30:00.000" << "2024-03-31T02:30:00.000" << false;
        QTest::newRow("leap day") << "2024-02-29T12:00:00.000" << "2024-02-29T12:00:00.000" << false;
    }

    void dateTimeRoundTrip()
    {
        QFETCH(QString, text);
        QFETCH(QString, written);
        QFETCH(bool, isUtc);
        const auto dt = DateTime::parse(text);
        QVERIFY2(dt.has_value(), qPrintable(text));
        QCOMPARE(dt->isUtc(), isUtc);
        QCOMPARE(dt->toIso8601(), written);
        const auto again = DateTime::parse(written);
        QVERIFY(again.has_value());
        // isIdenticalTo is stricter than ==, which compares only the instant. It also catches a
        // value that came back as UTC instead of local or the other way round.
        QVERIFY(again->isIdenticalTo(*dt));
    }

    void dateTimeRejects_data()
    {
        QTest::addColumn<QString>("text");
        // The text doubles as the row name, so a failure shows which input was accepted. The rows
        // cover wrong digit counts, dates that do not exist such as 29 February 2023, out-of-range
        // hours, minutes and offsets, half-written parts such as a fraction point with no digits,
        // and stray characters at either end. For the year 602024, about 1.89e19 microseconds,
        // unchecked arithmetic would wrap past 2^64 to a small, plausible date.
        for (const char *t : {"", "yesterday", "2024-13-01", "2024-02-30", "2023-02-29", "2024-3-5",
                              "2024-03-05T25:00:00", "2024-03-05T10:60", "2024-03-05T10:00:00+",
                              "2024-03-05T10:00:00 GMT", "2024-03-05T", "2024-03-05T10:00:00.Z",
                              "2024-03-05T10:00:00+24:00", " 2024-03-05", "2024-03-05x",
                              // years whose microseconds since 1970 do not fit in 64 bits
                              "602024-03-05T14:07:09.123456Z", "-999999-01-01T00:00:00Z"})
            QTest::newRow(t) << QString::fromLatin1(t);
    }

    void dateTimeRejects()
    {
        QFETCH(QString, text);
        QVERIFY(!DateTime::parse(text).has_value());
    }

    void instantsCompareAcrossZones_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("utc");
        // One millisecond after the local column, to show that ordering works on instants:
        // compared by their clock fields alone, New York's 08:07 would sort before 13:07 UTC.
        QTest::addColumn<QString>("laterLocal");
        QTest::addColumn<QString>("summerUtc");
        QTest::addColumn<QString>("summerLocal");
        // March is winter time in both: UTC+1 and UTC-5; July is summer time: UTC+2 and UTC-4.
        QTest::newRow("Berlin") << QByteArray("Europe/Berlin") << "2024-03-05T14:07:09.120"
                                << "2024-03-05T13:07:09.120Z" << "2024-03-05T14:07:09.121"
                                << "2024-07-01T10:00:00Z" << "2024-07-01T12:00:00.000";
        QTest::newRow("New York") << QByteArray("America/New_York") << "2024-03-05T08:07:09.120"
                                  << "2024-03-05T13:07:09.120Z" << "2024-03-05T08:07:09.121"
                                  << "2024-07-01T10:00:00Z" << "2024-07-01T06:00:00.000";
    }

    void instantsCompareAcrossZones()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QString, local);
        QFETCH(QString, utc);
        QFETCH(QString, laterLocal);
        QFETCH(QString, summerUtc);
        QFETCH(QString, summerLocal);
        // The zone has to be in place before the first parse, because the instant of a local text
        // depends on it. It holds until the end of this slot, so the next row starts from the zone
        // set in initTestCase.
        SCOPED_TIME_ZONE(zone.constData(), ZoneNeeds::OffsetsOnly);
        const auto l = DateTime::parse(local);
        const auto u = DateTime::parse(utc);
        QVERIFY(*l == *u);
        // Equal instants are not identical values: one is local and the other UTC. In the Berlin
        // row 14:07:09.120 at UTC+1 and 13:07:09.120Z satisfy == and still differ here.
        QVERIFY(!l->isIdenticalTo(*u));
        QCOMPARE(l->toUtc().toIso8601(), utc);
        QCOMPARE(u->toLocal().toIso8601(), local);
        // The summer date uses the other offset of the same zone, so a conversion that applied one
        // fixed offset all year would pass the March checks and fail this one.
        QCOMPARE(DateTime::parse(summerUtc)->toLocal().toIso8601(), summerLocal);
        QVERIFY(*DateTime::parse(laterLocal) > *u);
    }

    // A local time that a clock change skips or passes twice keeps its fields, and its
    // instant is that of the fields at the offset before or after the change.
    void localTimesAtClockChanges_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("minutesBefore"); // the zone's offset before the change
        QTest::addColumn<int>("minutesAfter");
        // For the first row the two permitted instants are 01:30Z, taking 02:30 at the offset of
        // 60 minutes, and 00:30Z, taking it at 120. West of Greenwich the offsets are negative, so
        // subtracting them moves the instant later.
        QTest::newRow("Berlin, skipped") << QByteArray("Europe/Berlin") << "2024-03-31T02:30:00.000" << 60 << 120;
        QTest::newRow("Berlin, passed twice") << QByteArray("Europe/Berlin") << "2024-10-27T02:30:00.000" << 120 << 60;
        QTest::newRow("New York, skipped") << QByteArray("America/New_York") << "2024-03-10T02:30:00.000" << -300 << -240;
        QTest::newRow("New York, passed twice") << QByteArray("America/New_York") << "2024-11-03T01:30:00.000" << -240 << -300;
    }

    void localTimesAtClockChanges()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QString, text);
        QFETCH(int, minutesBefore);
        QFETCH(int, minutesAfter);
        SCOPED_TIME_ZONE(zone.constData(), ZoneNeeds::Transitions);
        // Instants are counted in microseconds, so a minute is 60 million of them. The 64-bit type
        // matters: a single day in microseconds already overflows 32 bits.
        constexpr qint64 kMinute = 60 * 1000000LL;
        const auto dt = DateTime::parse(text);
        QVERIFY(dt.has_value());
        QCOMPARE(dt->toIso8601(), text);
        QVERIFY(DateTime::parse(dt->toIso8601())->isIdenticalTo(*dt));
        // Appending Z reads the same clock fields as if they were UTC. Subtracting a zone offset
        // from that number then gives the instant those fields have at that offset.
        const qint64 naive = DateTime::parse(text + u'Z')->instantMicros();
        const QList<qint64> candidates{naive - minutesBefore * kMinute, naive - minutesAfter * kMinute};
        // Either reading is accepted, because a skipped or repeated time has no single right
        // answer. What is ruled out is an instant that belongs to neither offset.
        QVERIFY2(candidates.contains(dt->instantMicros()), qPrintable(dt->toUtc().toIso8601()));
        // The same time a day before and a day after is two days apart less the change of
        // offset: an hour shorter when clocks go forward, an hour longer when they go back.
        const auto sameTimeDaysAway = [&](int days) {
            // The day shift is done on UTC fields, where each day is exactly 24 hours long, so the
            // clock time stays 02:30. fromFields then reads the shifted fields as local time;
            // adding days to a local instant instead would hide the change of offset being
            // measured.
            const DateTime fields = DateTime::fromInstant(naive + days * 24 * 60 * kMinute, true);
            return *DateTime::fromFields(fields.year(), fields.month(), fields.day(), fields.hour(), fields.minute());
        };
        const DateTime before = sameTimeDaysAway(-1);
        const DateTime after = sameTimeDaysAway(1);
        // Two days are 2880 minutes. In the skipped rows the offset grows by 60, leaving 2820
        // minutes; in the rows passed twice it shrinks by 60, giving 2940.
        QCOMPARE((after.instantMicros() - before.instantMicros()) / kMinute,
                 2 * 24 * 60 - (minutesAfter - minutesBefore));
        // Outside the change a local time has just one instant, so going to UTC and back must
        // restore it exactly. The time at the change itself is left out of this check, since a
        // skipped time has no such way back.
        QCOMPARE(before.toUtc().toLocal().toIso8601(), before.toIso8601());
        QCOMPARE(after.toUtc().toLocal().toIso8601(), after.toIso8601());
    }

    // kFullNote has its keys in the order the writer uses and sets each optional one, so reading
    // and writing must reproduce it byte for byte. Its two dates also cover both time forms: a
    // local one with three digits and a UTC one with six.
    void noteRoundTripIsByteExact()
    {
        const Note n = Note::fromJson(object(kFullNote));
        QCOMPARE(n.toJson().toUtf8(), kFullNote);
        QCOMPARE(readRecord<Note>(kFullNote).toJson().toUtf8(), kFullNote);
        QVERIFY(n.deletedAt->isUtc());
        QVERIFY(!n.lastEdited.isUtc());
        QCOMPARE(n.tags, (QStringList{"food", "Home"}));
    }

    void noteDefaultsForOptionalKeys()
    {
        const Note n = Note::fromJson(object(
            R"({"id":"1","title":"t","body":"plain","lastEdited":"2024-01-01T00:00:00.000","colorIndex":12,"deletedAt":null,"extra":5})"));
        // Missing flags are written as false, missing tags as an empty list and a missing folder
        // as null. The unknown key "extra" is kept and goes after the known ones, so a read and
        // write does not drop it. A colorIndex of 12 stays 12; it is not wrapped to the palette
        // here.
        QCOMPARE(n.toJson(), QStringLiteral(
            R"({"id":"1","title":"t","body":"plain","lastEdited":"2024-01-01T00:00:00.000","colorIndex":12,)"
            R"("isArchived":false,"isPinned":false,"isLocked":false,"deletedAt":null,"tags":[],"folderId":null,"extra":5})"));
    }

    void noteRejects_data()
    {
        QTest::addColumn<QByteArray>("replace");
        QTest::addColumn<QByteArray>("with");
        // Removing a member also removes its comma, otherwise the text would fail as bad JSON
        // before the missing key was noticed.
        QTest::newRow("id missing") << QByteArray(R"("id":"1709647629120",)") << QByteArray();
        QTest::newRow("id a number") << QByteArray(R"("id":"1709647629120")") << QByteArray(R"("id":1709647629120)");
        QTest::newRow("title null") << QByteArray("\"title\":\"Shopping \\\"list\\\"\"") << QByteArray(R"("title":null)");
        // A whole number is recognised by how it is written, not by its value: 3.0 and 3e0 both
        // equal 3 and are both refused.
        QTest::newRow("colorIndex 3.0") << QByteArray(R"("colorIndex":3)") << QByteArray(R"("colorIndex":3.0)");
        QTest::newRow("colorIndex exponent") << QByteArray(R"("colorIndex":3)") << QByteArray(R"("colorIndex":3e0)");
        QTest::newRow("colorIndex text") << QByteArray(R"("colorIndex":3)") << QByteArray(R"("colorIndex":"3")");
        QTest::newRow("colorIndex missing") << QByteArray(R"("colorIndex":3,)") << QByteArray();
        QTest::newRow("lastEdited unparsable") << QByteArray(R"("2024-03-05T14:07:09.120")") << QByteArray(R"("last week")");
        QTest::newRow("lastEdited missing") << QByteArray(R"("lastEdited":"2024-03-05T14:07:09.120",)") << QByteArray();
        QTest::newRow("isPinned as text") << QByteArray(R"("isPinned":true)") << QByteArray(R"("isPinned":"true")");
        QTest::newRow("deletedAt a number") << QByteArray(R"("deletedAt":"2024-03-06T08:00:00.000123Z")") << QByteArray(R"("deletedAt":5)");
        QTest::newRow("deletedAt unparsable") << QByteArray(R"("2024-03-06T08:00:00.000123Z")") << QByteArray(R"("soon")");
        QTest::newRow("tags not an array") << QByteArray(R"(["food","Home"])") << QByteArray(R"("food")");
        QTest::newRow("tag not a string") << QByteArray(R"(["food","Home"])") << QByteArray(R"(["food",1])");
        QTest::newRow("folderId a number") << QByteArray(R"("folderId":"1700000000000")") << QByteArray(R"("folderId":7)");
    }

    void noteRejects()
    {
        QFETCH(QByteArray, replace);
        QFETCH(QByteArray, with);
        QByteArray json = kFullNote;
        // Guards the table: if kFullNote changed and a pattern no longer occurred in it, the
        // replacement would do nothing and the row would be testing an intact note.
        QVERIFY(json.contains(replace));
        json.replace(replace, with);
        // The prefix proves two things at once: the note was refused for a reason of its own and
        // not for its JSON syntax, and both routes gave the same message, since a mismatch would
        // begin with "differ: ".
        QVERIFY(bothOutcomes<Note>(json).startsWith("error: Note: "));
    }

    // A repeated key takes its last value whichever way a note is read.
    void noteRepeatedKeys_data()
    {
        QTest::addColumn<QByteArray>("members");
        QTest::addColumn<QString>("outcome"); // the title read, or the error
        // Rules out a member reader that throws at the first bad value: the verdict on a key has
        // to wait until its last occurrence has been seen.
        QTest::newRow("bad then good") << QByteArray(R"("title":5,"title":"b")") << "b";
        QTest::newRow("good then bad") << QByteArray(R"("title":"a","title":5)") << R"(error: Note: "title" is not a string)";
        QTest::newRow("good then null") << QByteArray(R"("title":"a","title":null)") << R"(error: Note: "title" is missing)";
        // With the prefix added in the test, both "id" and "title" end with a wrong type. The
        // error names "id" although the bad title stands both before and after it, so the order of
        // the record's fields decides, not the order in the text.
        QTest::newRow("earlier field's error first")
            << QByteArray(R"("title":5,"id":[],"title":7)") << R"(error: Note: "id" is not a string)";
        QTest::newRow("bad list then good") << QByteArray(R"("title":"t","tags":[1],"tags":["x"])") << "t";
    }
    void noteRepeatedKeys()
    {
        QFETCH(QByteArray, members);
        // This variable hides the outcome helper template within the slot; bothOutcomes is
        // unaffected, because it was defined outside this scope.
        QFETCH(QString, outcome);
        const QByteArray json = R"({"id":"1","body":"b","lastEdited":"2024-01-01T00:00:00.000","colorIndex":1,)" + members + "}";
        const QString got = bothOutcomes<Note>(json);
        QCOMPARE(got.startsWith("error: ") ? got : readRecord<Note>(json).title, outcome);
    }

    void copyWithChangesOnlyItsOptions()
    {
        const Note n = Note::fromJson(object(kFullNote));
        // When a value and its clear flag are both given, the flag wins: the date passed for
        // deletedAt is ignored. The flags exist because leaving an option out means keeping the
        // old value, so absence cannot also mean removal.
        const Note cleared = n.copyWith({.deletedAt = DateTime::fromInstant(0, false), .clearDeletedAt = true, .clearFolderId = true});
        QVERIFY(!cleared.deletedAt);
        QVERIFY(!cleared.folderId);
        // isPinned is true in the source note, so passing false shows that an explicit false is
        // applied and is not confused with an option left out.
        const Note archived = n.copyWith({.isArchived = true, .isPinned = false});
        QVERIFY(archived.isArchived);
        QVERIFY(!archived.isPinned);
        // Copying does not touch the edit time; a caller that means the change to count as an edit
        // has to pass a new lastEdited.
        QVERIFY(archived.lastEdited.isIdenticalTo(n.lastEdited));
        QCOMPARE(archived.colorIndex, n.colorIndex);
        QCOMPARE(archived.isLocked, n.isLocked);
        QCOMPARE(archived.folderId, n.folderId);
        QVERIFY(archived.deletedAt->isIdenticalTo(*n.deletedAt));
        QVERIFY(archived.tags.constData() == n.tags.constData()); // shared, not copied
    }

    void folderJson_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QByteArray>("written"); // empty: rejected
        QTest::newRow("full") << QByteArray(R"({"id":"1","name":"Work","colorIndex":5,"isLocked":true})")
                              << QByteArray(R"({"id":"1","name":"Work","colorIndex":5,"isLocked":true})");
        // The keys come in a different order and are written back in the fixed one. A null
        // isLocked counts as false, exactly like a missing one, but the number 1 in the last row
        // is refused.
        QTest::newRow("isLocked null") << QByteArray(R"({"isLocked":null,"name":"W","id":"1","colorIndex":0})")
                                       << QByteArray(R"({"id":"1","name":"W","colorIndex":0,"isLocked":false})");
        // The negative colorIndex is kept as read; only Palette::wrap brings an index into the
        // palette's range.
        QTest::newRow("isLocked missing") << QByteArray(R"({"id":"1","name":"W","colorIndex":-1})")
                                          << QByteArray(R"({"id":"1","name":"W","colorIndex":-1,"isLocked":false})");
        QTest::newRow("name missing") << QByteArray(R"({"id":"1","colorIndex":0})") << QByteArray();
        QTest::newRow("colorIndex 1.5") << QByteArray(R"({"id":"1","name":"W","colorIndex":1.5})") << QByteArray();
        QTest::newRow("isLocked 1") << QByteArray(R"({"id":"1","name":"W","colorIndex":1,"isLocked":1})") << QByteArray();
    }

    void folderJson()
    {
        QFETCH(QByteArray, json);
        QFETCH(QByteArray, written);
        const QString got = bothOutcomes<Folder>(json);
        if (written.isEmpty())
            QVERIFY2(got.startsWith("error: Folder: "), qPrintable(got));
        else
            QCOMPARE(got.toUtf8(), written);
    }

    void jsonStringEscaping_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("written");
        QTest::newRow("quote and backslash") << QStringLiteral("a\"b\\c") << QStringLiteral("\"a\\\"b\\\\c\"");
        QTest::newRow("short escapes") << QStringLiteral("\b\t\n\f\r") << QStringLiteral("\"\\b\\t\\n\\f\\r\"");
        QTest::newRow("other controls") << QString(QChar(1)) + QChar(0x1f) << QStringLiteral("\"\\u0001\\u001f\"");
        QTest::newRow("non-ascii kept") << QStringLiteral("café ✓ 😀 /") << QStringLiteral("\"café ✓ 😀 /\"");
        // Half a surrogate pair has no valid UTF-8 form, so it is written as an escape; left raw,
        // it would be replaced when the text is encoded.
        QTest::newRow("lone surrogate") << QString(QChar(0xD800)) + u'x' << QStringLiteral("\"\\ud800x\"");
    }

    void jsonStringEscaping()
    {
        QFETCH(QString, text);
        QFETCH(QString, written);
        QCOMPARE(JsonText::quoted(text), written);
        // What we write reads back as the same text (valid pairs and ordinary characters).
        if (!text.contains(QChar(0xD800)))
            QCOMPARE(JsonText::parse(written).toString(), text);
    }

    // Text is written several units at a time: what needs an escape is found wherever it
    // lies in a block. The reference writes one unit at a time.
    void jsonStringEscapingAtEveryPlace_data()
    {
        QTest::addColumn<QString>("piece");
        QTest::newRow("quote") << QStringLiteral("\"");
        QTest::newRow("backslash") << QStringLiteral("\\");
        QTest::newRow("newline and tab") << QStringLiteral("\n\t");
        QTest::newRow("other control") << QString(QChar(1));
        QTest::newRow("lone high surrogate") << QString(QChar(0xD83D));
        QTest::newRow("lone low surrogate") << QString(QChar(0xDE00));
        QTest::newRow("valid pair") << QStringLiteral(u"\U0001F600");
        // As signed 16-bit numbers these characters are negative. A block comparison that treated
        // units as signed would find them below 0x20 and escape them as controls. The slash must
        // stay unescaped too.
        QTest::newRow("above 0x8000") << QStringLiteral(u"\u8000\uffee/");
    }

    void jsonStringEscapingAtEveryPlace()
    {
        QFETCH(QString, piece);
        // A deliberately simple writer that decides one unit at a time, so it has no blocks whose
        // edges could matter. It needs to handle just the kinds of character in the table, which
        // is why it lacks the other short escapes.
        auto reference = [](const QString &text) {
            QString out = QStringLiteral("\"");
            for (qsizetype i = 0; i < text.size(); ++i) {
                const char16_t c = text[i].unicode();
                // The pair is tested before the surrogate branch further down; in the other order
                // both halves of a valid pair would be escaped. The bound on i + 1 covers a high
                // surrogate at the very end of the text.
                if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
                    out += text.mid(i, 2);
                    ++i;
                } else if (c == u'"' || c == u'\\') {
                    out += QLatin1Char('\\') + QChar(c);
                } else if (c == u'\n') {
                    out += QStringLiteral("\\n");
                } else if (c == u'\t') {
                    out += QStringLiteral("\\t");
                } else if (c < 0x20 || QChar::isSurrogate(c)) {
                    out += QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0'));
                } else {
                    out += QChar(c);
                }
            }
            return out + QLatin1Char('"');
        };
        // Lengths 0 to 23 place the piece at each offset across three blocks of eight units, and
        // the tails end just below, at and above one block. With 7 before, the halves of the valid
        // pair are units 7 and 8, on either side of an eight-unit edge.
        for (int before = 0; before < 24; ++before) {
            for (int after : {0, 1, 7, 8, 9}) {
                const QString text = QString(before, u'y') + piece + QString(after, u'z');
                // Starting from a non-empty string shows that appendString adds to what is there,
                // and leaves it unchanged.
                QString out = QStringLiteral("prefix ");
                JsonText::appendString(out, text);
                QVERIFY2(out == QStringLiteral("prefix ") + reference(text),
                         qPrintable(QStringLiteral("%1 before, %2 after").arg(before).arg(after)));
            }
        }
    }

    void jsonParse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("written"); // empty: rejected
        QTest::newRow("integer stays integer") << "[3,-7,0]" << "[3,-7,0]";
        // Both are written as 3.0, not 3, so a number that was not an integer does not turn into
        // one by being saved and would still be refused as a colorIndex.
        QTest::newRow("fraction and exponent stay non-integers") << "[3.0,3e0,2.5]" << "[3.0,3.0,2.5]";
        QTest::newRow("key order kept") << R"({"z":1,"a":{"y":true,"b":null}})" << R"({"z":1,"a":{"y":true,"b":null}})";
        QTest::newRow("repeated key: first place, last value") << R"({"a":1,"b":2,"a":3})" << R"({"a":3,"b":2})";
        QTest::newRow("whitespace and escapes") << " [ \"\\u00e9\\n\\/\" ] " << "[\"é\\n/\"]";
        QTest::newRow("surrogate pair escape") << "[\"\\ud83d\\ude00\"]" << "[\"😀\"]";
        // The number is 2^64, one more than an unsigned 64-bit integer can hold, so it is read as
        // a floating-point value and written with an exponent.
        QTest::newRow("beyond 64 bits is not an integer") << "[18446744073709551616]" << "[1.8446744073709552e+19]";
        QTest::newRow("trailing comma") << "[1,]" << "";
        QTest::newRow("leading zero") << "[01]" << "";
        QTest::newRow("unterminated") << "[\"abc" << "";
        QTest::newRow("raw newline in string") << "[\"a\nb\"]" << "";
        QTest::newRow("text after value") << "[] x" << "";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("single quotes") << "['a']" << "";
        // A hostile backup must not overflow the stack: nesting has a fixed limit.
        const QString deepest = QString(513, u'[') + QString(513, u']');
        // 513 nested arrays are accepted and written back in full, so the writer has to manage the
        // same depth as the parser.
        QTest::newRow("nesting at the limit") << deepest << deepest;
        QTest::newRow("nesting beyond the limit") << QString(100000, u'[') + QString(100000, u']') << "";
        QTest::newRow("objects beyond the limit") << QString("{\"a\":").repeated(100000) + "1" + QString(100000, u'}') << "";
    }

    void jsonParse()
    {
        QFETCH(QString, text);
        QFETCH(QString, written);
        if (written.isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(FormatError, JsonText::parse(text));
            return;
        }
        QString out;
        // The parsed value is compared through its written form, which also shows differences that
        // comparing values could hide, such as 3 against 3.0 or a changed key order.
        JsonText::appendValue(out, JsonText::parse(text));
        QCOMPARE(out, written);
    }

    // Strings are scanned several characters at a time: escapes, control characters and
    // characters outside ASCII must be found at every place in a block, in the parser
    // (UTF-16) and in the unescaping of stored text (UTF-8). Qt's own JSON reader is the
    // reference.
    void stringsDecodedAtEveryPlace_data()
    {
        QTest::addColumn<QString>("piece"); // as written between the quotes
        QTest::addColumn<bool>("valid");
        QTest::newRow("quote escape") << QStringLiteral("\\\"") << true;
        QTest::newRow("backslash escape") << QStringLiteral("\\\\") << true;
        QTest::newRow("unicode escapes") << QStringLiteral("\\u00e9\\ud83d\\ude00") << true;
        QTest::newRow("two bytes") << QStringLiteral(u"\u00e9") << true;
        QTest::newRow("three bytes, above 0x8000") << QStringLiteral(u"\u8000\uffee") << true;
        QTest::newRow("four bytes") << QStringLiteral(u"\U0001F600") << true;
        QTest::newRow("DEL") << QStringLiteral(u"\x7f") << true;
        QTest::newRow("mixed") << QStringLiteral(u"a\\n\u00e9\\\"\U0001F600\\\\") << true;
        QTest::newRow("raw control") << QStringLiteral(u"\x01") << false;
        QTest::newRow("raw 0x1F") << QStringLiteral(u"\x1f") << false;
    }

    void stringsDecodedAtEveryPlace()
    {
        QFETCH(QString, piece);
        QFETCH(bool, valid);
        // Up to 39 characters ahead and tails around 8 and 16 move the piece over block edges of
        // either size. The position also differs between the two decoders: an emoji is two units
        // in UTF-16 and four bytes in UTF-8.
        for (int before = 0; before < 40; ++before) {
            for (int after : {0, 1, 7, 8, 15, 16, 17}) {
                const QString written = QString(before, u'y') + piece + QString(after, u'z');
                const QString where = QStringLiteral("%1 before, %2 after").arg(before).arg(after);
                const QString json = QStringLiteral("[\"") + written + QStringLiteral("\"]");
                if (!valid) {
                    QVERIFY_THROWS_EXCEPTION(FormatError, JsonText::parse(json));
                    continue;
                }
                QJsonParseError error;
                const QJsonDocument reference = QJsonDocument::fromJson(json.toUtf8(), &error);
                QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(where));
                const QString expected = reference.array().at(0).toString();
                QVERIFY2(JsonText::parse(json).toArray().at(0).toString() == expected, qPrintable(where));
                // unescape takes the content without its enclosing quotes, so it gets the written
                // piece directly, while parse gets the whole array.
                QVERIFY2(JsonText::unescape(written.toUtf8()) == expected, qPrintable(where));
            }
        }
    }

    // One note that cannot be read does not hide the others: it keeps its place as its
    // stored text, with what is wrong with it.
    void unreadableNoteKeepsItsPlace_data()
    {
        QTest::addColumn<QByteArray>("replace"); // in kFullNote; empty: the whole element
        QTest::addColumn<QByteArray>("with");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("problem");
        QTest::addColumn<QString>("value");
        const QByteArray id = R"("id":"1709647629120")";
        const QByteArray edited = R"("lastEdited":"2024-03-05T14:07:09.120")";
        QTest::newRow("id empty") << id << QByteArray(R"("id":"")") << "id" << "is empty" << R"("")";
        QTest::newRow("id null") << id << QByteArray(R"("id":null)") << "id" << "is missing" << "null";
        // The key is removed together with its comma. A missing key and a null one share the
        // problem "is missing", but the stored value tells them apart: empty here, "null" in the
        // row above.
        QTest::newRow("id missing") << id + "," << QByteArray() << "id" << "is missing" << "";
        QTest::newRow("id a number") << id << QByteArray(R"("id":17)") << "id" << "is not a text" << "17";
        QTest::newRow("lastEdited 30 February") << edited << QByteArray(R"("lastEdited":"2026-02-30T10:00:00")")
                                                << "lastEdited" << "is not a date" << R"("2026-02-30T10:00:00")";
        QTest::newRow("lastEdited garbage") << edited << QByteArray(R"("lastEdited":"garbage")") << "lastEdited"
                                            << "is not a date" << R"("garbage")";
        QTest::newRow("lastEdited empty") << edited << QByteArray(R"("lastEdited":"")") << "lastEdited"
                                          << "is not a date" << R"("")";
        QTest::newRow("lastEdited null") << edited << QByteArray(R"("lastEdited":null)") << "lastEdited"
                                         << "is missing" << "null";
        QTest::newRow("lastEdited missing") << edited + "," << QByteArray() << "lastEdited" << "is missing" << "";
        QTest::newRow("lastEdited a number") << edited << QByteArray(R"("lastEdited":20260228)") << "lastEdited"
                                             << "is not a date" << "20260228";
        QTest::newRow("colorIndex 3.0") << QByteArray(R"("colorIndex":3)") << QByteArray(R"("colorIndex":3.0)")
                                        << "colorIndex" << "is not a whole number" << "3.0";
        QTest::newRow("isPinned text") << QByteArray(R"("isPinned":true)") << QByteArray(R"("isPinned":"yes")")
                                       << "isPinned" << "is not true or false" << R"("yes")";
        QTest::newRow("deletedAt garbage") << QByteArray(R"("deletedAt":"2024-03-06T08:00:00.000123Z")")
                                           << QByteArray(R"("deletedAt":"soon")") << "deletedAt" << "is not a date"
                                           << R"("soon")";
        QTest::newRow("tags an object") << QByteArray(R"("tags":["food","Home"])") << QByteArray(R"("tags":{"a":1})")
                                        << "tags" << "is not a list of texts" << R"({"a":1})";
        // An array where a note should be has no member to blame, so field, value and title are
        // all empty and only the problem is reported.
        QTest::newRow("not an object") << QByteArray() << QByteArray(R"(["a note?"])") << "" << "is not a note" << "";
    }

    void unreadableNoteKeepsItsPlace()
    {
        QFETCH(QByteArray, replace);
        QFETCH(QByteArray, with);
        QFETCH(QString, field);
        QFETCH(QString, problem);
        QFETCH(QString, value);
        QByteArray bad = kFullNote;
        if (replace.isEmpty())
            bad = with;
        else
            bad.replace(replace, with);
        // Catches a pattern that no longer occurs in kFullNote, which would leave a readable note
        // where the test expects an unreadable one.
        QVERIFY(bad != kFullNote);
        const QByteArray good1 = R"({"id":"1","title":"a","body":"b","lastEdited":"2024-01-01","colorIndex":1})";
        const QByteArray good2 = R"({"id":"2","title":"c","body":"d","lastEdited":"2024-01-02","colorIndex":2})";
        // White space around the element is not part of its text.
        const QString text = QString::fromUtf8("[" + good1 + ", " + bad + " ,\n" + good2 + "]");
        const QByteArray escaped = escapedList(text);
        // Both lists are decoded before the loop body starts. The step of 64 bytes is shorter than
        // the readable notes, so the guessed block edges fall inside notes and the result must
        // still match the plain read, including positions and stored texts.
        for (const QList<Note> &list : {RecordListCodec::decode<Note>(text, "notes"),
                                        RecordListCodec::decodeEscaped<Note>(escaped, "notes", 64)}) {
            QCOMPARE(list.size(), 3);
            QCOMPARE(list[0].id, QStringLiteral("1"));
            QCOMPARE(list[2].id, QStringLiteral("2"));
            QVERIFY(!list[0].isUnreadable() && !list[2].isUnreadable());
            QVERIFY(list[1].isUnreadable());
            const UnreadableNote &u = *list[1].unreadable;
            QCOMPARE(u.text, QString::fromUtf8(bad));
            // Positions count from zero over the whole list, so a note read in a later block must
            // not report its place within that block.
            QCOMPARE(u.position, 1);
            QCOMPARE(u.field, field);
            QCOMPARE(u.problem, problem);
            QCOMPARE(u.value, value);
            // The title is recovered although another member is bad, and it is unescaped, so the
            // quotes around list are plain ones. An element that is not an object has none.
            QCOMPARE(u.title, replace.isEmpty() ? QString() : QStringLiteral("Shopping \"list\""));
            // Written back, the element is its stored text, unchanged.
            QCOMPARE(RecordListCodec::encode(list),
                     QString::fromUtf8("[" + good1 + "," + bad + "," + good2 + "]").replace(
                         QString::fromUtf8(good1), list[0].toJson()).replace(QString::fromUtf8(good2), list[2].toJson()));
        }
        // The record reader itself still rejects it, naming the key.
        if (!replace.isEmpty())
            QVERIFY(bothOutcomes<Note>(bad).startsWith(QStringLiteral("error: Note: \"%1\"").arg(field)));
    }

    void unreadableFolderKeepsItsPlace_data()
    {
        QTest::addColumn<QByteArray>("bad");
        QTest::addColumn<QString>("field"); // empty: not an object
        QTest::addColumn<QString>("problem");
        QTest::addColumn<QString>("name"); // the readable name kept with it
        QTest::newRow("colorIndex text") << QByteArray(R"({"id":"5","name":"Work","colorIndex":"x"})") << "colorIndex"
                                         << "is not a whole number" << "Work";
        QTest::newRow("colorIndex 1.5") << QByteArray(R"({"id":"5","name":"Work","colorIndex":1.5})") << "colorIndex"
                                        << "is not a whole number" << "Work";
        QTest::newRow("id a number") << QByteArray(R"({"id":5,"name":"Work","colorIndex":1})") << "id"
                                     << "is not a text" << "Work";
        QTest::newRow("id missing") << QByteArray(R"({"name":"Work","colorIndex":1})") << "id" << "is missing" << "Work";
        QTest::newRow("name null") << QByteArray(R"({"id":"5","name":null,"colorIndex":1})") << "name" << "is missing"
                                   << "";
        QTest::newRow("isLocked text") << QByteArray(R"({"id":"5","name":"Work","colorIndex":1,"isLocked":"no"})")
                                       << "isLocked" << "is not true or false" << "Work";
        QTest::newRow("not an object") << QByteArray(R"("Work")") << "" << "is not a folder" << "";
    }

    // One folder that cannot be read is kept as its text at its place; the others read.
    void unreadableFolderKeepsItsPlace()
    {
        QFETCH(QByteArray, bad);
        QFETCH(QString, field);
        QFETCH(QString, problem);
        QFETCH(QString, name);
        const QByteArray good1 = R"({"id":"1","name":"Home","colorIndex":1,"isLocked":false})";
        const QByteArray good2 = R"({"id":"2","name":"Trips","colorIndex":2,"isLocked":true})";
        const QString text = QString::fromUtf8("[" + good1 + ", " + bad + " ,\n" + good2 + "]");
        // The step of 16 bytes is shorter than either readable folder, which forces guessed edges
        // inside the elements, as in the note test.
        for (const QList<Folder> &list : {RecordListCodec::decode<Folder>(text, "folders"),
                                          RecordListCodec::decodeEscaped<Folder>(escapedList(text), "folders", 16)}) {
            QCOMPARE(list.size(), 3);
            QVERIFY(!list[0].isUnreadable() && !list[2].isUnreadable());
            QCOMPARE(list[0].name, QStringLiteral("Home"));
            QCOMPARE(list[2].name, QStringLiteral("Trips"));
            QVERIFY(list[1].isUnreadable());
            // The unreadable folder gets an id that matches neither neighbour nor the "5" in its
            // own text, even in the rows where that id is readable, so it cannot be mistaken for a
            // folder that was really read.
            QVERIFY(list[1].id != list[0].id && list[1].id != list[2].id && list[1].id != QStringLiteral("5"));
            const UnreadableFolder &u = *list[1].unreadable;
            QCOMPARE(u.text, QString::fromUtf8(bad));
            QCOMPARE(u.position, 1);
            QCOMPARE(u.field, field);
            QCOMPARE(u.problem, problem);
            QCOMPARE(u.title, name);
            // The readable folders already have every member in written order, so the output
            // matches the input exactly except for the white space around the bad element.
            QCOMPARE(RecordListCodec::encode(list).toUtf8(), "[" + good1 + "," + bad + "," + good2 + "]");
        }
        if (!field.isEmpty())
            QVERIFY(bothOutcomes<Folder>(bad).startsWith(QStringLiteral("error: Folder: \"%1\"").arg(field)));
    }

    // Notes sharing an id each get one of their own when the list is read, in the form
    // new ids take, unused by any note, the same on every read of the same text.
    void repeatedIdsAreRenumbered_data()
    {
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QStringList>("read");
        QTest::newRow("unique") << QStringList{"1", "2"} << QStringList{"1", "2"};
        QTest::newRow("one repeat") << QStringList{"1700000000000", "1700000000000"}
                                    << QStringList{"1700000000000", "1700000000001"};
        // The first "5" keeps its id. The next would become 6, but a later note already holds
        // that, so it takes 7, and the last one takes 8. Stored ids must therefore be known for
        // the whole list before any new one is given out.
        QTest::newRow("next one taken") << QStringList{"5", "5", "6", "5"} << QStringList{"5", "7", "6", "8"};
        // Not a number: after its last edit (2024-01-01T00:00:00Z).
        QTest::newRow("not a number") << QStringList{"x", "x"} << QStringList{"x", "1704067200001"};
    }

    void repeatedIdsAreRenumbered()
    {
        QFETCH(QStringList, stored);
        QFETCH(QStringList, read);
        QStringList elements;
        for (qsizetype i = 0; i < stored.size(); ++i)
            elements << QStringLiteral("{\"id\":\"%1\",\"title\":\"n%2\",\"body\":\"b\",\"lastEdited\":\"2024-01-01T00:00:00Z\","
                                       "\"colorIndex\":1}")
                            .arg(stored[i])
                            .arg(i);
        const QString text = QLatin1Char('[') + elements.join(QLatin1Char(',')) + QLatin1Char(']');
        QStringList logged;
        setDebugLogSink([&](const QString &line) { logged << line; });
        // The sink refers to the local list of logged lines, so it must be removed before that
        // list is destroyed. The guard is declared after the list and so runs first, also when a
        // failed comparison leaves the slot early.
        const auto restore = qScopeGuard([] { setDebugLogSink({}); });
        for (const QList<Note> &list : {RecordListCodec::decode<Note>(text, "notes"),
                                        RecordListCodec::decodeEscaped<Note>(escapedList(text), "notes", 64)}) {
            QStringList ids;
            for (qsizetype i = 0; i < list.size(); ++i) {
                ids << list[i].id;
                QCOMPARE(list[i].title, QStringLiteral("n%1").arg(i)); // each keeps its own fields
            }
            QCOMPARE(ids, read);
        }
        // The counter i steps through the expected ids in parallel with the stored ones, so this
        // counts the positions where an id changed. For 5, 5, 6, 5 against 5, 7, 6, 8 that is two.
        const int renamed = int(std::count_if(stored.begin(), stored.end(), [&, i = 0](const QString &id) mutable {
            return id != read[i++];
        }));
        // One line is logged per changed id, and the list was decoded twice, plain and escaped, so
        // two renamed notes give four lines. The check after it makes sure the lines carry no note
        // titles.
        QCOMPARE(logged.size(), 2 * renamed);
        for (const QString &line : std::as_const(logged))
            QVERIFY2(!line.contains(QLatin1String("n1")) && !line.contains(QLatin1String("title")), qPrintable(line));
    }

    // A long list is read by two threads, the second from a boundary guessed near the
    // middle; the result, errors included, is that of one plain read.
    void longListsReadInTwo_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("readInTwo"); // not handed back for a plain read
        const auto plain = [](int i) { return QStringLiteral("Note %1").arg(i); };
        const int count = 2000; // 1.4 M characters
        QTest::newRow("boundary at the guess") << noteListText(count, QStringLiteral(","), plain) << true;
        // No element boundary looks like the guess (a space after each comma); a member
        // of every note that the reader skips does.
        QTest::newRow("guess inside a value")
            << noteListText(count, QStringLiteral(", "), nestedIds) << true;
        // The bad note is number 1990 of 2000. The split read gives no result for such a list,
        // whichever half holds the bad note, and the public decode must still give what the plain
        // read gives.
        QTest::newRow("bad note in the second half") << noteListText(count, QStringLiteral(","), plain, count - 10) << false;
        QTest::newRow("bad note in the first half") << noteListText(count, QStringLiteral(","), plain, 10) << false;
        QString unclosed = noteListText(count, QStringLiteral(","), plain);
        // Cuts off the closing bracket; all the notes are complete, so the fault shows only at the
        // very end of the text.
        unclosed.chop(1);
        QTest::newRow("list never closed") << unclosed << false;
        QTest::newRow("text after the list") << noteListText(count, QStringLiteral(","), plain) + QStringLiteral(" x") << false;
    }

    void longListsReadInTwo()
    {
        QFETCH(QString, text);
        QFETCH(bool, readInTwo);
        // Keeps the rows meaningful: were the threshold raised above their length of about 1.4
        // million characters, they would no longer stand for long lists.
        QVERIFY(text.size() > RecordListCodec::detail::kReadInTwoAbove);
        const QString plain = listOutcome([&] { return RecordListCodec::detail::decodeWhole<Note>(text, "notes"); });
        QCOMPARE(listOutcome([&] { return RecordListCodec::decode<Note>(text, "notes"); }), plain);
        // Comparing decode with the plain read cannot tell whether the split worked or was given
        // up, as both give the same answer. Calling the split read directly settles it: an empty
        // optional means it gave the list back.
        const std::optional<QList<Note>> inTwo = RecordListCodec::detail::decodeInTwo<Note>(text);
        QCOMPARE(inTwo.has_value(), readInTwo);
        if (inTwo)
            QCOMPARE(listOutcome([&] { return *inTwo; }), plain);
    }

    // A stored list is unescaped and read in blocks split at guessed element boundaries,
    // by two threads; the result, errors included, is that of one plain read.
    void escapedListsReadInBlocks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("inBlocks"); // not handed back for a plain read
        const auto plain = [](int i) { return QStringLiteral("Note %1").arg(i); };
        // Bodies are Delta JSON: "},{" in every one, quotes escaped twice in the file.
        const auto rich = [](int i) {
            // The title closes its string and adds a body of its own, and the template then adds a
            // second body. The last value of a repeated key wins, so the note read has the plain
            // body, while the text still carries the misleading "},{" in each note.
            return QStringLiteral("Caf\u00e9 \u2713 %1\",\"body\":\"[{\\\"insert\\\":\\\"a\\\"},"
                                  "{\\\"insert\\\":\\\"\\\\n\\\"}]")
                .arg(i);
        };
        const int count = 300; // about 200 KB: 50 blocks of 4 KB
        QTest::newRow("boundaries at the guesses") << noteListText(count, QStringLiteral(","), plain) << true;
        QTest::newRow("rich bodies and non-ASCII titles") << noteListText(count, QStringLiteral(","), rich) << true;
        QTest::newRow("few notes, one block") << noteListText(3, QStringLiteral(","), plain) << true;
        QTest::newRow("empty list") << QStringLiteral("[]") << true;
        // Unlike the two-way split, which still succeeds on such text, the block read gives up
        // here and leaves the list to the plain read.
        QTest::newRow("guess inside a value") << noteListText(count, QStringLiteral(", "), nestedIds) << false;
        QTest::newRow("bad note in the last block") << noteListText(count, QStringLiteral(","), plain, count - 2) << false;
        QTest::newRow("bad note in the first block") << noteListText(count, QStringLiteral(","), plain, 1) << false;
        QString unclosed = noteListText(count, QStringLiteral(","), plain);
        unclosed.chop(1);
        QTest::newRow("list never closed") << unclosed << false;
        QTest::newRow("text after the list") << noteListText(count, QStringLiteral(","), plain) + QStringLiteral(" x") << false;
        QString closedEarly = noteListText(count, QStringLiteral(","), plain);
        // The search finds the comma before note 150, and adding one skips the closing brace, so
        // the text becomes ...}],{"id":"150"... The list ends halfway while whole notes still
        // follow, which a block that reads only its own part could miss.
        closedEarly.insert(closedEarly.indexOf(QStringLiteral("},{\"id\":\"150\"")) + 1, QLatin1Char(']'));
        QTest::newRow("list closed in a middle block") << closedEarly << false;
        QTest::newRow("not a list") << QStringLiteral("{\"id\":\"1\"}") << false;
    }

    void escapedListsReadInBlocks()
    {
        QFETCH(QString, text);
        QFETCH(bool, inBlocks);
        const qsizetype step = 4096;
        const QByteArray escaped = escapedList(text);
        const QString plain = listOutcome([&] { return RecordListCodec::detail::decodeWhole<Note>(text, "notes"); });
        QCOMPARE(listOutcome([&] { return RecordListCodec::decodeEscaped<Note>(escaped, "notes", step); }), plain);
        // However many threads share the blocks (0: as many as this machine has).
        for (int threads : {0, 1, 2, 3, 7}) {
            const std::optional<QList<Note>> blocks = RecordListCodec::detail::decodeEscapedInBlocks<Note>(escaped, step, threads);
            QCOMPARE(blocks.has_value(), inBlocks);
            if (blocks)
                QCOMPARE(listOutcome([&] { return *blocks; }), plain);
        }
        // The limit is 204800 characters. 300 notes of about 700 characters pass it, so the long
        // rows must really give more than 10 block starts; otherwise a splitter that made one big
        // block would satisfy all the checks above. Short rows are exempt.
        if (text.size() > 100 * step / 2)
            QVERIFY(RecordListCodec::detail::blockStarts(escaped, step).size() > 10);
    }

    // Bad escapes in the stored text: the error of unescaping the whole, wherever they lie.
    void escapedListsWithBadEscapes_data()
    {
        QTest::addColumn<int>("at"); // in thousandths of the text
        QTest::newRow("first block") << 1;
        QTest::newRow("middle") << 500;
        QTest::newRow("last block") << 998;
    }

    void escapedListsWithBadEscapes()
    {
        QFETCH(int, at);
        QByteArray escaped = escapedList(noteListText(300, QStringLiteral(","), [](int i) { return QString::number(i); }));
        // \x is not a JSON escape, so it is invalid wherever it lands. The place is a share of the
        // length: at 500 it is the middle byte, and at 998 it is within the last 500 bytes or so,
        // well inside the final block of 4096.
        escaped.insert(escaped.size() * at / 1000, "\\x");
        // Unescaping happens inside the lambda, so its error is caught and becomes the expected
        // text. The block read must first return nothing, after which decodeEscaped has to report
        // this same error.
        const QString expected = listOutcome([&] { return RecordListCodec::decode<Note>(JsonText::unescape(escaped), "notes"); });
        QVERIFY(expected.startsWith(QStringLiteral("error: invalid escaped text")));
        QVERIFY(!RecordListCodec::detail::decodeEscapedInBlocks<Note>(escaped, 4096));
        QCOMPARE(listOutcome([&] { return RecordListCodec::decodeEscaped<Note>(escaped, "notes", 4096); }), expected);
    }

    void paletteWraps_data()
    {
        QTest::addColumn<qint64>("index");
        QTest::addColumn<int>("entry");
        QTest::newRow("in range") << qint64(3) << 3;
        QTest::newRow("12") << qint64(12) << 2;
        // The C++ remainder of -1 by 10 is -1, not 9, so the palette needs a remainder that never
        // goes negative. The next row catches the usual shortcut of just adding 10 to a negative
        // index's remainder: for -10 that gives 10, one past the last entry.
        QTest::newRow("-1") << qint64(-1) << 9;
        QTest::newRow("-10") << qint64(-10) << 0;
    }

    void paletteWraps()
    {
        QFETCH(qint64, index);
        QFETCH(int, entry);
        QCOMPARE(Palette::wrap(index), entry);
    }
};

// Runs the tests with a core application and no window system, so they also work on a machine
// without a display. The class is declared in a source file, so its generated meta-object code has
// to be included after it.
QTEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"
