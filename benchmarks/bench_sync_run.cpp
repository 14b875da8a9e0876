/*
 * Times SyncService::syncNow against a fake server that lives on a second thread. Setup gives the
 * server a backup with some newer notes, then stores the matching credentials and account email so
 * that a silent sign-in succeeds before anything is timed. During a run a 1 ms timer on the test's
 * own thread records the longest gap between its ticks. Teardown goes the other way: the service,
 * the server object, then the thread.
 */
#include "collection_generator.h"
#include "fakes/fake_google.h"
#include "fakes/memory_credential_store.h"
#include "platform/preferences_store.h"
#include "platform/wait_for.h"
#include "services/oauth_credentials.h"
#include "services/sync_service.h"

#include <QElapsedTimer>
#include <QThread>
#include <QTemporaryDir>
#include <QtTest>

// A whole sync run at 10,000 notes against the loopback Drive: list, download
// 13 MB, decode, merge, encode, upload. Also how long the UI thread's event loop
// stalls during the run, which is what the user feels.
class BenchSyncRun : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<PreferencesStore> m_preferences;
    MemoryCredentialStore m_credentials;
    // The fake Drive answers from its own thread so its work is not counted as a stall.
    QThread m_serverThread;
    // Created and deleted on m_serverThread, through blocking calls from the test thread.
    FakeGoogle *m_google = nullptr;
    std::unique_ptr<SyncService> m_service;
    SyncPayload m_local;

private slots:
    void initTestCase()
    {
        const auto collection = BenchCollection::generate(BenchCollection::Options{});
        m_local = SyncPayload{collection.notes, collection.folders, DateTime::fromInstant(collection.nowMicros, true)};
        SyncPayload remote = m_local;
        // Every third remote note is one second newer than the local one, so the run has changes
        // to bring in and ends as Downloaded.
        for (qsizetype i = 0; i < remote.notes.size(); i += 3)
            remote.notes[i].lastEdited = remote.notes[i].lastEdited.addMicros(1000000);
        // The thread must be running before the blocking call below, which returns only once that
        // thread has handled it.
        m_serverThread.start();
        QObject context;
        context.moveToThread(&m_serverThread);
        // The lambda runs on the thread that context was moved to. Blocking keeps the captured
        // locals alive meanwhile and ensures m_google is set before its URLs are read.
        QMetaObject::invokeMethod(&context, [&] {
            m_google = new FakeGoogle;
            m_google->addFile(QString::fromLatin1(SyncService::kBackupFileName), remote.toJson().toUtf8());
            m_google->addAccessToken(QStringLiteral("ya29.bench"));
        }, Qt::BlockingQueuedConnection);

        GoogleConfig config;
        config.apiRoot = m_google->rootUrl();
        config.tokenUrl = m_google->tokenUrl();
        config.clientId = m_google->clientId();
        config.clientSecret = m_google->clientSecret();
        OAuthCredentials credentials;
        credentials.tokenType = QStringLiteral("Bearer");
        credentials.accessToken = QStringLiteral("ya29.bench");
        // One hour ahead in microseconds. The LL suffix matters, as 3,600,000,000 does not fit in
        // a 32-bit int.
        credentials.expiry = DateTime::fromInstant(Clock::system().nowMicros() + 3600LL * 1000000, true);
        credentials.refreshToken = QStringLiteral("1//bench");
        m_credentials.records.insert(QString::fromLatin1(SyncService::kCredentialsKey), credentials.toJson());
        m_preferences = std::make_unique<PreferencesStore>(m_dir.filePath(QStringLiteral("preferences.json")));
        waitForTask(m_preferences->setString(QString::fromLatin1(SyncService::kEmailKey), QStringLiteral("me@example.com")));
        m_service = std::make_unique<SyncService>(*m_preferences, m_credentials, config, Clock::system());
        waitForTask(m_service->trySilentSignIn());
        QVERIFY(m_service->authClient());
    }

    void fullRun()
    {
        qint64 longestStallMs = 0;
        QElapsedTimer sinceTick;
        QTimer ticker;
        ticker.setInterval(1);
        // restart() returns the milliseconds since the last tick and starts counting again, so a
        // thread blocked for 40 ms shows up as a gap of about 40.
        connect(&ticker, &QTimer::timeout, this, [&] {
            longestStallMs = std::max(longestStallMs, sinceTick.restart());
        });
        QBENCHMARK {
            sinceTick.start();
            ticker.start();
            const SyncResult result = waitForTask(m_service->syncNow(m_local.notes, m_local.folders, m_local.lastModified));
            ticker.stop();
            QCOMPARE(result.type, SyncResultType::Downloaded);
        }
        qInfo("longest UI-thread stall during a run: %lld ms", longestStallMs);
    }

    void cleanupTestCase()
    {
        // The service goes while its server still exists. The server is then deleted on its own
        // thread, which has to happen before quit() ends the event loop that carries out the call.
        m_service.reset();
        QMetaObject::invokeMethod(m_google, [this] { delete m_google; }, Qt::BlockingQueuedConnection);
        m_serverThread.quit();
        m_serverThread.wait();
    }
};

QTEST_GUILESS_MAIN(BenchSyncRun)
#include "bench_sync_run.moc"
