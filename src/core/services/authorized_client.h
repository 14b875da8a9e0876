#pragma once

#include "models/date_time.h"
#include "services/google_config.h"
#include "services/google_http.h"
#include "services/oauth_credentials.h"

#include <QNetworkRequest>
#include <QList>
#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

// An HTTP client that signs every request with the access token and renews the
// token from the refresh token when it has expired. Renewed tokens stay in memory:
// the stored credentials keep those of the last interactive sign-in.
class AuthorizedClient : public QObject
{
    Q_OBJECT

public:
    // Stored credentials must be renewable; a fresh sign-in may live on its access token.
    enum class Renewal { Required, Optional };

    // No network traffic here. Throws GoogleRequestError for a token type other than
    // "Bearer", or for no refresh token when renewal is required.
    AuthorizedClient(const GoogleConfig &config, OAuthCredentials credentials, Clock clock, Renewal renewal,
                     QObject *parent = nullptr);
    ~AuthorizedClient() override;

    const OAuthCredentials &credentials() const { return m_credentials; }

    // Called with each reply as soon as it is started (the token renewal's too),
    // so a caller can abort it.
    using StartedHook = std::function<void(QNetworkReply *)>;

    // Sends the request with a valid access token and returns the finished reply
    // (any status: the caller reads it). Throws GoogleRequestError when the token
    // cannot be renewed or the client was closed.
    QCoro::Task<ReplyPtr> send(QNetworkRequest request, QByteArray verb, QByteArray body = {},
                               StartedHook started = {});

    // Aborts requests in flight and releases the HTTP client.
    void close();
    bool isClosed() const { return m_network == nullptr; }

private:
    QCoro::Task<void> renew(StartedHook started);
    // Starts a request whose reply outlives this client if it must.
    ReplyPtr start(const QNetworkRequest &request, const QByteArray &verb, const QByteArray &body);
    bool tokenExpired() const;

    GoogleConfig m_config;
    OAuthCredentials m_credentials;
    Clock m_clock;
    QNetworkAccessManager *m_network = nullptr;
    QList<QPointer<QNetworkReply>> m_inFlight;
};
