/*
 * Checks the file log from the outside: messages go in through debugLog or Qt's own message
 * functions, and the written file is read back from a temporary folder. init gives each test and
 * each data row an empty log, so the tests can compare exact line counts. linesOf reads the file
 * and textOf cuts off the time stamp, which leaves text that can be compared literally. The sink
 * and the Qt message handler are global to the process, so what one test installs can reach the
 * next.
 */
#include "platform/debug_log.h"
#include "file_mode.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QLoggingCategory>
#include <QtTest>

#include <thread>
#include <vector>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

namespace {

// A file that can't be opened gives an empty list, just like an empty file, so a missing log shows
// up as a wrong line count. Skipping empty parts drops the piece after the last newline.
QStringList linesOf(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The text of a log line after its time stamp.
QString textOf(const QString &line)
{
    // Cuts at the first space only, so runs of spaces inside the message survive. This relies on
    // the stamp holding no space.
    return line.section(QLatin1Char(' '), 1);
}

} // namespace

class TestDebugLog : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString logPath() const { return m_dir.filePath(QStringLiteral("nuvra.log")); }

private slots:
    // Runs before every data row too. The old files go first, the rotated one included, or lines
    // from an earlier row would be counted in this one.
    void init()
    {
        QFile::remove(logPath());
        QFile::remove(logPath() + QStringLiteral(".1"));
        enableLogFile(m_dir.path());
    }
    void cleanup() { enableLogFile(QString()); }

    void linesGoToTheFileWithATimeStamp()
    {
        // One second of slack, so that rounding in the stamp can't put it before the start.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        // The newline inside the message must become a space: one message is one line, and
        // everything that reads the log by lines depends on it.
        debugLog(QStringLiteral("first\nsecond part"));
        const QStringList lines = linesOf(logPath());
        QCOMPARE(lines.size(), 1);
        const QDateTime stamp = QDateTime::fromString(lines.first().section(QLatin1Char(' '), 0, 0), Qt::ISODateWithMs);
        QVERIFY2(stamp.isValid() && stamp >= before && stamp <= QDateTime::currentDateTime(), qPrintable(lines.first()));
        QCOMPARE(textOf(lines.first()), QStringLiteral("first second part"));

        // A test sink takes the lines instead, as before.
        QStringList caught;
        // The sink holds a reference to the local list, so it is taken out again before the
        // checks, which leave the function when they fail.
        setDebugLogSink([&](const QString &line) { caught << line; });
        debugLog(QStringLiteral("to the sink"));
        setDebugLogSink({});
        QCOMPARE(caught, QStringList{QStringLiteral("to the sink")});
        // Still one line: what the sink took was not written to the file as well.
        QCOMPARE(linesOf(logPath()).size(), 1);
    }

    void linesFromManyThreadsStayWhole()
    {
        // 4 threads of 200 messages make the 800 lines expected below. Each message has a known
        // start and a known end, so two messages mixed into one line would break one or the other.
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([t] {
                for (int i = 0; i < 200; ++i)
                    debugLog(QStringLiteral("thread %1 line %2 ").arg(t).arg(i) + QString(40, QLatin1Char('x')));
            });
        }
        for (auto &thread : threads)
            thread.join();
        const QStringList lines = linesOf(logPath());
        QCOMPARE(lines.size(), 800);
        for (const QString &line : lines)
            QVERIFY2(textOf(line).endsWith(QString(40, QLatin1Char('x'))) && textOf(line).startsWith(QStringLiteral("thread ")), qPrintable(line));
    }

    void fileIsCappedAndRotated()
    {
        // A line is 39 characters of text plus its stamp, roughly 64 bytes, so 100 lines pass the
        // 1000-byte cap several times over.
        enableLogFile(m_dir.path(), 1000);
        for (int i = 0; i < 100; ++i)
            debugLog(QStringLiteral("line %1 ").arg(i, 3, 10, QLatin1Char('0')) + QString(30, QLatin1Char('y')));
        const QStringList current = linesOf(logPath());
        const QStringList previous = linesOf(logPath() + QStringLiteral(".1"));
        QVERIFY(QFileInfo(logPath()).size() <= 1000);
        QVERIFY(QFileInfo(logPath() + QStringLiteral(".1")).size() <= 1000);
        QVERIFY(!current.isEmpty() && !previous.isEmpty());
        // The newest lines are in the file, the ones just before in .1; older ones are gone.
        QVERIFY(textOf(current.last()).startsWith(QStringLiteral("line 099 ")));
        // The number is padded to three digits, so it sits at a fixed place after "line ". If the
        // current file begins with 090, the rotated one must end with 089: no line is lost or
        // doubled at the switch.
        const int firstCurrent = textOf(current.first()).mid(5, 3).toInt();
        QVERIFY(textOf(previous.last()).startsWith(QStringLiteral("line %1 ").arg(firstCurrent - 1, 3, 10, QLatin1Char('0'))));
        QVERIFY(!QFile::exists(logPath() + QStringLiteral(".2")));
    }

    // The log names notes and folders: its folder and files are the user's alone, a
    // file from before is closed to others, and a stricter one stays as it is, also
    // once rotated.
    void filesAreTheUsersAlone_data()
    {
        QTest::addColumn<int>("before"); // the existing file's mode; -1: none
        QTest::addColumn<int>("after");
        QTest::newRow("made here") << -1 << 0600;
        QTest::newRow("open to others") << 0644 << 0600;
        // The owner can only write here. The mode must stay 0200, so tightening may take rights
        // away but never add any.
        QTest::newRow("stricter") << 0200 << 0200;
    }
    void filesAreTheUsersAlone()
    {
#ifdef Q_OS_WIN
        QSKIP("the per-user AppData folder is private by its access list");
#else
        QFETCH(int, before);
        QFETCH(int, after);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("made/here"));
        const QString log = folder + QStringLiteral("/nuvra.log");
        if (before >= 0) {
            QVERIFY(QDir().mkpath(folder));
            QFile file(log);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.close();
            // Set explicitly, because the mode of a newly created file depends on the umask.
            QVERIFY(::chmod(QFile::encodeName(log).constData(), mode_t(before)) == 0);
        }
        enableLogFile(folder, 200);
        debugLog(QStringLiteral("first line"));
        // Only in this row did the logger create the folders, and both new levels must be private,
        // not just the last.
        if (before < 0) {
            QCOMPARE(modeOf(folder), 0700);
            QCOMPARE(modeOf(dir.filePath(QStringLiteral("made"))), 0700);
        }
        QCOMPARE(modeOf(log), after);
        // Three more lines pass the cap once: the first file becomes nuvra.log.1.
        for (int i = 0; i < 3; ++i)
            debugLog(QString(40, QLatin1Char('z')));
        // With a 23-character stamp the lines take 35, 65, 65 and 65 bytes: three make 165, the
        // fourth would make 230 and so starts a new file. That one is made by the logger, hence
        // 0600 in every row, while .1 keeps the mode of the file it was.
        QCOMPARE(linesOf(log).size(), 1);
        QCOMPARE(modeOf(log + QStringLiteral(".1")), after);
        QCOMPARE(modeOf(log), 0600);
#endif
    }

    void secretsAreMasked_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("secret");
        QTest::newRow("form field") << "POST body access_token=abc123SECRET&expires_in=3599" << "abc123SECRET";
        QTest::newRow("json refresh token") << "answer {\"refresh_token\": \"r-SECRET-9\", \"scope\": \"drive\"}" << "r-SECRET-9";
        QTest::newRow("id token") << "id_token: eyJhbGciSECRET" << "eyJhbGciSECRET";
        QTest::newRow("client secret") << "client_secret=GOCSPX-SECRET" << "GOCSPX-SECRET";
        // The value itself holds a slash, so masking must run on to the & and not stop at the
        // first punctuation.
        QTest::newRow("authorization code") << "redirect http://127.0.0.1:5000/?code=4/0ASECRET&scope=x" << "4/0ASECRET";
        QTest::newRow("bearer header") << "Authorization: Bearer opaqueSECRET" << "opaqueSECRET";
        // No key name stands before this one; the token has to be known by its own prefix.
        QTest::newRow("bare google token") << "token ya29.a0AfSECRET expired" << "ya29.a0AfSECRET";
    }
    void secretsAreMasked()
    {
        QFETCH(QString, line);
        QFETCH(QString, secret);
        debugLog(line);
        const QStringList lines = linesOf(logPath());
        QCOMPARE(lines.size(), 1);
        // Both checks are needed: the first alone would also pass if the value were simply cut out
        // without a trace.
        QVERIFY2(!lines.first().contains(secret), qPrintable(lines.first()));
        QVERIFY2(lines.first().contains(QStringLiteral("<hidden>")), qPrintable(lines.first()));
    }

    void qtMessagesReachTheFile()
    {
        installQtMessageLogging();
        // The test also fails if an announced message never arrives, which proves that the earlier
        // handler is still called.
        QTest::ignoreMessage(QtWarningMsg, "a Qt warning"); // still reaches the handler before ours
        qWarning("a Qt warning");
        const QStringList lines = linesOf(logPath());
        QCOMPARE(lines.size(), 1);
        QCOMPARE(textOf(lines.first()), QStringLiteral("Qt warning: a Qt warning"));
    }

    // The media back end probes every hardware decoder at each start: that chatter
    // stays out of the file unless debugging, its warnings do not.
    void libraryChatterOnlyWhenDebugging_data()
    {
        QTest::addColumn<bool>("debugging");
        QTest::newRow("normal start") << false;
        QTest::newRow("NUVRA_DEBUG_LOG=1") << true;
    }
    void libraryChatterOnlyWhenDebugging()
    {
        QFETCH(bool, debugging);
        // The variable is set only around the install call, so the choice has to be made there and
        // not at each message.
        qputenv("NUVRA_DEBUG_LOG", debugging ? "1" : "0");
        installQtMessageLogging();
        qunsetenv("NUVRA_DEBUG_LOG");
        const QLoggingCategory media("qt.multimedia.ffmpeg");
        QTest::ignoreMessage(QtDebugMsg, "    Checking HW context: vaapi");
        QTest::ignoreMessage(QtInfoMsg, "Using Qt multimedia with FFmpeg version 6.1");
        QTest::ignoreMessage(QtWarningMsg, "Could not open the video");
        qDebug("    Checking HW context: vaapi");
        qCInfo(media, "Using Qt multimedia with FFmpeg version 6.1");
        qCWarning(media, "Could not open the video");
        QStringList texts;
        for (const QString &line : linesOf(logPath()))
            texts << textOf(line);
        QStringList expected;
        if (debugging)
            expected << QStringLiteral("Qt debug:     Checking HW context: vaapi")
                     << QStringLiteral("Qt info: Using Qt multimedia with FFmpeg version 6.1");
        expected << QStringLiteral("Qt warning: Could not open the video");
        // Compares the whole list, so a message written twice, after the handler was installed
        // more than once in this process, would fail too.
        QCOMPARE(texts, expected);
    }
};

QTEST_GUILESS_MAIN(TestDebugLog)
#include "tst_debug_log.moc"
