/*
 * Runs one browser sign-in and ends in either OAuth credentials or a thrown GoogleRequestError.
 * The coroutine sets up the flow, a loopback listener and a time limit, then waits while signals
 * report what happens. The handlers that can end the sign-in report to one Outcome, which keeps
 * the first result and wakes the coroutine. The state and the PKCE pair are made fresh for each
 * run and tie the browser's answer and the code exchange to it. The handlers must be connected
 * before grant(), because a failure can be reported while grant() is still running.
 */
#include "consent_flow.h"

#include "models/json_text.h"
#include "platform/debug_log.h"
#include "services/google_http.h"
#include "services/loopback_reply_handler.h"

#include <QCborMap>
#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QOAuth2AuthorizationCodeFlow>
#include <QRandomGenerator>
#include <QTimer>

#include <qcoro/qcorosignal.h>

#include <optional>
#include <variant>

namespace {

// The byte count must be a multiple of 4, since the buffer starts uninitialized and is filled in
// whole 32-bit words: 24 bytes are 6 words and give 32 characters.
QString randomUrlSafe(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(raw.data()), bytes / 4);
    return QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// The hash is taken over the verifier's text, not the random bytes behind it; its 32 bytes become
// 43 characters once the padding is left off.
QString s256(const QString &verifier)
{
    return QString::fromLatin1(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Where the flow ends: credentials, or the reason it failed. The first outcome wins.
class Outcome : public QObject
{
    Q_OBJECT
public:
    void succeed(OAuthCredentials credentials) { finish(std::move(credentials)); }
    void fail(const QString &reason) { finish(reason); }
    bool isDone() const { return m_result.has_value(); }
    // Call once, and only when isDone() is true: the result is dereferenced unchecked and the
    // credentials are moved out. A stored reason becomes an exception here, so failures seen in
    // signal handlers reach the awaiting caller.
    OAuthCredentials take()
    {
        if (auto *reason = std::get_if<QString>(&*m_result))
            throw GoogleRequestError(*reason);
        return std::get<OAuthCredentials>(std::move(*m_result));
    }
Q_SIGNALS:
    void done();

private:
    void finish(std::variant<OAuthCredentials, QString> result)
    {
        // One failed exchange can be reported by several handlers; a later report must neither
        // replace the result nor emit done() again.
        if (m_result)
            return;
        m_result = std::move(result);
        Q_EMIT done();
    }
    std::optional<std::variant<OAuthCredentials, QString>> m_result;
};

QString text(const QVariant &value)
{
    return value.toString();
}

// requestedAt is in microseconds and precedes the token answer, so the computed expiry falls
// slightly early rather than late. Refresh and ID tokens stay unset when the answer has none.
OAuthCredentials credentialsFrom(const QVariantMap &tokens, const GoogleConfig &config, qint64 requestedAt)
{
    OAuthCredentials credentials;
    credentials.accessToken = text(tokens.value(QStringLiteral("access_token")));
    if (credentials.accessToken.isEmpty())
        throw GoogleRequestError(QStringLiteral("the token answer has no access token"));
    credentials.tokenType = text(tokens.value(QStringLiteral("token_type")));
    bool ok = false;
    const qint64 seconds = tokens.value(QStringLiteral("expires_in")).toLongLong(&ok);
    // Seconds become microseconds: 3600 adds 3,600,000,000. A missing or unreadable lifetime
    // counts as 0, which puts the expiry at requestedAt itself.
    credentials.expiry = DateTime::fromInstant(requestedAt + (ok ? seconds : 0) * 1000 * 1000, true);
    const QString refresh = text(tokens.value(QStringLiteral("refresh_token")));
    if (!refresh.isEmpty())
        credentials.refreshToken = refresh;
    const QString granted = text(tokens.value(QStringLiteral("scope")));
    // OAuth lets the server leave the scope out when it granted just what was asked, so the
    // requested scope stands in for an empty one.
    credentials.scopes = granted.isEmpty() ? QStringList{config.scope} : granted.split(u' ', Qt::SkipEmptyParts);
    const QString idToken = text(tokens.value(QStringLiteral("id_token")));
    if (!idToken.isEmpty())
        credentials.idToken = idToken;
    return credentials;
}

QString tokenErrorText(QNetworkReply *reply)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QString detail;
    try {
        // Peeked rather than read, so the body stays in the reply for the flow's own handling of
        // it.
        const QCborMap answer = JsonText::parse(QString::fromUtf8(reply->peek(reply->bytesAvailable()))).toMap();
        detail = answer.value(QStringLiteral("error")).toString();
        const QString description = answer.value(QStringLiteral("error_description")).toString();
        if (!description.isEmpty())
            detail += QStringLiteral(" (%1)").arg(description);
    } catch (const FormatError &) {
    }
    if (detail.isEmpty())
        detail = reply->errorString();
    // The status is 0 when no HTTP answer arrived, and is then left out. Otherwise the text reads
    // like "code exchange failed: HTTP 400: invalid_grant (Bad Request)".
    return status ? QStringLiteral("code exchange failed: HTTP %1: %2").arg(status).arg(detail)
                  : QStringLiteral("code exchange failed: %1").arg(detail);
}

} // namespace

QCoro::Task<OAuthCredentials> runConsentFlow(GoogleConfig config, Clock clock,
                                             std::function<bool(const QUrl &)> openBrowser,
                                             std::chrono::milliseconds timeLimit)
{
    // The handlers below capture locals by reference; these live in the coroutine's frame and so
    // outlast the wait. The manager is declared before the flow that uses it, so it is destroyed
    // after it.
    QNetworkAccessManager network;
    QOAuth2AuthorizationCodeFlow flow(&network);
    flow.setAuthorizationUrl(config.authorizationUrl);
    flow.setAccessTokenUrl(config.tokenUrl);
    flow.setClientIdentifier(config.clientId);
    flow.setClientIdentifierSharedKey(config.clientSecret);
    flow.setScope(config.scope);

    // URL-safe, so no "+" or "/" can be altered on the way through the browser.
    const QString state = randomUrlSafe(24);
    // 48 bytes give 64 characters, within the 43 to 128 that PKCE allows. The browser carries only
    // the hash; the verifier itself goes out with the code exchange.
    const QString verifier = randomUrlSafe(48);
    const QString challenge = s256(verifier);
    flow.setState(state);

    // Our own listener, not Qt's: that one gives up the sign-in at the first request of
    // any local process. This one answers strays with an error page and keeps waiting.
    auto *listener = new LoopbackReplyHandler(
        state, QStringLiteral("Nuvra Notes: you can close this tab and go back to the app."), &flow);
    if (!listener->isListening())
        throw GoogleRequestError(QStringLiteral("could not open a loopback port for the browser's answer"));
    QObject::connect(listener, &LoopbackReplyHandler::requestRefused, listener, [](const QString &reason) {
        debugLog(QStringLiteral("Sign-in: refused %1 at the loopback listener; still waiting").arg(reason));
    });
    flow.setReplyHandler(listener);
    // The exchange must repeat the authorization's redirect_uri exactly. QtNetworkAuth 6.4
    // rebuilds it from the listener, which is closed by then (port 0), so keep the first one.
    auto redirectUri = std::make_shared<QVariant>();
    // The saved address sits behind a shared pointer so that copies of this function see the same
    // value. The map can hold a key twice, hence replace() instead of insert().
    flow.setModifyParametersFunction([challenge, verifier, redirectUri](QAbstractOAuth::Stage stage,
                                                                         QMultiMap<QString, QVariant> *parameters) {
        const QString redirectKey = QStringLiteral("redirect_uri");
        if (stage == QAbstractOAuth::Stage::RequestingAuthorization) {
            parameters->replace(QStringLiteral("code_challenge"), challenge);
            parameters->replace(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
            *redirectUri = parameters->value(redirectKey);
        } else if (stage == QAbstractOAuth::Stage::RequestingAccessToken) {
            parameters->replace(QStringLiteral("code_verifier"), verifier);
            if (redirectUri->isValid())
                parameters->replace(redirectKey, *redirectUri);
        }
    });

    Outcome outcome;
    qint64 exchangeStartedAt = clock.nowMicros();

    // Decides failures only. When no test below matches, the flow goes on to exchange the code,
    // and the outcome comes from the token handlers.
    QObject::connect(listener, &QAbstractOAuthReplyHandler::callbackReceived, &outcome,
                     [&](const QVariantMap &answer) {
                         // Only the first request with this sign-in's state reaches here.
                         listener->close();
                         // Taken again here so that the minutes spent on the consent page do not
                         // count against the token's lifetime.
                         exchangeStartedAt = clock.nowMicros();
                         if (answer.contains(QStringLiteral("error")))
                             outcome.fail(QStringLiteral("consent was not given: %1").arg(text(answer.value(QStringLiteral("error")))));
                         else if (text(answer.value(QStringLiteral("state"))) != state)
                             outcome.fail(QStringLiteral("the browser's answer does not carry this sign-in's state"));
                         else if (text(answer.value(QStringLiteral("code"))).isEmpty())
                             outcome.fail(QStringLiteral("the browser's answer has no authorization code"));
                     });
    QObject::connect(listener, &QAbstractOAuthReplyHandler::tokensReceived, &outcome,
                     [&](const QVariantMap &tokens) {
                         if (tokens.contains(QStringLiteral("error"))) {
                             outcome.fail(QStringLiteral("code exchange failed: %1").arg(text(tokens.value(QStringLiteral("error")))));
                             return;
                         }
                         // An exception must not leave a slot through Qt's signal code, so a token
                         // answer without an access token is turned into a failed outcome.
                         try {
                             outcome.succeed(credentialsFrom(tokens, config, exchangeStartedAt));
                         } catch (const GoogleRequestError &error) {
                             outcome.fail(error.message());
                         }
                     });
    // QtNetworkAuth 6.4 only logs a failed exchange; watch the token reply ourselves.
    QObject::connect(&network, &QNetworkAccessManager::finished, &outcome, [&](QNetworkReply *reply) {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->url().adjusted(QUrl::RemoveQuery) == config.tokenUrl.adjusted(QUrl::RemoveQuery)
            && (reply->error() != QNetworkReply::NoError || status >= 400))
            outcome.fail(tokenErrorText(reply));
    });
    QObject::connect(&flow, &QAbstractOAuth2::error, &outcome,
                     [&](const QString &error, const QString &description, const QUrl &) {
                         // Trimming drops the space left at the end when the description is empty.
                         outcome.fail(QStringLiteral("sign-in failed: %1 %2").arg(error, description).trimmed());
                     });
    QObject::connect(&flow, &QAbstractOAuth::authorizeWithBrowser, &outcome, [&](const QUrl &url) {
        if (!openBrowser(url))
            outcome.fail(QStringLiteral("no browser could be opened for the consent page"));
    });

    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &outcome, [&] {
        outcome.fail(QStringLiteral("no answer from the browser in time"));
    });
    // The limit spans the browser's answer and the exchange together; tokens that come after it
    // find the outcome already set.
    limit.start(timeLimit);

    flow.grant();
    // If no browser could be opened, done() may already have been emitted inside grant(). Waiting
    // for it then would never end.
    if (!outcome.isDone()) {
        auto finished = qCoro(&outcome, &Outcome::done);
        co_await finished;
    }
    // Needed for the ends that no browser answer led to, such as the time limit, where the
    // listener is still open.
    listener->close();
    co_return outcome.take();
}

#include "consent_flow.moc"
