/*
 * Builds the Google settings from three layers: an environment variable wins over the value
 * compiled in, which for the addresses is the default already held by GoogleConfig. Addresses pass
 * a further check before they replace a default.
 */
#include "google_config.h"

#include "platform/debug_log.h"

#include <QtGlobal>

#ifndef NUVRA_GOOGLE_CLIENT_ID
// Without a build-time value the client is empty, and hasClient() is false unless the environment
// supplies both halves.
#define NUVRA_GOOGLE_CLIENT_ID ""
#endif
#ifndef NUVRA_GOOGLE_CLIENT_SECRET
#define NUVRA_GOOGLE_CLIENT_SECRET ""
#endif

namespace {

QString setting(const char *name, const QString &fallback)
{
    // A variable holding only spaces counts as unset.
    const QString value = qEnvironmentVariable(name).trimmed();
    return value.isEmpty() ? fallback : value;
}

bool isLoopbackHost(const QString &host)
{
    // QUrl::host() gives an IPv6 address without its brackets, hence the bare ::1.
    return host == QLatin1String("127.0.0.1") || host == QLatin1String("::1") || host == QLatin1String("localhost");
}

// Tokens travel to these addresses: plain http only where it cannot leave the machine.
QUrl urlSetting(const char *name, const QUrl &fallback)
{
    const QString text = setting(name, QString());
    if (text.isEmpty())
        return fallback;
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // So http to localhost is accepted, while http to another machine or an address without a host
    // falls back.
    const bool allowed = url.isValid() && !url.host().isEmpty()
        && (scheme == QLatin1String("https") || (scheme == QLatin1String("http") && isLoopbackHost(url.host())));
    if (allowed)
        return url;
    // The value itself is not logged: a mistyped one may carry credentials.
    debugLog(QStringLiteral("%1 ignored: it must be an https address, or http to 127.0.0.1, ::1 or localhost")
                 .arg(QLatin1String(name)));
    return fallback;
}

} // namespace

GoogleConfig GoogleConfig::fromEnvironment()
{
    GoogleConfig config;
    config.clientId = setting("NUVRA_GOOGLE_CLIENT_ID", QStringLiteral(NUVRA_GOOGLE_CLIENT_ID));
    config.clientSecret = setting("NUVRA_GOOGLE_CLIENT_SECRET", QStringLiteral(NUVRA_GOOGLE_CLIENT_SECRET));
    config.apiRoot = urlSetting("NUVRA_GOOGLE_API_ROOT", config.apiRoot);
    config.authorizationUrl = urlSetting("NUVRA_GOOGLE_AUTH_URL", config.authorizationUrl);
    config.tokenUrl = urlSetting("NUVRA_GOOGLE_TOKEN_URL", config.tokenUrl);
    return config;
}
