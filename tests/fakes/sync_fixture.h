/*
 * Wires a real sync service to test doubles, so that a test drives the service and reads the
 * outcome from the fake server, the stored records or the log. The constructor builds the service
 * for this fixture's own fake; shareGoogleWith() rebuilds it for another fixture's, which must
 * then stay alive while this one uses it. Sharing comes before signInSilently(), which registers
 * its tokens with whichever fake is current.
 */
#pragma once

#include "core/test_support.h"
#include "fakes/fake_google.h"
#include "fakes/memory_credential_store.h"
#include "platform/debug_log.h"
#include "services/oauth_credentials.h"
#include "services/sync_service.h"

#include <QStringList>

#include <memory>

// A sync service wired to a fake Google on loopback, a temporary preferences file,
// an in-memory credential store, a fixed clock and a captured debug log.
struct SyncFixture
{
    static constexpr qint64 kNow = 1717243200LL * 1000000LL; // 2024-06-01T12:00:00Z
    static constexpr qint64 kHour = 3600LL * 1000000LL;

    FakeGoogle google;
    TempStore preferences;
    MemoryCredentialStore credentials;
    Clock clock = Clock::fixed(kNow);
    QStringList log;
    std::unique_ptr<SyncService> service;

    SyncFixture()
    {
        google.setClient(QStringLiteral("client-123.apps"), QStringLiteral("secret-456"));
        // Set before the service exists, so lines logged during its construction are captured too.
        setDebugLogSink([this](const QString &line) { log << line; });
        service = std::make_unique<SyncService>(*preferences.store, credentials, config(), clock);
    }
    // The sink holds a pointer to this fixture, so it goes before the members are destroyed.
    ~SyncFixture() { setDebugLogSink({}); }

    // The Google every request goes to: this fixture's own, or another's (two devices
    // on one account).
    FakeGoogle *drive = &google;
    void shareGoogleWith(SyncFixture &other)
    {
        drive = &other.google;
        // The endpoints are handed over at construction, hence a new service; preferences and
        // credentials remain this fixture's own.
        service = std::make_unique<SyncService>(*preferences.store, credentials, config(), clock);
    }

    GoogleConfig config() const
    {
        GoogleConfig c;
        c.apiRoot = drive->rootUrl();
        c.authorizationUrl = drive->authUrl();
        c.tokenUrl = drive->tokenUrl();
        c.clientId = QStringLiteral("client-123.apps");
        c.clientSecret = QStringLiteral("secret-456");
        return c;
    }

    static OAuthCredentials storedCredentials(const QString &accessToken, qint64 expiry, const QString &refreshToken)
    {
        OAuthCredentials c;
        c.tokenType = QStringLiteral("Bearer");
        c.accessToken = accessToken;
        c.expiry = DateTime::fromInstant(expiry, true);
        c.refreshToken = refreshToken;
        c.scopes = QStringList{QStringLiteral("https://www.googleapis.com/auth/drive.appdata")};
        return c;
    }

    // Signed in as a previous start left it: credentials stored, then restored.
    void signInSilently(qint64 expiry = kNow + kHour)
    {
        drive->addAccessToken(QStringLiteral("ya29.stored"));
        drive->addRefreshToken(QStringLiteral("1//stored-refresh"));
        // Put straight into the map: it does not count in `writes`, and failWrites cannot stop it.
        credentials.records.insert(QString::fromLatin1(SyncService::kCredentialsKey),
                                   storedCredentials(QStringLiteral("ya29.stored"), expiry,
                                                     QStringLiteral("1//stored-refresh")).toJson());
        await(preferences.store->setString(QString::fromLatin1(SyncService::kEmailKey), QStringLiteral("me@example.com")));
        await(service->trySilentSignIn());
        // Leaves a test only the requests it causes itself; on a shared fake this drops the other
        // device's as well.
        drive->clearRequests();
    }

    QStringList linesStartingWith(const QString &prefix) const
    {
        QStringList out;
        for (const QString &line : log)
            if (line.startsWith(prefix))
                out << line;
        return out;
    }
};
