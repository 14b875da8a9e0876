/*
 * Turns a network reply into its body or into a GoogleRequestError whose kind the caller can act
 * on. replyBody drives the rest: it waits, reads status and body, and on failure takes the text
 * from googleErrorText and the kind from statusKind, or from networkKind when no HTTP error status
 * came. Both body parsers answer a body that is not JSON with an empty string, so an HTML error
 * page still ends in a GoogleRequestError. formEncode stands apart and builds form bodies.
 */
#include "google_http.h"

#include "models/json_text.h"

#include <QCborArray>
#include <QCborMap>
#include <QNetworkReply>
#include <QUrl>

#include <qcoro/qcoronetworkreply.h>

// Drive: {"error":{"code":404,"message":"…"}}; OAuth: {"error":"invalid_grant","error_description":"…"}.
QString googleErrorText(const QByteArray &body)
{
    try {
        const QCborValue value = JsonText::parse(QString::fromUtf8(body));
        const QCborValue error = value.toMap().value(QStringLiteral("error"));
        if (error.isMap()) {
            const QCborValue message = error.toMap().value(QStringLiteral("message"));
            if (message.isString())
                return message.toString();
        }
        if (error.isString()) {
            const QCborValue description = value.toMap().value(QStringLiteral("error_description"));
            return description.isString() ? QStringLiteral("%1 (%2)").arg(error.toString(), description.toString())
                                          : error.toString();
        }
    } catch (const FormatError &) {
    }
    return {};
}

QString googleErrorReason(const QByteArray &body)
{
    try {
        const QCborValue error = JsonText::parse(QString::fromUtf8(body)).toMap().value(QStringLiteral("error"));
        if (error.isString())
            return error.toString();
        // Each conversion gives an empty or undefined value when the shape differs, so a missing
        // link in error.errors[0].reason ends in an empty result, not in an exception.
        const QCborValue first = error.toMap().value(QStringLiteral("errors")).toArray().at(0);
        const QCborValue reason = first.toMap().value(QStringLiteral("reason"));
        if (reason.isString())
            return reason.toString();
    } catch (const FormatError &) {
    }
    return {};
}

namespace {

// Reason and status are weighed together because one status covers several causes: a 403 with
// storageQuotaExceeded is StorageFull, with userRateLimitExceeded Busy, with an unlisted reason
// Other.
GoogleRequestError::Kind statusKind(int status, const QString &reason)
{
    using Kind = GoogleRequestError::Kind;
    if (reason == QLatin1String("storageQuotaExceeded"))
        return Kind::StorageFull;
    if (status == 401 || reason == QLatin1String("invalid_grant") || reason == QLatin1String("insufficientPermissions")
        || reason == QLatin1String("authError"))
        return Kind::SignedOut;
    if (status == 429 || status >= 500 || reason.contains(QLatin1String("RateLimitExceeded"), Qt::CaseInsensitive)
        || reason == QLatin1String("rate_limit_exceeded"))
        return Kind::Busy;
    return Kind::Other;
}

GoogleRequestError::Kind networkKind(QNetworkReply::NetworkError error)
{
    using Kind = GoogleRequestError::Kind;
    switch (error) {
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError: // the transfer timeout aborts so
        return Kind::TimedOut;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return Kind::NoConnection;
    default:
        return Kind::Other;
    }
}

} // namespace

QByteArray formEncode(const QList<std::pair<QString, QString>> &fields)
{
    QByteArray out;
    for (const auto &[key, value] : fields) {
        // Even an empty pair adds "=", so out is empty only before the first field. Example: (a,
        // "b c"), (d, "+") gives a=b%20c&d=%2B.
        if (!out.isEmpty())
            out += '&';
        out += QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
    }
    return out;
}

// The caller keeps ownership of the reply and must keep it alive until the task ends; the text is
// taken by value because a reference could dangle across the wait.
QCoro::Task<QByteArray> replyBody(QNetworkReply *reply, QString what)
{
    if (!reply->isFinished()) {
        auto finished = qCoro(reply).waitForFinished();
        co_await finished;
    }
    // Without an HTTP answer the attribute is missing and status is 0, which leads to networkKind
    // below.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply->isOpen() ? reply->readAll() : QByteArray();
    if (reply->error() == QNetworkReply::NoError && status < 400)
        co_return body;

    QString detail = status >= 400 ? googleErrorText(body) : QString();
    if (detail.isEmpty())
        detail = reply->errorString();
    // Qt reports a 4xx or 5xx as a network error too, so the status has to be tested first.
    if (status >= 400)
        throw GoogleRequestError(QStringLiteral("%1 failed: HTTP %2: %3").arg(what).arg(status).arg(detail),
                                 statusKind(status, googleErrorReason(body)));
    throw GoogleRequestError(QStringLiteral("%1 failed: %2").arg(what, detail), networkKind(reply->error()));
}
