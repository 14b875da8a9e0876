#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <stdexcept>
#include <utility>

class QNetworkReply;

// A Google request that failed: network trouble, an HTTP error status, or an
// answer that cannot be read. The text names the cause and never holds a token.
class GoogleRequestError : public std::runtime_error
{
public:
    explicit GoogleRequestError(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

struct DeleteLater
{
    void operator()(QObject *object) const
    {
        if (object)
            object->deleteLater();
    }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, DeleteLater>;

// application/x-www-form-urlencoded, every reserved character escaped ("+" included).
QByteArray formEncode(const QList<std::pair<QString, QString>> &fields);

// Google's own text of an error answer's body; empty when the body holds none.
QString googleErrorText(const QByteArray &body);

// Waits for the reply and returns its body; throws GoogleRequestError on a network
// failure or an HTTP status of 400 or more, with Google's own error text when given.
QCoro::Task<QByteArray> replyBody(QNetworkReply *reply, QString what);
