#pragma once

#include <QString>
#include <QUrl>

// Where the Google services live and which desktop OAuth client the app is.
// Defaults are Google's real addresses; tests point them at loopback servers.
struct GoogleConfig
{
    QUrl apiRoot = QUrl(QStringLiteral("https://www.googleapis.com/"));
    QUrl authorizationUrl = QUrl(QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth"));
    QUrl tokenUrl = QUrl(QStringLiteral("https://oauth2.googleapis.com/token"));
    // The scope is an identifier, so it stays Google's even when apiRoot is moved.
    QString scope = QStringLiteral("https://www.googleapis.com/auth/drive.appdata");
    QString clientId;
    QString clientSecret;

    bool hasClient() const { return !clientId.isEmpty() && !clientSecret.isEmpty(); }

    // The client baked in at build time (CMake cache variables NUVRA_GOOGLE_CLIENT_ID and
    // NUVRA_GOOGLE_CLIENT_SECRET), each overridden by the environment variable of the
    // same name; NUVRA_GOOGLE_API_ROOT, NUVRA_GOOGLE_AUTH_URL and NUVRA_GOOGLE_TOKEN_URL
    // move the endpoints: https, or http to a loopback address; anything else is
    // logged and ignored.
    static GoogleConfig fromEnvironment();
};
