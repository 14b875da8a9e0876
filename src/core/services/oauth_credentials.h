#pragma once

#include "models/date_time.h"

#include <QString>
#include <QStringList>

#include <optional>

// What a sign-in obtains from Google. Secret: kept only in the protected
// credential store, never in the preferences file or a log line.
struct OAuthCredentials
{
    QString tokenType;
    QString accessToken;
    DateTime expiry; // UTC
    std::optional<QString> refreshToken;
    QStringList scopes;
    std::optional<QString> idToken;

    // {"tokenType","accessToken","expiry","refreshToken","scopes","idToken"} in that order.
    QString toJson() const;
    // Throws FormatError when the text is not an object or a member is missing or mistyped.
    static OAuthCredentials fromJson(QStringView text);
};

// The "email" claim of an OpenID id token, without checking its signature or expiry;
// nullopt when there is none or the token cannot be read.
std::optional<QString> extractEmailFromIdToken(const std::optional<QString> &idToken);
