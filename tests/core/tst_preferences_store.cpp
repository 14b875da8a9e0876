#include "test_support.h"

#include "models/json_text.h"
#include "platform/debug_log.h"
#include "platform/file_read.h"

#include <QCborMap>
#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QtTest>


using namespace std::chrono_literals;

namespace {

// From now on writes to this path fail while its folder stays writable: a folder
// stands where the file should be.
void blockFile(const QString &path)
{
    QFile::remove(path);
    QDir().mkdir(path);
}

QStringList recoveryFiles(const QTemporaryDir &dir)
{
    return QDir(dir.path()).entryList({QStringLiteral("preferences.unsaved-*.json")}, QDir::Files, QDir::Name);
}

QCborMap readJson(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return JsonText::parse(QString::fromUtf8(f.readAll())).toMap();
}

} // namespace

class TestPreferencesStore : public QObject
{
    Q_OBJECT

private slots:
    void valuesSurviveARestartWithTheirTypes()
    {
        TempStore t;
        auto &s = *t.store;
        auto a = s.setString("text", "héllo \"quoted\"\n");
        auto b = s.setInt("number", -42);
        auto c = s.setBool("flag", true);
        auto d = s.setString("gone", "x");
        auto e = s.remove("gone");
        QCOMPARE(s.getInt("number"), std::optional<qint64>(-42)); // visible before the write
        await(std::move(a));
        await(std::move(e));
        t.reopen();
        QCOMPARE(t.store->getString("text"), std::optional<QString>("héllo \"quoted\"\n"));
        QCOMPARE(t.store->getInt("number"), std::optional<qint64>(-42));
        QCOMPARE(t.store->getBool("flag"), std::optional<bool>(true));
        QVERIFY(!t.store->contains("gone"));
        // Only the file itself is left: the temporary file was renamed over it.
        QCOMPARE(QDir(t.dir.path()).entryList(QDir::Files), QStringList{"preferences.json"});
    }

    void lastOfManyQuickChangesWins()
    {
        TempStore t;
        std::vector<QCoro::Task<void>> tasks;
        for (int i = 0; i < 50; ++i)
            tasks.push_back(t.store->setInt("n", i));
        for (auto &task : tasks)
            await(std::move(task));
        t.reopen();
        QCOMPARE(t.store->getInt("n"), std::optional<qint64>(49));
    }

    void changesPendingAtExitAreWritten()
    {
        TempStore t;
        {
            // The first change starts a write; the next ones wait for it to finish,
            // and the store goes away before the event loop could start theirs.
            auto a = t.store->setString("note", "first");
            auto b = t.store->setString("note", "last words");
            auto c = t.store->setBool("flag", true);
        }
        t.store.reset();
        t.reopen();
        QCOMPARE(t.store->getString("note"), std::optional<QString>("last words"));
        QCOMPARE(t.store->getBool("flag"), std::optional<bool>(true));
    }

    // While held, changes apply in memory and the file stays as it was; the last hold to
    // go starts one write with all of them. A forgotten hold lapses, and the exit's
    // flush writes regardless, with the holds outliving the store.
    void heldWritesWaitForTheLastHold_data()
    {
        QTest::addColumn<QString>("end");
        QTest::newRow("released") << "released";
        QTest::newRow("lapsed") << "lapsed";
        QTest::newRow("at exit") << "at exit";
    }
    void heldWritesWaitForTheLastHold()
    {
        QFETCH(QString, end);
        TempStore t;
        await(t.store->setInt("n", 1));
        const quint64 before = t.store->writesStarted();
        std::shared_ptr<void> hold = t.store->holdWrites(end == "lapsed" ? 300ms : 1h);
        std::shared_ptr<void> other = end == "released" ? t.store->holdWrites(1h) : nullptr;
        auto a = t.store->setInt("n", 2);
        auto b = t.store->setString("s", "x");
        QCOMPARE(t.store->getInt("n"), std::optional<qint64>(2));
        QTest::qWait(100);
        QVERIFY(!a.isReady());
        QCOMPARE(t.store->writesStarted(), before);
        QCOMPARE(readJson(t.path()).value(QStringLiteral("n")).toInteger(), 1);

        if (end == "released") {
            hold.reset();
            QTest::qWait(50);
            QCOMPARE(t.store->writesStarted(), before); // the other hold still stands
            other.reset();
        }
        if (end == "at exit") {
            t.store.reset();
        } else {
            await(std::move(a));
            await(std::move(b));
            QCOMPARE(t.store->writesStarted(), before + 1);
            t.store.reset();
            hold.reset(); // after the store: does nothing
        }
        t.reopen();
        QCOMPARE(t.store->getInt("n"), std::optional<qint64>(2));
        QCOMPARE(t.store->getString("s"), std::optional<QString>("x"));
    }

    void valuesOfOtherTypesAreKept()
    {
        TempStore t;
        t.writeFile(R"({"ratio":1.5,"list":[1,2.5,{"b":null,"a":"x"}],"n":3})");
        await(t.store->setBool("flag", false));
        const QCborMap written = JsonText::parse(QString::fromUtf8(t.fileBytes())).toMap();
        QString list;
        JsonText::appendValue(list, written.value(QStringLiteral("list")));
        QCOMPARE(list, QStringLiteral(R"([1,2.5,{"b":null,"a":"x"}])"));
        QCOMPARE(written.value(QStringLiteral("ratio")).toDouble(), 1.5);
        QCOMPARE(t.store->getInt("n"), std::optional<qint64>(3));
    }

    // A large value is kept as read until something reads it: written back byte for
    // byte meanwhile, and read as the text it escapes.
    void largeStringsAreKeptAsReadUntilRead()
    {
        TempStore t;
        // As written between the quotes: escapes of every kind, a lone surrogate, a long run.
        QString big = QStringLiteral("é \\u00e9 \\ud83d\\ude00 \\ud800 \\/ \\\"q\\\" \\\\ \\n");
        big += QString(2'500'000, QLatin1Char('y')); // over two of the file's write blocks
        // Escapes, multi-byte characters and DEL at every place in a 16-byte block.
        for (int k = 0; k < 40; ++k)
            big += QString(k, QLatin1Char('z')) + QStringLiteral(u"\\\\\\\"\u00e9\x7f\U0001F600");
        const QByteArray file = "{\"notes\":\"" + big.toUtf8() + "\",\"theme\":\"dark\"}";
        t.writeFile(file);
        QVERIFY(t.store->startupProblem().isEmpty());
        QCOMPARE(t.store->getString("theme"), std::optional<QString>("dark"));
        await(t.store->setBool("flag", true)); // rewrites the file, notes unread
        QVERIFY2(t.fileBytes().contains("\"notes\": \"" + big.toUtf8() + "\""), "written back as read");
        const QString expected = JsonText::parse(QStringLiteral("\"") + big + QStringLiteral("\"")).toString();
        const auto source = t.store->textSource("notes");
        QVERIFY(source.has_value());
        QCOMPARE(source->text(), expected);
        QCOMPARE(t.store->getString("notes"), std::optional<QString>(expected));
        QVERIFY_THROWS_EXCEPTION(PreferenceTypeError, t.store->textSource("flag"));
        QVERIFY(!t.store->textSource("absent").has_value());
    }

    // Read in parts side by side or not, the bytes are the file's, each exactly once,
    // whatever the sizes of the parts.
    void wholeFileReadInParts_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("partsAbove");
        QTest::addColumn<int>("maxParts");
        QTest::newRow("empty") << qint64(0) << qint64(0) << 4;
        QTest::newRow("under the threshold") << qint64(70'000) << qint64(70'001) << 4;
        QTest::newRow("one part only") << qint64(70'000) << qint64(1) << 1;
        QTest::newRow("a byte a part") << qint64(3) << qint64(1) << 4;
        QTest::newRow("fewer bytes than parts") << qint64(2) << qint64(1) << 4;
        QTest::newRow("uneven parts") << qint64(1'000'003) << qint64(1) << 3;
        QTest::newRow("at the threshold") << kReadInPartsAbove << kReadInPartsAbove << kMaxReadParts;
    }

    void wholeFileReadInParts()
    {
        QFETCH(qint64, size);
        QFETCH(qint64, partsAbove);
        QFETCH(int, maxParts);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("f"));
        QByteArray content(qsizetype(size), Qt::Uninitialized);
        quint32 x = 12345; // no repeating pattern a misplaced part could match
        for (char &c : content) {
            x = x * 1'103'515'245u + 12'345u;
            c = char(x >> 24);
        }
        {
            QFile out(path);
            QVERIFY(out.open(QIODevice::WriteOnly));
            QCOMPARE(out.write(content), size);
        }
        QFile in(path);
        QVERIFY(in.open(QIODevice::ReadOnly));
        QString problem;
        const QByteArray read = readWholeFile(in, problem, partsAbove, maxParts);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(read.size(), content.size());
        QVERIFY(read == content);
    }

    // The file's strings are checked sixteen bytes at a time, escapes included: a fault
    // is found wherever it lies in a block, and runs of backslashes across a block's end
    // (or across the middle where two threads share the check) escape, or not, the quote
    // after them. parse, which reads byte by byte, is the reference.
    void stringsCheckedAtEveryPlace_data()
    {
        QTest::addColumn<QByteArray>("piece");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<bool>("closes"); // the piece ends the string; another member follows
        QTest::newRow("bad escape letter") << QByteArray("\\x") << false << false;
        QTest::newRow("bad hex digit") << QByteArray("\\u12G4") << false << false;
        QTest::newRow("raw control") << QByteArray("\x01") << false << false;
        QTest::newRow("escaped control") << QByteArray("\\\x01") << false << false;
        QTest::newRow("tab") << QByteArray("\t") << false << false;
        QTest::newRow("two backslashes, then the end") << QByteArray("\\\\\"") << true << true;
        QTest::newRow("three backslashes and a quote") << QByteArray("\\\\\\\"") << true << false;
        QTest::newRow("four backslashes, then the end") << QByteArray("\\\\\\\\\"") << true << true;
        QTest::newRow("unicode escape") << QByteArray("\\u00e9\\/") << true << false;
        QTest::newRow("escaped quote") << QByteArray("\\\"") << true << false;
        QTest::newRow("control just before the end") << QByteArray("\x01\"") << false << true;
    }

    void stringsCheckedAtEveryPlace()
    {
        QFETCH(QByteArray, piece);
        QFETCH(bool, valid);
        QFETCH(bool, closes);
        auto check = [&](int before, int after) {
            const QByteArray value = QByteArray(before, 'a') + piece + (closes ? ",\"z\":\"" : "") + QByteArray(after, 'b');
            const QByteArray file = "{\"k\":\"" + value + "\"}\n";
            const QString where = QStringLiteral("%1 before, %2 after").arg(before).arg(after);
            bool parsed = true;
            QCborMap reference;
            try {
                reference = JsonText::parse(QString::fromUtf8(file)).toMap();
            } catch (const FormatError &) {
                parsed = false;
            }
            QVERIFY2(parsed == valid, qPrintable(where));
            // Long strings are checked by two threads: here every string is.
            for (const auto &[keepEscapedAbove, checkInTwoAbove] :
                 {std::pair{qsizetype(0), qsizetype(8) << 20}, {qsizetype(1) << 30, qsizetype(8) << 20},
                  {qsizetype(0), qsizetype(0)}, {qsizetype(0), qsizetype(16)}}) {
                try {
                    const QList<JsonText::Member> members = JsonText::parseMembers(file, keepEscapedAbove, checkInTwoAbove);
                    QVERIFY2(valid, qPrintable(where));
                    QCborMap map;
                    for (const JsonText::Member &m : members)
                        map[m.key] = m.isEscaped ? QCborValue(JsonText::unescape(m.escaped())) : m.value;
                    QVERIFY2(map == reference, qPrintable(where));
                } catch (const FormatError &) {
                    QVERIFY2(!valid, qPrintable(where));
                }
            }
        };
        for (int before = 0; before < 40; ++before) {
            for (int after : {0, 3, 30}) {
                check(before, after);
                if (QTest::currentTestFailed())
                    return;
            }
        }
    }

    // A form decoded from an older value is never kept over a newer one.
    void decodedFormOfAReplacedValueIsDropped()
    {
        TempStore t;
        await(t.store->setString("k", "old"));
        const auto source = t.store->textSource("k");
        auto decodedOld = std::make_shared<const int>(1);
        auto replaced = t.store->setString("k", "new");
        t.store->setDecodedIfUnchanged("k", source->version, decodedOld);
        QVERIFY(!t.store->decoded("k"));
        const auto fresh = t.store->textSource("k");
        t.store->setDecodedIfUnchanged("k", fresh->version, decodedOld);
        QCOMPARE(t.store->decoded("k"), std::shared_ptr<const void>(decodedOld));
        await(std::move(replaced));
    }

    void readingAnotherTypeIsAnError_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("readAs");
        QTest::newRow("string as integer") << QByteArray(R"({"k":"1"})") << "int";
        QTest::newRow("integer as boolean") << QByteArray(R"({"k":1})") << "bool";
        QTest::newRow("boolean as string") << QByteArray(R"({"k":true})") << "string";
        QTest::newRow("3.0 as integer") << QByteArray(R"({"k":3.0})") << "int";
        QTest::newRow("null as string") << QByteArray(R"({"k":null})") << "string";
    }

    void readingAnotherTypeIsAnError()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, readAs);
        TempStore t;
        t.writeFile(file);
        auto &s = *t.store;
        if (readAs == "int")
            QVERIFY_THROWS_EXCEPTION(PreferenceTypeError, s.getInt("k"));
        else if (readAs == "bool")
            QVERIFY_THROWS_EXCEPTION(PreferenceTypeError, s.getBool("k"));
        else
            QVERIFY_THROWS_EXCEPTION(PreferenceTypeError, s.getString("k"));
        QVERIFY(!s.getString("absent").has_value());
    }

    void unreadableFileIsMovedAsideNotOverwritten_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not json") << QByteArray("{\"notes\": \"[...");
        QTest::newRow("an array") << QByteArray("[1,2]");
        QTest::newRow("empty file") << QByteArray();
        QTest::newRow("not utf-8") << QByteArray("{\"a\":\"\xff\xfe\"}");
        // Large strings are only checked at start-up, not built: a fault is still found.
        const QByteArray filler(40000, 'x');
        QTest::newRow("bad escape deep in a large string") << "{\"notes\":\"" + filler + "\\q\"}";
        QTest::newRow("short \\u at the end of a large string") << "{\"notes\":\"" + filler + "\\u12\"}";
        QTest::newRow("control character in a large string") << "{\"notes\":\"" + filler + "\t\"}";
        QTest::newRow("0x1f after escapes in a large string") << "{\"notes\":\"" + filler + "\\\"ab\x1f\"}";
        QTest::newRow("0x01 right after an escape in a large string") << "{\"notes\":\"" + filler + "\\\\\x01\"}";
        QTest::newRow("large string never closed") << "{\"notes\":\"" + filler + "}";
        QTest::newRow("not utf-8 in a large string") << "{\"notes\":\"" + filler + "\xc3\x28\"}";
    }

    void unreadableFileIsMovedAsideNotOverwritten()
    {
        QFETCH(QByteArray, content);
        TempStore t;
        t.writeFile(content);
        const QString aside = t.store->movedAsidePath();
        QVERIFY(!aside.isEmpty());
        QVERIFY(aside.contains("unreadable"));
        QVERIFY(!t.store->startupProblem().isEmpty());
        QVERIFY(!t.store->contains("notes"));

        await(t.store->setString("notes", "[]"));
        QFile moved(aside);
        QVERIFY(moved.open(QIODevice::ReadOnly));
        QCOMPARE(moved.readAll(), content);
        QVERIFY(t.fileBytes().contains("\"notes\""));

        // A second bad file in the same second gets a name of its own.
        t.writeFile(content);
        QVERIFY(!t.store->movedAsidePath().isEmpty());
        QVERIFY(t.store->movedAsidePath() != aside);
        QVERIFY(QFile::exists(aside));
    }

    void failedWriteIsReported()
    {
        QTemporaryDir dir;
        PreferencesStore store(unwritablePath(dir));
        QVERIFY_THROWS_EXCEPTION(PreferenceWriteError, await(store.setString("k", "v")));
        // Memory keeps the change; the next write tries again and fails again.
        QCOMPARE(store.getString("k"), std::optional<QString>("v"));
        QVERIFY_THROWS_EXCEPTION(PreferenceWriteError, await(store.setBool("b", true)));
    }

    void failedChangesReachTheDiskWhenItIsBack()
    {
        QTemporaryDir dir;
        const QString path = unwritablePath(dir);
        {
            PreferencesStore store(path);
            store.setRetryDelays(20ms, 80ms);
            QSignalSpy writes(&store, &PreferencesStore::writeFinished);
            QVERIFY_THROWS_EXCEPTION(PreferenceWriteError, await(store.setString("k", "v")));
            QVERIFY(store.hasUnsavedChanges());

            // The disk comes back; no further change is made.
            QVERIFY(QFile::remove(dir.filePath("not-a-folder")));
            QVERIFY(QDir().mkdir(dir.filePath("not-a-folder")));
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path), 3000);
            QVERIFY(!store.hasUnsavedChanges());
            await(store.flush()); // everything is on disk now

            // Retries stop once a write has succeeded.
            const qsizetype written = writes.count();
            QTest::qWait(300);
            QCOMPARE(writes.count(), written);
        }
        PreferencesStore reopened(path);
        QCOMPARE(reopened.getString("k"), std::optional<QString>("v"));
    }

    void retriesBackOffUpToTheCap()
    {
        QTemporaryDir dir;
        PreferencesStore store(unwritablePath(dir));
        store.setRetryDelays(25ms, 100ms);
        QElapsedTimer clock;
        QList<qint64> ends;
        connect(&store, &PreferencesStore::writeFinished, this, [&] { ends << clock.elapsed(); });
        clock.start();
        QVERIFY_THROWS_EXCEPTION(PreferenceWriteError, await(store.setInt("n", 1)));
        QTRY_VERIFY_WITH_TIMEOUT(ends.size() >= 6, 5000);
        const QList<qint64> expected{25, 50, 100, 100, 100};
        for (int i = 0; i < expected.size(); ++i) {
            const qint64 gap = ends.at(i + 1) - ends.at(i);
            QVERIFY2(gap >= expected.at(i) * 9 / 10, qPrintable(QStringLiteral("retry %1 after %2 ms").arg(i).arg(gap)));
        }
        // Uncapped, the last gap would be 400 ms.
        QVERIFY2(ends.at(5) - ends.at(4) < 300, qPrintable(QString::number(ends.at(5) - ends.at(4))));
    }

    void finalFlush_data()
    {
        QTest::addColumn<bool>("writable");
        QTest::addColumn<bool>("called"); // false: only the destructor runs
        QTest::newRow("saved") << true << true;
        QTest::newRow("kept in a recovery file") << false << true;
        QTest::newRow("kept by the destructor") << false << false;
    }

    void finalFlush()
    {
        QFETCH(bool, writable);
        QFETCH(bool, called);
        TempStore t;
        QStringList logged;
        setDebugLogSink([&](const QString &line) { logged << line; });
        await(t.store->setInt("old", 1));
        if (!writable) {
            blockFile(t.path());
            t.store->setRetryDelays(1h, 1h); // only the exit writes
            QVERIFY_THROWS_EXCEPTION(PreferenceWriteError, await(t.store->setString("k", "v")));
        }
        // A write still in flight at exit.
        auto last = t.store->setBool("late", true);
        if (called)
            QCOMPARE(t.store->finalFlush(5s), writable);
        t.store.reset();
        setDebugLogSink({});

        const QStringList recovery = recoveryFiles(t.dir);
        if (writable) {
            QVERIFY(recovery.isEmpty());
            t.reopen();
            QCOMPARE(t.store->getBool("late"), std::optional<bool>(true));
            return;
        }
        QCOMPARE(recovery.size(), 1);
        QVERIFY(QRegularExpression("^preferences\\.unsaved-\\d{8}-\\d{6}\\.json$").match(recovery.first()).hasMatch());
        const QString recoveryPath = t.dir.filePath(recovery.first());
        const QCborMap kept = readJson(recoveryPath);
        QCOMPARE(kept.value(QStringLiteral("old")).toInteger(), 1);
        QCOMPARE(kept.value(QStringLiteral("k")).toString(), QStringLiteral("v"));
        QCOMPARE(kept.value(QStringLiteral("late")).toBool(), true);
        QVERIFY(logged.filter(recoveryPath).size() == 1);
    }

    void recoveryFilesAreReportedOnce()
    {
        TempStore t;
        QString noticeAtSecondStart;
        auto failAtExit = [&](const QString &value) {
            t.reopen();
            noticeAtSecondStart = t.store->recoveryNotice();
            blockFile(t.path());
            t.store->setRetryDelays(1h, 1h);
            auto change = t.store->setString("k", value);
            QVERIFY(!t.store->finalFlush(1s));
            t.store.reset();
            QDir().rmdir(t.path());
        };
        setDebugLogSink([](const QString &) {});
        failAtExit("one");
        const QStringList first = recoveryFiles(t.dir);
        failAtExit("two"); // most likely in the same second: a name of its own
        setDebugLogSink({});
        QCOMPARE(first.size(), 1);
        QCOMPARE(noticeAtSecondStart,
                 QStringLiteral("Some changes could not be saved last time. They were kept in %1.")
                     .arg(QDir::toNativeSeparators(t.dir.filePath(first.first()))));
        QStringList second = recoveryFiles(t.dir);
        QCOMPARE(second.size(), 2);
        second.removeOne(first.first());
        QCOMPARE(readJson(t.dir.filePath(second.first())).value(QStringLiteral("k")).toString(), QStringLiteral("two"));

        t.reopen();
        QVERIFY2(t.store->recoveryNotice().contains(QDir::toNativeSeparators(t.dir.filePath(second.first()))),
                 qPrintable(t.store->recoveryNotice()));
        QVERIFY(!t.store->recoveryNotice().contains(first.first()));
        t.reopen();
        QCOMPARE(t.store->recoveryNotice(), QString());

        // Several new ones are all listed; another file's recovery files are not.
        const QStringList names{"preferences.unsaved-20990101-000000.json", "preferences.unsaved-20990101-000000-2.json",
                                "settings.unsaved-20990101-000000.json"};
        for (const QString &name : names) {
            QFile f(t.dir.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        t.reopen();
        const QString notice = t.store->recoveryNotice();
        QVERIFY2(notice.contains(QDir::toNativeSeparators(t.dir.filePath(names.at(0))))
                     && notice.contains(QDir::toNativeSeparators(t.dir.filePath(names.at(1))))
                     && !notice.contains(names.at(2)),
                 qPrintable(notice));

        // The preferences file, which may be the one that cannot be written, holds none of it.
        await(t.store->setInt("n", 1));
        QVERIFY(!t.fileBytes().contains("unsaved"));
    }
};

QTEST_GUILESS_MAIN(TestPreferencesStore)
#include "tst_preferences_store.moc"
