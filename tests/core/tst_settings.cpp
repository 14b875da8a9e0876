#include "test_support.h"
#include "time_zone.h"

#include "controllers/settings_controller.h"
#include "controllers/startup_flags.h"
#include "services/pin_hash.h"

#include <QSignalSpy>
#include <QtTest>

using Ctl = SettingsController;

class TestSettings : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempStore> t;

    std::unique_ptr<Ctl> loaded()
    {
        auto c = std::make_unique<Ctl>(SettingsService(*t->store));
        await(c->loadSettings());
        return c;
    }

private slots:
    void initTestCase() { USE_TIME_ZONE("Europe/Berlin", ZoneNeeds::OffsetsOnly); }
    void init() { t = std::make_unique<TempStore>(); }

    void emptyStoreGivesTheDefaults()
    {
        Ctl c{SettingsService(*t->store)};
        QCOMPARE(c.themeMode(), Ctl::ThemeMode::Light); // before loading
        QSignalSpy changed(&c, &Ctl::changed);
        await(c.loadSettings());
        QCOMPARE(changed.count(), 1);
        QCOMPARE(c.themeMode(), Ctl::ThemeMode::System);
        QCOMPARE(c.fontSizeOption(), Ctl::FontSizeOption::Medium);
        QCOMPARE(c.sortOrder(), Ctl::SortOrder::NewestFirst);
        QCOMPARE(c.viewMode(), Ctl::ViewMode::Cards);
        QVERIFY(!c.backgroundImagePath() && !c.glassCards() && !c.hasPin() && !c.syncEnabled());
        QVERIFY(!c.syncEmail() && !c.lastSyncTime() && !c.syncError());
        QCOMPARE(c.syncStatus(), Ctl::SyncStatus::Idle);
    }

    void storedValuesAreClamped_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("theme");
        QTest::addColumn<int>("font");
        QTest::addColumn<int>("sort");
        QTest::addColumn<int>("view");
        QTest::newRow("in range") << QByteArray(R"({"theme_mode":2,"font_size":0,"sort_order":2,"view_mode":1})") << 2 << 0 << 2 << 1;
        QTest::newRow("above range") << QByteArray(R"({"theme_mode":5,"font_size":7,"sort_order":9,"view_mode":4})") << 2 << 2 << 3 << 1;
        QTest::newRow("below range") << QByteArray(R"({"theme_mode":-1,"font_size":-2,"sort_order":-1,"view_mode":-3})") << 0 << 0 << 0 << 0;
        // Another type under a key: logged and taken as absent, the app still starts.
        QTest::newRow("wrong types") << QByteArray(R"({"theme_mode":"dark","font_size":true,"sort_order":2.0,"view_mode":null})") << 0 << 1 << 0 << 0;
    }

    void storedValuesAreClamped()
    {
        QFETCH(QByteArray, file);
        t->writeFile(file);
        const auto c = loaded();
        QTEST(int(c->themeMode()), "theme");
        QTEST(int(c->fontSizeOption()), "font");
        QTEST(int(c->sortOrder()), "sort");
        QTEST(int(c->viewMode()), "view");
    }

    void settersNotifyBeforeTheWriteAndPersist()
    {
        auto c = loaded();
        Ctl::SortOrder seen = Ctl::SortOrder::NewestFirst;
        connect(c.get(), &Ctl::sortOrderChanged, this, [&] { seen = c->sortOrder(); });
        auto write = c->setSortOrder(Ctl::SortOrder::Alphabetical);
        QCOMPARE(seen, Ctl::SortOrder::Alphabetical); // listeners ran before the write completed
        await(std::move(write));
        await(c->setThemeMode(Ctl::ThemeMode::Dark));
        await(c->setFontSizeOption(Ctl::FontSizeOption::Large));
        await(c->setViewMode(Ctl::ViewMode::List));
        await(c->setGlassCards(true));
        await(c->setSyncEnabled(true));
        await(c->setBackgroundImage(QStringLiteral("/pictures/sea.jpg")));
        await(c->setSyncEmail(QStringLiteral("me@example.com")));
        t->reopen();
        const auto again = loaded();
        QCOMPARE(again->sortOrder(), Ctl::SortOrder::Alphabetical);
        QCOMPARE(again->themeMode(), Ctl::ThemeMode::Dark);
        QCOMPARE(again->fontSizeOption(), Ctl::FontSizeOption::Large);
        QCOMPARE(again->viewMode(), Ctl::ViewMode::List);
        QVERIFY(again->glassCards() && again->syncEnabled());
        QCOMPARE(again->backgroundImagePath(), std::optional<QString>("/pictures/sea.jpg"));
        QCOMPARE(again->syncEmail(), std::optional<QString>("me@example.com"));
        QCOMPARE(t->store->getInt("sort_order"), std::optional<qint64>(2));
    }

    void noneRemovesTheKey()
    {
        auto c = loaded();
        await(c->setBackgroundImage(QStringLiteral("/a.png")));
        await(c->setSyncEmail(QStringLiteral("a@b.c")));
        await(c->setPin(QStringLiteral("1234")));
        await(c->setBackgroundImage(std::nullopt));
        await(c->setSyncEmail(std::nullopt));
        await(c->setPin(std::nullopt));
        for (const char *key : {"background_image_path", "sync_email", "app_pin"})
            QVERIFY2(!t->store->contains(key), key);
        QVERIFY(!c->hasPin());
    }

    void lastSyncTime()
    {
        t->writeFile(R"({"last_sync_time":"not a time"})");
        auto c = loaded();
        QVERIFY(!c->lastSyncTime());
        QCOMPARE(t->store->getString("last_sync_time"), std::optional<QString>("not a time"));

        await(c->setLastSyncTime(*DateTime::parse(u"2024-07-01T10:00:00.000123Z")));
        QCOMPARE(t->store->getString("last_sync_time"), std::optional<QString>("2024-07-01T10:00:00.000123Z"));
        QVERIFY(!c->lastSyncTime()->isUtc());
        QCOMPARE(c->lastSyncTime()->toIso8601(), QStringLiteral("2024-07-01T12:00:00.000123"));
        // A local value is converted to UTC for storing and read back as local.
        await(c->setLastSyncTime(*DateTime::parse(u"2024-01-15T09:30:00.000")));
        QCOMPARE(t->store->getString("last_sync_time"), std::optional<QString>("2024-01-15T08:30:00.000Z"));
        t->reopen();
        QCOMPARE(loaded()->lastSyncTime()->toIso8601(), QStringLiteral("2024-01-15T09:30:00.000"));
    }

    void syncStatusIsNotStored()
    {
        auto c = loaded();
        QSignalSpy spy(c.get(), &Ctl::syncStatusChanged);
        c->setSyncStatus(Ctl::SyncStatus::Error, QStringLiteral("offline"));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(c->syncError(), std::optional<QString>("offline"));
        c->setSyncStatus(Ctl::SyncStatus::Success, std::nullopt);
        QVERIFY(!c->syncError());
        await(t->store->flush());
        QCOMPARE(t->fileBytes(), QByteArray());
    }

    void pinIsStoredOnlyAsASaltedHash()
    {
        auto c = loaded();
        QVERIFY(!await(c->verifyPinTask("1234"))); // no PIN set
        await(c->setPin(QStringLiteral("1234")));
        const QString first = *t->store->getString("app_pin");
        const QStringList parts = first.split('$');
        QCOMPARE(parts.size(), 4);
        QCOMPARE(parts[0], QStringLiteral("pbkdf2-sha256"));
        QVERIFY(parts[1].toInt() >= 100000);
        QCOMPARE(QByteArray::fromBase64(parts[2].toLatin1()).size(), 16);
        QCOMPARE(QByteArray::fromBase64(parts[3].toLatin1()).size(), 32);
        QVERIFY(!t->fileBytes().contains("\"1234\""));
        QVERIFY(await(c->verifyPinTask("1234")));
        QVERIFY(!await(c->verifyPinTask("1235")));
        QVERIFY(!await(c->verifyPinTask("")));
        // The same PIN set again gets a fresh salt.
        await(c->setPin(QStringLiteral("1234")));
        QVERIFY(*t->store->getString("app_pin") != first);
        t->reopen();
        QVERIFY(await(loaded()->verifyPinTask("1234")));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, await(c->setPin(QStringLiteral("12a4"))));
    }

    void legacyPlainPinIsReplacedAtTheFirstMatch()
    {
        t->writeFile(R"({"app_pin":"0420"})");
        auto c = loaded();
        QVERIFY(c->hasPin());
        QVERIFY(!await(c->verifyPinTask("0421")));
        QCOMPARE(t->store->getString("app_pin"), std::optional<QString>("0420"));
        QVERIFY(await(c->verifyPinTask("0420")));
        // The replacement is hashed off the UI thread, then written.
        QTRY_VERIFY(PinHash::isHashed(t->store->getString("app_pin").value_or(QString())));
        await(t->store->flush());
        t->reopen();
        const QString stored = *t->store->getString("app_pin");
        QVERIFY(PinHash::isHashed(stored));
        QVERIFY(!t->fileBytes().contains("0420"));
        QVERIFY(await(loaded()->verifyPinTask("0420")));
    }

    void damagedPinRecordNeverMatches_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::newRow("five digits") << "12345";
        QTest::newRow("unknown scheme") << "md5$1$abc$def";
        QTest::newRow("bad base64") << "pbkdf2-sha256$100000$!!!$???";
        QTest::newRow("zero iterations") << "pbkdf2-sha256$0$AAAAAAAAAAAAAAAAAAAAAA==$AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
        // Refused at once, not derived: this count would take hours.
        QTest::newRow("iteration count above the cap")
            << "pbkdf2-sha256$2000000000$AAAAAAAAAAAAAAAAAAAAAA==$AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
    }

    void damagedPinRecordNeverMatches()
    {
        QFETCH(QString, stored);
        for (const char *candidate : {"1234", "12345", ""})
            QVERIFY(!PinHash::verify(stored, candidate));
    }

    // A record edited outside the app (here: the right PIN's record with another count)
    // is unusable, not a wrong PIN: the dialogs then offer a new PIN instead of
    // refusing the right one forever.
    void storedPinRecordIsUsableOnlyWithinRange_data()
    {
        QTest::addColumn<QString>("count"); // "" keeps the count it was made with
        QTest::addColumn<bool>("usable");
        QTest::newRow("as written") << "" << true;
        QTest::newRow("a million and one") << "1000001" << false;
        QTest::newRow("zero") << "0" << false;
        QTest::newRow("negative") << "-1" << false;
        QTest::newRow("beyond any integer") << "99999999999999999999" << false;
        QTest::newRow("not a number") << "1e5" << false;
        QTest::newRow("empty") << "empty" << false;
    }

    void storedPinRecordIsUsableOnlyWithinRange()
    {
        QFETCH(QString, count);
        QFETCH(bool, usable);
        QStringList parts = PinHash::hash("1234").split('$');
        if (count == "empty")
            parts[1].clear();
        else if (!count.isEmpty())
            parts[1] = count;
        const QString record = parts.join('$');
        QCOMPARE(PinHash::isUsable(record), usable);
        QCOMPARE(PinHash::verify(record, "1234"), usable);

        t->writeFile(QByteArray(R"({"app_pin":")") + record.toLatin1() + "\"}");
        auto c = loaded();
        QVERIFY(c->hasPin()); // still set: locked items stay locked
        QCOMPARE(c->pinUsable(), usable);
        QCOMPARE(await(c->verifyPinTask("1234")), usable);
        QCOMPARE(*t->store->getString("app_pin"), record); // left for a new PIN to replace
    }

    // The app never writes a record it would refuse to read back.
    void pinHashRefusesCountsItCannotRead()
    {
        QVERIFY(PinHash::verify(PinHash::hash("1234", 1), "1234"));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, PinHash::hash("1234", PinHash::kMaxIterations + 1));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, PinHash::hash("1234", 0));
    }

    // PBKDF2 is slow by design: the event loop keeps turning while it runs.
    void pinWorkRunsOffTheUiThread_data()
    {
        QTest::addColumn<bool>("setting"); // else checking
        QTest::newRow("set") << true;
        QTest::newRow("check") << false;
    }

    void pinWorkRunsOffTheUiThread()
    {
        QFETCH(bool, setting);
        auto c = loaded();
        if (!setting)
            await(c->setPin(QStringLiteral("1234")));
        int ticks = 0;
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
        timer.start(1);
        if (setting)
            await(c->setPin(QStringLiteral("1234")));
        else
            QVERIFY(await(c->verifyPinTask("1234")));
        QVERIFY2(ticks >= 2, qPrintable(QString::number(ticks)));
    }

    // Overlapping PIN changes: the last call wins, and a check whose PIN changed under it fails.
    void overlappingPinChanges()
    {
        auto c = loaded();
        auto first = c->setPin(QStringLiteral("1111"));
        auto second = c->setPin(QStringLiteral("2222"));
        await(std::move(first));
        await(std::move(second));
        QVERIFY(await(c->verifyPinTask("2222")));

        await(c->setPin(QStringLiteral("1111")));
        auto check = c->verifyPinTask("1111");
        await(c->setPin(std::nullopt));
        QVERIFY(!await(std::move(check)));

        auto late = c->setPin(QStringLiteral("4444"));
        await(c->setPin(std::nullopt)); // needs no hash, so it lands first
        await(std::move(late));
        await(t->store->flush());
        c.reset();
        t->reopen();
        QVERIFY(!loaded()->hasPin());
    }

    void firstScreen_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("screen");
        QTest::newRow("nothing stored") << QByteArray("{}") << "SplashScreen";
        QTest::newRow("splash seen, welcome flag missing") << QByteArray(R"({"has_seen_splash":true})") << "HomeScreen";
        QTest::newRow("splash seen, welcome not done") << QByteArray(R"({"has_seen_splash":true,"onboarding_complete":false})") << "OnboardingScreen";
        QTest::newRow("splash not seen, welcome done") << QByteArray(R"({"has_seen_splash":false,"onboarding_complete":true})") << "SplashScreen";
        QTest::newRow("both done") << QByteArray(R"({"has_seen_splash":true,"onboarding_complete":true})") << "HomeScreen";
        QTest::newRow("flag of another type counts as missing") << QByteArray(R"({"has_seen_splash":"yes"})") << "SplashScreen";
    }

    void firstScreen()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, screen);
        t->writeFile(file);
        QCOMPARE(StartupFlags::read(*t->store).firstScreen(), screen);
    }
};

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
