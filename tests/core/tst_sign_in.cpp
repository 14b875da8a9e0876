#include "fakes/fake_browser.h"
#include "fakes/sync_fixture.h"
#include "platform/debug_log.h"
#include "services/authorized_client.h"
#include "services/google_config.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kCredentialsKey = QString::fromLatin1(SyncService::kCredentialsKey);
const QString kEmailKey = QString::fromLatin1(SyncService::kEmailKey);

// base64url without padding, as id tokens carry their pieces.
QString piece(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString idToken(const QByteArray &claims)
{
    return piece("{\"alg\":\"RS256\",\"typ\":\"JWT\"}") + u'.' + piece(claims) + QStringLiteral(".c2lnbmF0dXJl");
}

} // namespace

class TestSignIn : public QObject
{
    Q_OBJECT

private slots:
    // A mistyped override must not send tokens in clear text: only https, or http that
    // stays on this machine, replaces Google's address.
    void endpointOverrides_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("https") << "https://proxy.example.test/google/" << true;
        QTest::newRow("https, upper-case scheme") << "HTTPS://proxy.example.test/" << true;
        QTest::newRow("http to 127.0.0.1") << "http://127.0.0.1:8080/" << true;
        QTest::newRow("http to ::1") << "http://[::1]:8080/token" << true;
        QTest::newRow("http to localhost") << "http://localhost:9000/" << true;
        QTest::newRow("http to LOCALHOST") << "http://LOCALHOST:9000/" << true;
        QTest::newRow("http to a remote host") << "http://proxy.example.test/" << false;
        QTest::newRow("http, loopback name as a prefix") << "http://127.0.0.1.example.test/" << false;
        QTest::newRow("http, localhost as a subdomain") << "http://localhost.example.test/" << false;
        QTest::newRow("http, other loopback-looking host") << "http://127.0.0.2/" << false;
        QTest::newRow("http with user info to a remote host") << "http://me:hunter2@example.test/" << false;
        QTest::newRow("https without a host") << "https:///token" << false;
        QTest::newRow("another scheme") << "ftp://proxy.example.test/" << false;
        QTest::newRow("relative") << "/token" << false;
        QTest::newRow("not a URL") << "http://exa mple.test/" << false;
    }

    void endpointOverrides()
    {
        QFETCH(QString, url);
        QFETCH(bool, accepted);
        const GoogleConfig defaults;
        const struct
        {
            const char *variable;
            QUrl GoogleConfig::*field;
        } endpoints[] = {{"NUVRA_GOOGLE_API_ROOT", &GoogleConfig::apiRoot},
                         {"NUVRA_GOOGLE_AUTH_URL", &GoogleConfig::authorizationUrl},
                         {"NUVRA_GOOGLE_TOKEN_URL", &GoogleConfig::tokenUrl}};
        for (const auto &endpoint : endpoints) {
            QStringList log;
            setDebugLogSink([&log](const QString &line) { log << line; });
            qputenv(endpoint.variable, url.toUtf8());
            const GoogleConfig config = GoogleConfig::fromEnvironment();
            qunsetenv(endpoint.variable);
            setDebugLogSink({});
            QCOMPARE(config.*endpoint.field, accepted ? QUrl(url) : defaults.*endpoint.field);
            QCOMPARE(log.size(), accepted ? 0 : 1);
            if (!accepted) {
                QVERIFY2(log[0].contains(QLatin1String(endpoint.variable)), qPrintable(log[0]));
                QVERIFY2(!log[0].contains(u"hunter2"_s), qPrintable(log[0]));
            }
        }
    }

    void extractEmail_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("email"); // empty: none

        QTest::newRow("three pieces with email") << idToken("{\"email\":\"ana@example.com\",\"sub\":\"1\"}") << "ana@example.com";
        QTest::newRow("two pieces are enough") << piece("{}") + u'.' + piece("{\"email\":\"b@x.org\"}") << "b@x.org";
        // 24 bytes of claims encode to exactly 32 characters: nothing to pad.
        QTest::newRow("length already a multiple of 4") << u"h."_s + piece("{\"email\":\"abc@de.fg\"}  ") << "abc@de.fg";
        QTest::newRow("no email claim") << idToken("{\"sub\":\"1\"}") << "";
        QTest::newRow("one piece") << piece("{\"email\":\"a@b.c\"}") << "";
        QTest::newRow("claims not base64url") << u"h.***.s"_s << "";
        QTest::newRow("standard alphabet is not base64url") << u"h.eyJlbWFpbCI6ImE/QGIuYyJ9+.s"_s << "";
        QTest::newRow("claims not UTF-8") << u"h."_s + piece("{\"email\":\"\xff\"}") << "";
        QTest::newRow("claims not JSON") << u"h."_s + piece("email=a@b.c") << "";
        QTest::newRow("claims an array") << u"h."_s + piece("[\"a@b.c\"]") << "";
        QTest::newRow("email not a string") << idToken("{\"email\":42}") << "";
        QTest::newRow("empty token") << QString() << "";
    }
    void extractEmail()
    {
        QFETCH(QString, token);
        QFETCH(QString, email);
        const auto found = extractEmailFromIdToken(token);
        QCOMPARE(found.value_or(QString()), email);
        QCOMPARE(found.has_value(), !email.isEmpty());
    }

    void credentialsRoundTrip()
    {
        OAuthCredentials c = SyncFixture::storedCredentials(u"ya29.a"_s, SyncFixture::kNow, u"1//r"_s);
        c.idToken = u"h.c.s"_s;
        const QString json = c.toJson();
        QCOMPARE(json, u"{\"tokenType\":\"Bearer\",\"accessToken\":\"ya29.a\",\"expiry\":\"2024-06-01T12:00:00.000Z\","
                       u"\"refreshToken\":\"1//r\",\"scopes\":[\"https://www.googleapis.com/auth/drive.appdata\"],\"idToken\":\"h.c.s\"}"_s);
        const OAuthCredentials back = OAuthCredentials::fromJson(json);
        QCOMPARE(back.toJson(), json);
        QVERIFY(back.expiry.isUtc());
    }

    // The whole desktop flow: consent page in the "browser", redirect to the loopback
    // listener, code exchange with PKCE (the fake checks the verifier), then storage.
    void signIn_data()
    {
        QTest::addColumn<QString>("idToken");
        QTest::addColumn<QString>("aboutEmail");
        QTest::addColumn<QString>("shown");

        QTest::newRow("email from the id token") << idToken("{\"email\":\"ana@example.com\"}") << "" << "ana@example.com";
        QTest::newRow("no id token: asked of Drive") << QString() << "drive@example.com" << "drive@example.com";
        QTest::newRow("id token without email, Drive has none") << idToken("{\"sub\":\"1\"}") << "" << "Google Account";
    }
    void signIn()
    {
        QFETCH(QString, idToken);
        QFETCH(QString, aboutEmail);
        QFETCH(QString, shown);

        SyncFixture f;
        Browser browser;
        f.google.setIdToken(idToken.isEmpty() ? std::nullopt : std::optional<QString>(idToken));
        f.google.setAboutEmail(aboutEmail);
        f.service->setBrowserOpener([&](const QUrl &url) { browser.open(url); });

        QVERIFY(await(f.service->signIn()));
        QCOMPARE(f.service->accountEmail().value_or(QString()), shown);
        QVERIFY(f.service->authClient());

        QCOMPARE(browser.opened.size(), 1);
        const QString consent = browser.opened.first().toString(QUrl::FullyEncoded);
        QVERIFY2(consent.endsWith(u"&prompt=select_account"), qPrintable(consent));
        const QUrlQuery asked = f.google.lastAuthorizationQuery();
        QCOMPARE(asked.queryItemValue(u"code_challenge_method"_s), u"S256"_s);
        QCOMPARE(asked.queryItemValue(u"scope"_s, QUrl::FullyDecoded), u"https://www.googleapis.com/auth/drive.appdata"_s);
        QVERIFY(asked.queryItemValue(u"redirect_uri"_s, QUrl::FullyDecoded).startsWith(u"http://127.0.0.1:"));

        // Stored: the secret in the protected store, the e-mail in the preferences file.
        const OAuthCredentials stored = OAuthCredentials::fromJson(f.credentials.records.value(kCredentialsKey));
        QCOMPARE(stored.accessToken, f.google.lastIssuedAccessToken());
        QCOMPARE(stored.refreshToken.value_or(QString()), f.google.lastIssuedRefreshToken());
        QCOMPARE(stored.tokenType, u"Bearer"_s);
        QCOMPARE(stored.idToken.value_or(QString()), idToken);
        QCOMPARE(stored.expiry.instantMicros(), SyncFixture::kNow + 3599LL * 1000000);
        QCOMPARE(f.preferences.store->getString(kEmailKey).value_or(QString()), shown);
        await(f.preferences.store->flush());
        const QByteArray file = f.preferences.fileBytes();
        QVERIFY(!file.contains(f.google.lastIssuedAccessToken().toUtf8()));
        QVERIFY(!file.contains(f.google.lastIssuedRefreshToken().toUtf8()));

        // The connection works for Drive, and no token ever reached the log.
        auto sync = f.service->syncNow({}, {}, DateTime::fromInstant(SyncFixture::kNow, true));
        QCOMPARE(await(std::move(sync)).type, SyncResultType::Uploaded);
        for (const QString &line : std::as_const(f.log)) {
            QVERIFY2(!line.contains(f.google.lastIssuedAccessToken()), qPrintable(line));
            QVERIFY2(!line.contains(f.google.lastIssuedRefreshToken()), qPrintable(line));
        }
    }

    // Any local process can reach the loopback listener. Its requests get an error page
    // each, and the sign-in goes on until the browser brings this sign-in's own answer.
    void strayRequestsAtTheListenerDoNotEndTheSignIn()
    {
        SyncFixture f;
        Browser browser;
        struct Stray
        {
            QString target;
            int expectedStatus;
            int status = 0;
            QByteArray page;
        };
        QList<Stray> strays{{u"/?state=forged&code=made-up"_s, 400},
                            {u"/?code=made-up"_s, 400},
                            {u"/?error=access_denied&state=forged"_s, 400},
                            {u"/favicon.ico"_s, 404}};
        QNetworkAccessManager intruder;
        f.service->setBrowserOpener([&](const QUrl &consent) {
            const QUrl redirect(QUrlQuery(consent).queryItemValue(u"redirect_uri"_s, QUrl::FullyDecoded));
            auto left = std::make_shared<qsizetype>(strays.size());
            for (Stray &stray : strays) {
                QNetworkReply *reply = intruder.get(QNetworkRequest(redirect.resolved(QUrl(stray.target))));
                QObject::connect(reply, &QNetworkReply::finished, &intruder, [&browser, &stray, reply, left, consent] {
                    stray.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                    stray.page = reply->readAll();
                    reply->deleteLater();
                    if (--*left == 0)
                        browser.open(consent); // the user's browser comes back last
                });
            }
        });

        QVERIFY2(await(f.service->signIn()), qPrintable(f.log.join(u'\n')));
        QCOMPARE(f.service->accountEmail().value_or(QString()), u"Google Account"_s);
        QVERIFY(f.service->authClient());
        QVERIFY(f.credentials.records.contains(kCredentialsKey));
        for (const Stray &stray : std::as_const(strays)) {
            QCOMPARE(stray.status, stray.expectedStatus);
            QVERIFY2(stray.page.contains("Nuvra Notes"), stray.page.constData());
            QVERIFY2(!stray.page.contains("forged") && !stray.page.contains("made-up"), stray.page.constData());
        }
    }

    void signInFailures_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::newRow("forged state") << "state";
        QTest::newRow("consent refused") << "denied";
        QTest::newRow("code exchange refused") << "code";
        QTest::newRow("browser never comes back") << "abandoned";
        QTest::newRow("no OAuth client configured") << "noclient";
        QTest::newRow("credential store fails") << "store";
        QTest::newRow("no browser can be started") << "nobrowser";
    }
    void signInFailures()
    {
        QFETCH(QString, failure);
        SyncFixture f;
        Browser browser;
        f.service->setBrowserOpener([&](const QUrl &url) { browser.open(url); });
        f.service->setConsentTimeLimit(std::chrono::milliseconds(800));
        const auto replaceQueryItem = [](const QUrl &url, const QString &key, const QString &value) {
            QUrlQuery query(url);
            query.removeAllQueryItems(key);
            query.addQueryItem(key, value);
            QUrl changed = url;
            changed.setQuery(query);
            return changed;
        };
        if (failure == u"state")
            browser.tamperRedirect = [&](const QUrl &url) { return replaceQueryItem(url, u"state"_s, u"forged"_s); };
        else if (failure == u"denied")
            f.google.setDenyConsent(true);
        else if (failure == u"code")
            browser.tamperRedirect = [&](const QUrl &url) { return replaceQueryItem(url, u"code"_s, u"made-up"_s); };
        else if (failure == u"abandoned")
            browser.ignore = true;
        else if (failure == u"noclient")
            f.service = std::make_unique<SyncService>(*f.preferences.store, f.credentials,
                                                      [&] { auto c = f.config(); c.clientSecret.clear(); return c; }(), f.clock);
        else if (failure == u"store")
            f.credentials.failWrites = true;
        if (failure == u"noclient")
            f.service->setBrowserOpener([&](const QUrl &url) { browser.open(url); });
        const QByteArray path = qgetenv("PATH");
        const auto restorePath = qScopeGuard([&] { qputenv("PATH", path); });
        if (failure == u"nobrowser") {
#ifdef Q_OS_WIN
            // rundll32.exe is started from the system folder whatever the path says, and
            // hands the address to the browser itself; the sign-in then waits for it.
            QSKIP("Windows' URL handler, rundll32.exe, is part of the system and always starts");
#endif
            // The system's URL handler, but none on the path: fail now, not at the time limit.
            f.service->setBrowserOpener({});
            f.service->setConsentTimeLimit(std::chrono::minutes(5));
            qputenv("PATH", QTemporaryDir().path().toLocal8Bit());
        }

        QVERIFY(!await(f.service->signIn()));
        QVERIFY2(!f.linesStartingWith(u"SyncService._signInDesktop error: "_s).isEmpty(), qPrintable(f.log.join(u'\n')));
        QVERIFY(!f.credentials.records.contains(kCredentialsKey));
        QVERIFY(!f.preferences.store->contains(kEmailKey));
        if (failure == u"store") {
            // The consent worked: the connection is kept for this run only.
            QVERIFY(f.service->authClient());
            return;
        }
        QVERIFY(!f.service->authClient());
        QVERIFY(!f.service->accountEmail());
        if (failure == u"noclient" || failure == u"nobrowser")
            QVERIFY(browser.opened.isEmpty());

        if (failure == u"abandoned") {
            // The loopback listener is closed once the flow gives up.
            const QUrl redirect(QUrlQuery(browser.opened.first()).queryItemValue(u"redirect_uri"_s, QUrl::FullyDecoded));
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, quint16(redirect.port()));
            QVERIFY(!probe.waitForConnected(1000));
        }
    }

    void restore()
    {
        SyncFixture f;
        f.signInSilently();
        QCOMPARE(f.service->accountEmail().value_or(QString()), u"me@example.com"_s);
        QVERIFY(f.service->authClient());
        QVERIFY(f.google.requests().isEmpty()); // nothing on the network until used
        QVERIFY(f.log.isEmpty());
    }

    void restoreRejects_data()
    {
        QTest::addColumn<QString>("stored");
        const QString good = SyncFixture::storedCredentials(u"ya29.a"_s, SyncFixture::kNow, u"1//r"_s).toJson();
        const auto with = [&](const QString &from, const QString &to) { return QString(good).replace(from, to); };
        QTest::newRow("token type not Bearer") << with(u"\"Bearer\""_s, u"\"MAC\""_s);
        QTest::newRow("no refresh token") << with(u"\"1//r\""_s, u"null"_s);
        QTest::newRow("expiry unreadable") << with(u"\"2024-06-01T12:00:00.000Z\""_s, u"\"soon\""_s);
        QTest::newRow("expiry missing") << with(u"\"expiry\":\"2024-06-01T12:00:00.000Z\","_s, QString());
        QTest::newRow("scopes not an array") << with(u"[\"https://www.googleapis.com/auth/drive.appdata\"]"_s, u"\"x\""_s);
        QTest::newRow("access token a number") << with(u"\"ya29.a\""_s, u"7"_s);
        QTest::newRow("not JSON") << u"{tokenType:"_s;
    }
    void restoreRejects()
    {
        QFETCH(QString, stored);
        SyncFixture f;
        f.credentials.records.insert(kCredentialsKey, stored);
        await(f.preferences.store->setString(kEmailKey, u"me@example.com"_s));

        await(f.service->trySilentSignIn());
        QVERIFY(!f.service->accountEmail());
        QVERIFY(!f.service->authClient());
        QVERIFY(!f.credentials.records.contains(kCredentialsKey));
        QVERIFY(!f.preferences.store->contains(kEmailKey));
        QCOMPARE(f.linesStartingWith(u"SyncService._restoreDesktopClient error: "_s).size(), 1);
    }

    void credentialsWithoutEmailAreKept()
    {
        SyncFixture f;
        const QString stored = SyncFixture::storedCredentials(u"ya29.a"_s, SyncFixture::kNow, u"1//r"_s).toJson();
        f.credentials.records.insert(kCredentialsKey, stored);
        await(f.service->trySilentSignIn());
        QVERIFY(!f.service->accountEmail());
        QVERIFY(!f.service->authClient());
        QCOMPARE(f.credentials.records.value(kCredentialsKey), stored);
    }

    void emailWithoutCredentials()
    {
        SyncFixture f;
        await(f.preferences.store->setString(kEmailKey, u"me@example.com"_s));
        await(f.service->trySilentSignIn());
        QCOMPARE(f.service->accountEmail().value_or(QString()), u"me@example.com"_s);
        QVERIFY(!f.service->authClient());
        const SyncResult result = await(f.service->syncNow({}, {}, DateTime::fromInstant(SyncFixture::kNow, true)));
        QCOMPARE(result.message.value_or(QString()), u"Not signed in"_s);
    }

    void legacyPreferenceMoved()
    {
        SyncFixture f;
        const QString stored = SyncFixture::storedCredentials(u"ya29.a"_s, SyncFixture::kNow + SyncFixture::kHour, u"1//r"_s).toJson();
        await(f.preferences.store->setString(kCredentialsKey, stored));
        await(f.preferences.store->setString(kEmailKey, u"me@example.com"_s));

        await(f.service->trySilentSignIn());
        QVERIFY(f.service->authClient());
        QCOMPARE(f.credentials.records.value(kCredentialsKey), stored);
        QVERIFY(!f.preferences.store->contains(kCredentialsKey));
        await(f.preferences.store->flush());
        QVERIFY(!f.preferences.fileBytes().contains("ya29.a"));

        // Once moved, the next start reads the protected store.
        f.service = std::make_unique<SyncService>(*f.preferences.store, f.credentials, f.config(), f.clock);
        await(f.service->trySilentSignIn());
        QVERIFY(f.service->authClient());
        QCOMPARE(f.credentials.writes, 1);
    }

    void slowRestoreTimesOut()
    {
        SyncFixture f;
        f.credentials.readDelay = std::chrono::milliseconds(600);
        f.credentials.records.insert(kCredentialsKey, SyncFixture::storedCredentials(u"a"_s, SyncFixture::kNow, u"r"_s).toJson());
        await(f.preferences.store->setString(kEmailKey, u"me@example.com"_s));
        f.service->setRestoreTimeLimit(std::chrono::milliseconds(100));

        await(f.service->trySilentSignIn());
        QVERIFY(!f.service->accountEmail());
        QCOMPARE(f.log, QStringList{u"SyncService.trySilentSignIn: desktop restore timed out"_s});
        // The restore was not cancelled: it still finishes later.
        QTRY_VERIFY(f.service->authClient());
    }

    // Two overlapping restores, the first held in the store: the second one's end must
    // not end the first call's wait (it would report a time-out and sign out).
    void overlappingRestoresEachWaitForTheirOwn()
    {
        SyncFixture f;
        f.credentials.records.insert(kCredentialsKey, SyncFixture::storedCredentials(u"a"_s, SyncFixture::kNow, u"r"_s).toJson());
        await(f.preferences.store->setString(kEmailKey, u"me@example.com"_s));

        f.credentials.holdReads = true;
        auto first = f.service->trySilentSignIn();
        f.credentials.holdReads = false;
        auto second = f.service->trySilentSignIn();
        await(std::move(second));
        QVERIFY(f.service->authClient());
        QTest::qWait(50);
        QVERIFY(!first.isReady());

        f.credentials.releaseHeldReads();
        await(std::move(first));
        QCOMPARE(f.service->accountEmail(), std::optional<QString>(u"me@example.com"_s));
        QVERIFY(f.service->authClient());
        QVERIFY2(f.log.isEmpty(), qPrintable(f.log.join(u'\n')));
    }

    void unreadableStoreFailsRestore()
    {
        SyncFixture f;
        f.credentials.failReads = true;
        await(f.preferences.store->setString(kEmailKey, u"me@example.com"_s));
        await(f.service->trySilentSignIn());
        QVERIFY(!f.service->accountEmail());
        QCOMPARE(f.linesStartingWith(u"SyncService.trySilentSignIn error: "_s).size(), 1);
    }

    void signOutClearsEverything()
    {
        SyncFixture f;
        f.signInSilently();
        await(f.preferences.store->setString(kCredentialsKey, u"{}"_s)); // a legacy leftover
        QSignalSpy changed(f.service.get(), &SyncService::accountEmailChanged);

        await(f.service->signOut());
        QVERIFY(!f.service->accountEmail());
        QVERIFY(!f.service->authClient());
        QCOMPARE(changed.size(), 1);
        QVERIFY(f.credentials.records.isEmpty());
        QVERIFY(!f.preferences.store->contains(kCredentialsKey));
        QVERIFY(!f.preferences.store->contains(kEmailKey));

        await(f.service->trySilentSignIn());
        QVERIFY(!f.service->accountEmail());
        QVERIFY(f.google.requests().isEmpty()); // sign-out does not revoke at Google
    }

    void signOutWithFailingStoreStillSignsOut()
    {
        SyncFixture f;
        f.signInSilently();
        f.credentials.failWrites = true;
        await(f.service->signOut());
        QVERIFY(!f.service->accountEmail());
        QVERIFY(!f.service->authClient());
        QCOMPARE(f.linesStartingWith(u"SyncService.signOut error: "_s).size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestSignIn)
#include "tst_sign_in.moc"
