/*
 * Checks how a stored note body becomes a list preview and searchable text, and how dates become
 * labels. A body is either plain text or a JSON list of insert operations, and the tables fix what
 * each function takes from such a list and when it falls back to the stored text. The date tests
 * build their values from calendar fields and pass in the current time, so those results don't
 * depend on the day they run.
 */
#include "document/note_preview.h"
#include "models/date_labels.h"

#include <QDateTime>
#include <QtTest>

// Lets DateTime be stored in a QVariant, which addColumn and QFETCH need for a table column of
// this type.
Q_DECLARE_METATYPE(DateTime)

namespace {

// Fixtures are written with ' for " so they stay readable as plain literals.
QString j(const char *text)
{
    // Every apostrophe is replaced, so a fixture can't contain one as text. A "\\n" in the C++
    // source reaches the JSON parser as the escape \n and becomes a real line break there.
    return QString::fromUtf8(text).replace(QLatin1Char('\''), QLatin1Char('"'));
}

// The result of fromFields is dereferenced at once, so the arguments have to form a valid date and
// time.
DateTime fields(int y, int mo, int d, int h, int mi, bool utc = false)
{
    return *DateTime::fromFields(y, mo, d, h, mi, 0, 0, utc);
}

} // namespace

class TestNoteViews : public QObject
{
    Q_OBJECT

private slots:
    void preview_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("preview");
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("plain text trimmed") << QStringLiteral("  first\nsecond  \n") << QStringLiteral("first\nsecond");
        // The list attribute sits on the newline that ends a line, not on its text: "milk" gets
        // its check mark only when the next operation arrives. Unchecked lines get no mark.
        QTest::newRow("checked, unchecked and plain lines")
            << j("[{'insert':'milk'},{'insert':'\\n','attributes':{'list':'checked'}},"
                 "{'insert':'eggs'},{'insert':'\\n','attributes':{'list':'unchecked'}},"
                 "{'insert':'note'},{'insert':'\\n'}]")
            << QStringLiteral("✓ milk\neggs\nnote");
        // Only an insert that is exactly one newline ends a preview line. Newlines within longer
        // text turn into spaces, and the one left at the end is trimmed.
        QTest::newRow("newlines inside one insert become spaces")
            << j("[{'insert':'first\\nsecond\\n'}]") << QStringLiteral("first second");
        QTest::newRow("blank lines vanish, bullets get nothing")
            << j("[{'insert':'a'},{'insert':'\\n'},{'insert':'\\n'},{'insert':'b'},{'insert':'\\n','attributes':{'list':'bullet'}}]")
            << QStringLiteral("a\nb");
        // White space before the bracket doesn't stop the body from being read as JSON, and
        // elements that carry no text are passed over without giving up on the rest.
        QTest::newRow("embeds and non-objects skipped")
            << j("  [1,{'insert':{'image':'x.png'}},{'insert':'text','attributes':{'bold':true}},{'insert':'\\n'}]")
            << QStringLiteral("text");
        // Text after the last newline still forms a line. Its leading space stays because trimming
        // applies to the whole preview, not to each line.
        QTest::newRow("trailing text without a newline")
            << j("[{'insert':'a'},{'insert':'\\n'},{'insert':' b '}]") << QStringLiteral("a\n b");
        QTest::newRow("only a newline") << j("[{'insert':'\\n'}]") << QString();
        QTest::newRow("bracket but not JSON, trimmed as stored")
            << QStringLiteral(" [todo] call Anna \n") << QStringLiteral("[todo] call Anna");
        // Attributes of the wrong type reject the entire list, and the preview is then the stored
        // body, trimmed. Here only the space after the closing bracket goes.
        QTest::newRow("attributes not an object")
            << j("[{'insert':'a'},{'insert':'\\n','attributes':[1]}] ")
            << j("[{'insert':'a'},{'insert':'\\n','attributes':[1]}]");
        QTest::newRow("list attribute not text")
            << j("[{'insert':'a'},{'insert':'\\n','attributes':{'list':true}}]")
            << j("[{'insert':'a'},{'insert':'\\n','attributes':{'list':true}}]");
    }
    void preview()
    {
        QFETCH(QString, body);
        QFETCH(QString, preview);
        QCOMPARE(cleanPreview(body), preview);
    }

    // What search looks in: the text the editor shows, never the stored markup.
    void plainText_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("plain");
        // Inserts are joined as they are: newlines stay, nothing is trimmed and a checked line
        // adds no mark, in contrast to the preview.
        QTest::newRow("runs joined, formats and lines left out")
            << j("[{'insert':'be '},{'insert':'bold','attributes':{'bold':true}},{'insert':'\\n','attributes':{'list':'checked'}},{'insert':'x\\n'}]")
            << QStringLiteral("be bold\nx\n");
        // The image name contains "bold" but must not reach the result, or a search would find
        // text the reader never sees. A null attributes value is accepted.
        QTest::newRow("embeds left out")
            << j("[{'insert':{'image':'bold.png'}},{'insert':'a\\n','attributes':null}]") << QStringLiteral("a\n");
        QTest::newRow("plain body as stored") << QStringLiteral(" insert bold ") << QStringLiteral(" insert bold ");
        // Bodies the editor shows as text are searched as that text.
        QTest::newRow("not an operation list")
            << j("[1,{'insert':'a\\n'}]") << j("[1,{'insert':'a\\n'}]");
        // A retain operation makes the whole body count as plain text, including the insert before
        // it.
        QTest::newRow("a change, not a document")
            << j("[{'insert':'a'},{'retain':3}]") << j("[{'insert':'a'},{'retain':3}]");
        QTest::newRow("empty list") << QStringLiteral("[]") << QStringLiteral("[]");
        QTest::newRow("not JSON") << QStringLiteral("[todo] milk") << QStringLiteral("[todo] milk");
    }
    void plainText()
    {
        QFETCH(QString, body);
        QFETCH(QString, plain);
        QCOMPARE(bodyText(body).plain, plain);
    }

    void formatDate_data()
    {
        QTest::addColumn<DateTime>("value");
        QTest::addColumn<QString>("label");
        // Hours and minutes are padded to two digits, but the day is not: 5 stays "5" while 9:07
        // becomes "09:07".
        QTest::newRow("zero padding") << fields(2024, 3, 5, 9, 7) << QStringLiteral("Mar 5, 2024 · 09:07");
        QTest::newRow("midnight") << fields(2023, 12, 31, 0, 0) << QStringLiteral("Dec 31, 2023 · 00:00");
        QTest::newRow("afternoon") << fields(2024, 1, 15, 23, 59) << QStringLiteral("Jan 15, 2024 · 23:59");
        // No conversion to local time takes place: 22:30 UTC is shown as 22:30 in any zone.
        QTest::newRow("UTC value by its own fields") << fields(2024, 6, 1, 22, 30, true)
                                                     << QStringLiteral("Jun 1, 2024 · 22:30");
    }
    void formatDate()
    {
        QFETCH(DateTime, value);
        QFETCH(QString, label);
        // The leading :: is needed because the test slot of the same name hides the free function
        // inside the class.
        QCOMPARE(::formatDate(value), label);
    }

    void shortDate_data()
    {
        QTest::addColumn<DateTime>("value");
        QTest::addColumn<DateTime>("now");
        QTest::addColumn<QString>("label");
        const DateTime now = fields(2024, 6, 1, 12, 0);
        QTest::newRow("this year") << fields(2024, 3, 5, 9, 7) << now << QStringLiteral("Mar 5");
        QTest::newRow("other year") << fields(2023, 3, 5, 9, 7) << now << QStringLiteral("Mar 5, 2023");
        // The year is left out only when it equals that of now, so a later year is written out
        // just like an earlier one.
        QTest::newRow("next year") << fields(2025, 1, 2, 0, 0) << now << QStringLiteral("Jan 2, 2025");
    }
    void shortDate()
    {
        QFETCH(DateTime, value);
        QFETCH(DateTime, now);
        QFETCH(QString, label);
        QCOMPARE(::shortDate(value, now), label);
    }

    // A UTC value is shown on the local calendar day, whatever the zone.
    void shortDateOfAUtcValueUsesLocalTime()
    {
        // At 23:30 UTC, any zone at least half an hour ahead is already on June 2, so the expected
        // label there is "Jun 2"; elsewhere it is "Jun 1".
        const DateTime utc = fields(2024, 6, 1, 23, 30, true);
        const QDate local = QDateTime::fromMSecsSinceEpoch(utc.instantMillis(), Qt::LocalTime).date();
        // The C locale gives English month names whatever the system language. No year is added,
        // since both possible days lie in the same year as the now value.
        const QString expected = QLocale::c().monthName(local.month(), QLocale::ShortFormat) + QLatin1Char(' ')
            + QString::number(local.day());
        QCOMPARE(::shortDate(utc, fields(2024, 6, 1, 12, 0)), expected);
    }
};

QTEST_GUILESS_MAIN(TestNoteViews)
#include "tst_note_views.moc"
