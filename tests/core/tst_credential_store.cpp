#include "fakes/sync_fixture.h"
#include "platform/credential_store.h"

#include <QtTest>

using namespace Qt::Literals::StringLiterals;

// The piece-splitting layer over an in-memory store, then the operating system's store
// for real: the Credential Manager on Windows, the Secret Service elsewhere (the test
// script starts an unlocked gnome-keyring in a private D-Bus session).
class TestCredentialStore : public QObject
{
    Q_OBJECT

    KeychainCredentialStore store{u"Nuvra Notes tests"_s, 0}; // records taken whole

    static void requireSystemStore()
    {
#ifndef Q_OS_WIN // the Credential Manager is always there
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("no D-Bus session: run through scripts/test.sh");
#endif
    }

    static constexpr qsizetype kLimit = KeychainCredentialStore::kWindowsRecordBytes;

    // Text of the given UTF-8 size (ASCII), or of about that size in mixed-width characters.
    static QString secretOf(qsizetype bytes, bool wide = false)
    {
        if (!wide)
            return QString(bytes, u'x');
        QString text = u"x"_s; // so cuts fall inside the groups below
        while (text.toUtf8().size() < bytes)
            text += u"a\u00e9\u2713\U0001F600"_s; // 1, 2, 3 and 4 bytes
        return text;
    }

private slots:
    // Bigger secrets than one record takes are split and joined back, each record
    // within the limit (the memory store refuses larger ones, as Windows does).
    void chunkedRoundTrip_data()
    {
        QTest::addColumn<QString>("secret");
        QTest::addColumn<int>("records");
        QTest::newRow("short: one plain record") << u"ya29.short"_s << 1;
        QTest::newRow("exactly the limit") << secretOf(kLimit) << 1;
        QTest::newRow("one byte over") << secretOf(kLimit + 1) << 3;
        QTest::newRow("long token") << secretOf(4 * kLimit - 10) << 5;
        QTest::newRow("characters of every width across the cuts") << secretOf(3 * kLimit, true) << 5;
        QTest::newRow("text that looks like a header") << u"nuvra-chunked:v1:1:abc"_s << 2;
    }

    void chunkedRoundTrip()
    {
        QFETCH(QString, secret);
        QFETCH(int, records);
        MemoryCredentialStore memory;
        memory.maxRecordBytes = kLimit;
        ChunkedCredentialStore store(memory, kLimit);
        await(store.write(u"token"_s, secret));
        QCOMPARE(memory.records.size(), records);
        if (records == 1)
            QCOMPARE(memory.records.value(u"token"_s), secret); // readable by earlier versions
        QCOMPARE(await(store.read(u"token"_s)), std::optional<QString>(secret));
        QCOMPARE(await(store.read(u"other"_s)), std::nullopt);
    }

    // Rewriting leaves no stale pieces behind; removing removes every piece.
    void chunkedRewriteAndRemove_data()
    {
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("after");
        QTest::addColumn<int>("records");
        QTest::newRow("long, then short") << 4 * kLimit << 10 << 1;
        QTest::newRow("long, then shorter long") << 4 * kLimit << 2 * kLimit << 3;
        QTest::newRow("short, then long") << 10 << 3 * kLimit << 4;
        QTest::newRow("long, then as long") << 3 * kLimit << 3 * kLimit << 4;
    }

    void chunkedRewriteAndRemove()
    {
        QFETCH(int, before);
        QFETCH(int, after);
        QFETCH(int, records);
        MemoryCredentialStore memory;
        memory.maxRecordBytes = kLimit;
        memory.records.insert(u"unrelated"_s, u"kept"_s);
        ChunkedCredentialStore store(memory, kLimit);
        await(store.write(u"token"_s, secretOf(before)));
        const QString second = QString(after, u'y');
        await(store.write(u"token"_s, second));
        QCOMPARE(memory.records.size(), records + 1);
        QCOMPARE(await(store.read(u"token"_s)), std::optional<QString>(second));

        await(store.remove(u"token"_s));
        QCOMPARE(memory.records.keys(), QStringList{u"unrelated"_s});
        QCOMPARE(await(store.read(u"token"_s)), std::nullopt);
        await(store.remove(u"token"_s)); // nothing there: still fine
    }

    // A damaged set of pieces is an error, never a shortened or mixed-up token.
    void damagedPiecesAreAnError_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("a piece missing") << "remove #2";
        QTest::newRow("the last piece missing") << "remove #3";
        QTest::newRow("a piece of an older secret") << "replace #2";
        QTest::newRow("header count unreadable") << "header";
    }

    void damagedPiecesAreAnError()
    {
        QFETCH(QString, damage);
        MemoryCredentialStore memory;
        ChunkedCredentialStore store(memory, kLimit);
        await(store.write(u"token"_s, secretOf(3 * kLimit - 10)));
        QCOMPARE(memory.records.size(), 4);
        if (damage == u"remove #2")
            memory.records.remove(ChunkedCredentialStore::chunkName(u"token"_s, 2));
        else if (damage == u"remove #3")
            memory.records.remove(ChunkedCredentialStore::chunkName(u"token"_s, 3));
        else if (damage == u"replace #2")
            memory.records.insert(ChunkedCredentialStore::chunkName(u"token"_s, 2), QString(kLimit, u'z'));
        else
            memory.records[u"token"_s].replace(u"v1:3:"_s, u"v1:x:"_s);
        QVERIFY_THROWS_EXCEPTION(CredentialStoreError, await(store.read(u"token"_s)));
        // A new sign-in still replaces it.
        await(store.write(u"token"_s, u"fresh"_s));
        QCOMPARE(await(store.read(u"token"_s)), std::optional<QString>(u"fresh"_s));
    }

    void writeReadRemove()
    {
        requireSystemStore();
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

    // The keychain store splits by the limit it is given, by default the platform's own:
    // the Credential Manager's 2,560 bytes on Windows, none for the Secret Service (which
    // takes the secret whole).
    void keychainSplitsByItsLimit_data()
    {
        QTest::addColumn<qsizetype>("limit");
        QTest::addColumn<qsizetype>("bytes");
        QTest::newRow("a limit of its own") << ChunkedCredentialStore::kMinRecordBytes << qsizetype(1000);
        QTest::newRow("the platform's limit") << KeychainCredentialStore::kPlatformRecordBytes << 3 * kLimit;
    }
    void keychainSplitsByItsLimit()
    {
        requireSystemStore();
        QFETCH(qsizetype, limit);
        QFETCH(qsizetype, bytes);
        KeychainCredentialStore split(u"Nuvra Notes tests"_s, limit);
        const QString name = u"chunked-"_s + QString::number(QDateTime::currentMSecsSinceEpoch());
        const QString secret = secretOf(bytes, true);
        await(split.write(name, secret));
        QCOMPARE(await(split.read(name)), std::optional<QString>(secret));
        if (limit > 0) {
            QVERIFY(await(store.read(ChunkedCredentialStore::chunkName(name, 1))).has_value());
        } else {
            QCOMPARE(await(store.read(name)), std::optional<QString>(secret));
            QCOMPARE(await(store.read(ChunkedCredentialStore::chunkName(name, 1))), std::nullopt);
        }
        await(split.remove(name));
        QCOMPARE(await(store.read(name)), std::nullopt);
        QCOMPARE(await(store.read(ChunkedCredentialStore::chunkName(name, 1))), std::nullopt);
    }

    void serviceKeepsCredentialsThere()
    {
        requireSystemStore();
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
