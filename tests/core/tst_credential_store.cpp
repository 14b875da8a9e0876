#include "fakes/sync_fixture.h"
#include "platform/credential_store.h"

#include <QtTest>

using namespace Qt::Literals::StringLiterals;

// The operating system's store for real: the Secret Service here (the test script
// starts an unlocked gnome-keyring in a private D-Bus session).
class TestCredentialStore : public QObject
{
    Q_OBJECT

    KeychainCredentialStore store{u"Nuvra Notes tests"_s};

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("no D-Bus session: run through scripts/test.sh");
    }

    void writeReadRemove()
    {
        const QString name = u"record-"_s + QString::number(QDateTime::currentMSecsSinceEpoch());
        QCOMPARE(await(store.read(name)), std::nullopt);
        await(store.remove(name)); // nothing there: still fine

        const QString secret = u"{\"accessToken\":\"ya29.é ✓\",\"refreshToken\":null}"_s;
        await(store.write(name, secret));
        QCOMPARE(await(store.read(name)), std::optional<QString>(secret));
        await(store.write(name, u"second"_s));
        QCOMPARE(await(store.read(name)), std::optional<QString>(u"second"_s));

        await(store.remove(name));
        QCOMPARE(await(store.read(name)), std::nullopt);
    }

    // Sign-in state survives a restart through the real store, and sign-out removes it.
    void serviceKeepsCredentialsThere()
    {
        SyncFixture f;
        f.google.addAccessToken(u"ya29.stored"_s);
        const QString key = QString::fromLatin1(SyncService::kCredentialsKey);
        const QString stored = SyncFixture::storedCredentials(u"ya29.stored"_s, SyncFixture::kNow + SyncFixture::kHour, u"1//r"_s).toJson();
        // A legacy plain entry moves into the protected store on the first restore.
        await(f.preferences.store->setString(key, stored));
        await(f.preferences.store->setString(QString::fromLatin1(SyncService::kEmailKey), u"me@example.com"_s));

        SyncService service(*f.preferences.store, store, f.config(), f.clock);
        await(service.trySilentSignIn());
        QVERIFY(service.authClient());
        QCOMPARE(await(store.read(key)), std::optional<QString>(stored));
        QVERIFY(!f.preferences.store->contains(key));

        SyncService restarted(*f.preferences.store, store, f.config(), f.clock);
        await(restarted.trySilentSignIn());
        QCOMPARE(restarted.accountEmail(), std::optional<QString>(u"me@example.com"_s));
        QCOMPARE(await(restarted.syncNow({}, {}, DateTime::fromInstant(SyncFixture::kNow, true))).type,
                 SyncResultType::Uploaded);

        await(restarted.signOut());
        QCOMPARE(await(store.read(key)), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestCredentialStore)
#include "tst_credential_store.moc"
