#pragma once

#include "models/date_time.h"
#include "services/google_config.h"
#include "services/oauth_credentials.h"

#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>

// The OAuth authorization-code flow for installed apps: a loopback listener on
// 127.0.0.1 (free port), PKCE S256 and a state check, the consent page shown by
// openBrowser (false: no browser could be started), then the code exchanged for tokens. Throws GoogleRequestError when
// consent is refused, the answer is forged or late, or the exchange fails.
QCoro::Task<OAuthCredentials> runConsentFlow(GoogleConfig config, Clock clock,
                                             std::function<bool(const QUrl &)> openBrowser,
                                             std::chrono::milliseconds timeLimit);
