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
    // What the user can be told; the text holds the detail for the log.
    enum class Kind {
        Other,
        NoConnection, // refused, unreachable, dropped mid-answer
        TimedOut,
        SignedOut,   // no sign-in, or Google no longer accepts it (401, invalid_grant, revoked)
        StorageFull, // the account's Google storage is full
        Busy,        // rate limits and server errors: worth trying later
    };
    explicit GoogleRequestError(const QString &message, Kind kind = Kind::Other)
        : std::runtime_error(message.toStdString()), m_kind(kind)
    {
    }
    QString message() const { return QString::fromStdString(what()); }
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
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
// The machine-readable cause: Drive's errors[0].reason or OAuth's "error"; empty when none.
QString googleErrorReason(const QByteArray &body);

// Waits for the reply and returns its body; throws GoogleRequestError on a network
// failure or an HTTP status of 400 or more, with Google's own error text when given.
QCoro::Task<QByteArray> replyBody(QNetworkReply *reply, QString what);
