#include "test_support.h"

#include "models/json_text.h"

#include <QCborMap>
#include <QDir>
#include <QtTest>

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
};

QTEST_GUILESS_MAIN(TestPreferencesStore)
#include "tst_preferences_store.moc"
