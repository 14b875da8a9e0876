#include "google_config.h"

#include <QtGlobal>

#ifndef NUVRA_GOOGLE_CLIENT_ID
#define NUVRA_GOOGLE_CLIENT_ID ""
#endif
#ifndef NUVRA_GOOGLE_CLIENT_SECRET
#define NUVRA_GOOGLE_CLIENT_SECRET ""
#endif

namespace {

QString setting(const char *name, const QString &fallback)
{
    const QString value = qEnvironmentVariable(name).trimmed();
    return value.isEmpty() ? fallback : value;
}

QUrl urlSetting(const char *name, const QUrl &fallback)
{
    const QUrl url(setting(name, QString()), QUrl::StrictMode);
    return url.isValid() && !url.isRelative() ? url : fallback;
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
