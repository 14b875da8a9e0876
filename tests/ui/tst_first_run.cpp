/*
 * Runs SplashScreenState and OnboardingScreenState without their screens, against a real app and
 * store. Events are plain method calls, and the replaceRequested signal is watched for how often
 * it comes and which screen it names; afterwards the store is reopened to see that the flag
 * reached the disk. The log is diverted into m_log for the length of a test.
 */
#include "core/test_support.h"

#include "platform/debug_log.h"
#include "state/onboarding_screen_state.h"
#include "state/splash_screen_state.h"
#include "state/vello_notes_app.h"

#include <QSignalSpy>
#include "app_fixture.h"

#include <QtTest>

// The splash and welcome screens' rules: leave once, with the flag stored first.
class TestFirstRun : public QObject, private AppFixture
{
    Q_OBJECT

    QStringList m_log;

private slots:
    void init()
    {
        startApp(0);
        // The same object serves the whole run, so lines of the previous row have to go.
        m_log.clear();
        setDebugLogSink([this](const QString &line) { m_log.append(line); });
    }
    void cleanup()
    {
        // The sink captures this; taking it out first keeps messages of the shutdown from reaching
        // the list.
        setDebugLogSink({});
        stopApp();
    }

    void splashLeavesOnce_data()
    {
        QTest::addColumn<QStringList>("events"); // in the order they arrive
        QTest::addColumn<bool>("onboarded");
        QTest::addColumn<QString>("next");
        QTest::addColumn<QString>("logged");
        QTest::newRow("video ends, welcome not done") << QStringList{"end"} << false << "OnboardingScreen" << "";
        QTest::newRow("video ends, welcome done") << QStringList{"end"} << true << "HomeScreen" << "";
        QTest::newRow("end and time limit together") << QStringList{"end", "limit"} << false << "OnboardingScreen" << "";
        QTest::newRow("time limit, then a late end") << QStringList{"limit", "end"} << false << "OnboardingScreen" << "";
        QTest::newRow("video fails, then the limit")
            << QStringList{"fail", "limit"} << false << "OnboardingScreen" << "Splash error: no such file";
    }

    void splashLeavesOnce()
    {
        QFETCH(QStringList, events);
        QFETCH(bool, onboarded);
        QFETCH(QString, next);
        QFETCH(QString, logged);
        if (onboarded)
            await(t->store->setBool(QStringLiteral("onboarding_complete"), true));
        SplashScreenState splash;
        splash.setProperty("app", QVariant::fromValue(app.get()));
        bool storedFirst = false;
        // Looked up inside the signal, because a check after the wait could not tell whether the
        // flag came before or after the request. A missing flag compares unequal to true.
        connect(&splash, &SplashScreenState::replaceRequested, this, [&] {
            storedFirst = t->store->getBool(QStringLiteral("has_seen_splash")) == true;
        });
        QSignalSpy replaced(&splash, &SplashScreenState::replaceRequested);
        // The events follow one another without a return to the event loop, so the second comes
        // before any queued work of the first. The end and the limit both arrive as
        // navigateHome().
        for (const QString &event : events) {
            if (event == QLatin1String("fail"))
                splash.failed(QStringLiteral("no such file"));
            else
                splash.navigateHome();
        }
        QTRY_COMPARE(replaced.count(), 1);
        // Time for a second request to turn up, which the wait above would miss by stopping at the
        // first.
        QTest::qWait(50);
        QCOMPARE(replaced.count(), 1);
        QCOMPARE(replaced.first().at(0).toString(), next);
        QCOMPARE(replaced.first().at(1).toInt(), 500);
        QVERIFY(storedFirst);
        // Joined, so a second error line would show up as a difference.
        QCOMPARE(m_log.filter(QStringLiteral("Splash error: ")).join(QLatin1Char('|')), logged);
        t->reopen(); // on disk, for the next start
        QCOMPARE(t->store->getBool(QStringLiteral("has_seen_splash")), std::optional<bool>(true));
    }

    void getStartedStoresTheFlagOnce()
    {
        OnboardingScreenState welcome;
        welcome.setProperty("app", QVariant::fromValue(app.get()));
        QSignalSpy replaced(&welcome, &OnboardingScreenState::replaceRequested);
        welcome.start();
        welcome.start(); // a second press while the first write runs
        QTRY_COMPARE(replaced.count(), 1);
        QTest::qWait(50);
        QCOMPARE(replaced.count(), 1);
        QCOMPARE(replaced.first().at(0).toString(), QStringLiteral("HomeScreen"));
        QCOMPARE(replaced.first().at(1).toInt(), 400);
        t->reopen();
        QCOMPARE(t->store->getBool(QStringLiteral("onboarding_complete")), std::optional<bool>(true));
    }
};

QTEST_MAIN(TestFirstRun)
#include "tst_first_run.moc"
