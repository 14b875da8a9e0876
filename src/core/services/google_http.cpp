/*
 * Holds the HTTP helpers shared by the Google requests: encoding of form fields and query strings,
 * and the reading of replies. replyBody() waits for a reply and returns its bytes, or builds an
 * error text, taken from the body by googleErrorText() where possible.
 */
#include "google_http.h"

#include "models/json_text.h"

#include <QCborMap>
#include <QNetworkReply>
#include <QUrl>

#include <qcoro/qcoronetworkreply.h>

// Drive: {"error":{"code":404,"message":"…"}}; OAuth: {"error":"invalid_grant","error_description":"…"}.
QString googleErrorText(const QByteArray &body)
{
    try {
        const QCborValue value = JsonText::parse(QString::fromUtf8(body));
        // toMap() on anything but an object gives an empty map, so such a body ends in the empty
        // result below.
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

// Keeps the order of the fields; a space becomes %20. The pairs (q, a b+c) and (x, 1) give
// q=a%20b%2Bc&x=1.
QByteArray formEncode(const QList<std::pair<QString, QString>> &fields)
{
    QByteArray out;
    for (const auto &[key, value] : fields) {
        if (!out.isEmpty())
            out += '&';
        out += QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
    }
    return out;
}

QCoro::Task<QByteArray> replyBody(QNetworkReply *reply, QString what)
{
    if (!reply->isFinished()) {
        auto finished = qCoro(reply).waitForFinished();
        co_await finished;
    }
    // Stays 0 when no HTTP answer arrived, which selects the message without a status below.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply->isOpen() ? reply->readAll() : QByteArray();
    if (reply->error() == QNetworkReply::NoError && status < 400)
        co_return body;

    QString detail = status >= 400 ? googleErrorText(body) : QString();
    if (detail.isEmpty())
        detail = reply->errorString();
    // The detail is inserted last, so a "%1" within the server's text is not taken for a
    // placeholder.
    if (status >= 400)
        throw GoogleRequestError(QStringLiteral("%1 failed: HTTP %2: %3").arg(what).arg(status).arg(detail));
    throw GoogleRequestError(QStringLiteral("%1 failed: %2").arg(what, detail));
}
