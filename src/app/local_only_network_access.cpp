/*
 * Gives the QML engine network managers that hand requests for resources, data URLs and files to
 * Qt and answer the rest with a reply that has already failed. Each manager asks isLocal() about a
 * request and reports a refused address to the callback before it returns the reply.
 */
#include "local_only_network_access.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

namespace {

// Finishes at once with an error, having sent nothing anywhere.
class RefusedReply : public QNetworkReply
{
public:
    RefusedReply(QNetworkAccessManager::Operation operation, const QNetworkRequest &request, QObject *parent)
        : QNetworkReply(parent)
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(operation);
        open(QIODevice::ReadOnly);
        const QString message = QStringLiteral("Nothing is loaded from the network here: %1").arg(request.url().toDisplayString());
        setError(QNetworkReply::ContentAccessDenied, message);
        // The reply counts as finished from the start, while its signals wait for the event loop.
        // The timer is bound to the reply, so deleting it first cancels them.
        setFinished(true);
        // Callers connect after get() returns.
        QTimer::singleShot(0, this, [this] {
            emit errorOccurred(QNetworkReply::ContentAccessDenied);
            emit finished();
        });
    }

    void abort() override {}
    qint64 bytesAvailable() const override { return 0; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
};

class LocalOnlyManager : public QNetworkAccessManager
{
public:
    LocalOnlyManager(const std::function<void(const QUrl &)> &refused, QObject *parent)
        : QNetworkAccessManager(parent), m_refused(refused)
    {
    }

protected:
    QNetworkReply *createRequest(Operation operation, const QNetworkRequest &request, QIODevice *outgoingData) override
    {
        if (LocalOnlyNetworkAccess::isLocal(request.url()))
            return QNetworkAccessManager::createRequest(operation, request, outgoingData);
        // The callback may be empty, and calling an empty std::function throws.
        if (m_refused)
            m_refused(request.url());
        return new RefusedReply(operation, request, this);
    }

private:
    std::function<void(const QUrl &)> m_refused;
};

} // namespace

LocalOnlyNetworkAccess::LocalOnlyNetworkAccess(std::function<void(const QUrl &)> refused)
    : m_refused(std::move(refused))
{
}

QNetworkAccessManager *LocalOnlyNetworkAccess::create(QObject *parent)
{
    // The manager keeps its own copy of the callback and does not refer back to this factory.
    return new LocalOnlyManager(m_refused, parent);
}

bool LocalOnlyNetworkAccess::isLocal(const QUrl &url)
{
    // A relative address has no scheme and is refused.
    const QString scheme = url.scheme().toLower();
    return url.isLocalFile() || scheme == QLatin1String("qrc") || scheme == QLatin1String("data");
}
