/*
 * Sends HTTP requests signed with a bearer token, first fetching a new token when the held one is
 * about to run out. A call to send checks the expiry, awaits renew if needed, then signs the
 * request and awaits its reply. Both paths go through start, which records the reply so that close
 * can abort it. The network manager pointer doubles as the open flag: once close has cleared it,
 * send throws a signed-out error.
 */
#include "authorized_client.h"

#include "models/json_text.h"

#include <QCborMap>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>

#include <qcoro/qcoronetworkreply.h>

namespace {

// Renew a little early so a token never expires between the check and Google's.
constexpr qint64 kRenewMarginMicros = 60LL * 1000 * 1000;
constexpr int kTransferTimeoutMs = 120 * 1000;

} // namespace

AuthorizedClient::AuthorizedClient(const GoogleConfig &config, OAuthCredentials credentials, Clock clock,
                                   Renewal renewal, QObject *parent)
    : QObject(parent), m_config(config), m_credentials(std::move(credentials)), m_clock(std::move(clock))
{
    // The check ignores case, so "bearer" passes. Another type is refused because send writes the
    // Bearer scheme into the header.
    if (m_credentials.tokenType.compare(u"Bearer", Qt::CaseInsensitive) != 0)
        throw GoogleRequestError(QStringLiteral("unsupported token type \"%1\"").arg(m_credentials.tokenType));
    if (renewal == Renewal::Required && (!m_credentials.refreshToken || m_credentials.refreshToken->isEmpty()))
        throw GoogleRequestError(QStringLiteral("the credentials have no refresh token"), GoogleRequestError::Kind::SignedOut);
    m_network = new QNetworkAccessManager(this);
}

AuthorizedClient::~AuthorizedClient() = default;

bool AuthorizedClient::tokenExpired() const
{
    // With an expiry of 12:00:00 and the 60-second margin, the token counts as expired from
    // 11:59:00 on.
    return m_credentials.accessToken.isEmpty()
        || m_credentials.expiry.instantMicros() <= m_clock.nowMicros() + kRenewMarginMicros;
}

QCoro::Task<ReplyPtr> AuthorizedClient::send(QNetworkRequest request, QByteArray verb, QByteArray body,
                                              StartedHook started)
{
    QPointer<AuthorizedClient> self(this);
    if (!m_network)
        throw GoogleRequestError(QStringLiteral("signed out"), GoogleRequestError::Kind::SignedOut);
    if (tokenExpired()) {
        auto renewal = renew(started);
        co_await renewal;
        // The client may have been destroyed or closed during the wait, so self is tested before
        // any member is touched.
        if (!self || !m_network)
            throw GoogleRequestError(QStringLiteral("signed out"), GoogleRequestError::Kind::SignedOut);
    }
    // Set only after a possible renewal, so the header carries the new token.
    request.setRawHeader("Authorization", "Bearer " + m_credentials.accessToken.toUtf8());
    // The token must never follow a redirect to another host.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setTransferTimeout(kTransferTimeoutMs);
    ReplyPtr reply = start(request, verb, body);
    if (started)
        started(reply.get());
    if (!reply->isFinished()) {
        auto finished = qCoro(reply.get()).waitForFinished();
        co_await finished;
    }
    // No member is used after the wait, so the reply can still be returned if the client is gone
    // by then.
    co_return reply;
}

QCoro::Task<void> AuthorizedClient::renew(StartedHook started)
{
    if (!m_credentials.refreshToken)
        throw GoogleRequestError(QStringLiteral("the access token has expired and there is no refresh token"), GoogleRequestError::Kind::SignedOut);
    QNetworkRequest request(m_config.tokenUrl);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setTransferTimeout(kTransferTimeoutMs);
    const QByteArray form = formEncode({
        {QStringLiteral("client_id"), m_config.clientId},
        {QStringLiteral("client_secret"), m_config.clientSecret},
        {QStringLiteral("refresh_token"), m_credentials.refreshToken.value_or(QString())},
        {QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
    });
    // Read before sending, so time spent on the network makes the computed expiry early rather
    // than late.
    const qint64 requestedAt = m_clock.nowMicros();
    QPointer<AuthorizedClient> self(this);
    ReplyPtr reply = start(request, "POST", form);
    if (started)
        started(reply.get());
    auto read = replyBody(reply.get(), QStringLiteral("token renewal"));
    const QByteArray body = co_await read;
    if (!self)
        throw GoogleRequestError(QStringLiteral("signed out"), GoogleRequestError::Kind::SignedOut);

    QCborMap answer;
    try {
        // JSON that is not an object becomes an empty map and fails at the access token check
        // below.
        answer = JsonText::parse(QString::fromUtf8(body)).toMap();
    } catch (const FormatError &) {
        throw GoogleRequestError(QStringLiteral("token renewal failed: the answer is not JSON"));
    }
    const QCborValue token = answer.value(QStringLiteral("access_token"));
    const QCborValue expiresIn = answer.value(QStringLiteral("expires_in"));
    // Checked before any credential is changed, so a bad answer leaves the old ones intact.
    if (!token.isString() || token.toString().isEmpty())
        throw GoogleRequestError(QStringLiteral("token renewal failed: no access token in the answer"));
    m_credentials.accessToken = token.toString();
    // A fractional lifetime is truncated, and a missing or non-numeric one counts as 3600 seconds.
    const qint64 seconds = expiresIn.isInteger() ? expiresIn.toInteger() : qint64(expiresIn.toDouble(3600));
    m_credentials.expiry = DateTime::fromInstant(requestedAt + seconds * 1000 * 1000, true);
    const QCborValue type = answer.value(QStringLiteral("token_type"));
    if (type.isString())
        m_credentials.tokenType = type.toString();
}

ReplyPtr AuthorizedClient::start(const QNetworkRequest &request, const QByteArray &verb, const QByteArray &body)
{
    // Needs an open client: the manager is dereferenced without a check here.
    ReplyPtr reply(m_network->sendCustomRequest(request, verb, body));
    // The caller owns the reply, even after close() has released the manager.
    reply->setParent(nullptr);
    // Drops entries whose replies have been deleted, so the list doesn't grow with each request.
    m_inFlight.removeAll(nullptr);
    m_inFlight.append(reply.get());
    return reply;
}

void AuthorizedClient::close()
{
    if (!m_network)
        return;
    // The list is moved out first because abort emits finished at once, and code resumed by that
    // could change the member during the loop.
    const auto inFlight = std::exchange(m_inFlight, {});
    for (const QPointer<QNetworkReply> &reply : inFlight)
        if (reply && !reply->isFinished())
            reply->abort();
    m_network->deleteLater();
    m_network = nullptr;
}
