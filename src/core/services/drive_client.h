#pragma once

#include "services/authorized_client.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <optional>

// Readers of Drive's answers, apart from the requests so they can be tried on any bytes.
// Both throw GoogleRequestError when the body is not a JSON object.
namespace DriveAnswers {
// files list: the "files" ids, first place kept for a repeated id; throws for a file without one.
QStringList fileIds(const QByteArray &body);
// about: user.emailAddress; nullopt when absent or empty.
std::optional<QString> userEmail(const QByteArray &body);
} // namespace DriveAnswers

// A download stopped because its content is larger than the caller takes.
class DownloadTooLargeError : public GoogleRequestError
{
public:
    using GoogleRequestError::GoogleRequestError;
};

// The few Google Drive v3 requests the backup needs, on the authorized client.
// Every failure (network, HTTP error status, unreadable answer) throws GoogleRequestError.
class DriveClient
{
public:
    DriveClient(AuthorizedClient *client, QUrl apiRoot);

    // Called with every reply this client starts, so its owner can abort them.
    void setRequestStartedHook(AuthorizedClient::StartedHook hook) { m_requestStarted = std::move(hook); }

    // files list: q = "name = '<name>'", spaces = "appDataFolder", fields = "files(id)".
    // The ids of every file of that name, as listed (oldest first). One page only:
    // with fields = "files(id)" Google leaves out nextPageToken, and its default
    // page of 100 files is far more than the duplicates a resent create leaves.
    QCoro::Task<QStringList> listAppDataFiles(QString name);
    // Multipart upload into the app-data folder, content type "application/json".
    QCoro::Task<void> createAppDataFile(QString name, QByteArray content);
    // Multipart upload with empty metadata: only the content changes.
    QCoro::Task<void> updateFile(QString id, QByteArray content);
    // Stops reading as soon as the announced length or the bytes received pass maxBytes
    // (the reply is aborted, so no more than about maxBytes is ever held) and throws
    // DownloadTooLargeError.
    QCoro::Task<QByteArray> download(QString id, qint64 maxBytes);
    QCoro::Task<void> deleteFile(QString id);
    // The signed-in user's e-mail (about, fields=user(emailAddress)); nullopt when Drive has none.
    QCoro::Task<std::optional<QString>> userEmail();

private:
    QUrl apiUrl(const QString &path) const;
    QCoro::Task<QByteArray> call(QNetworkRequest request, QByteArray verb, QByteArray body, QString what,
                                 AuthorizedClient::StartedHook started = {});
    QCoro::Task<void> upload(QUrl url, QByteArray verb, QByteArray metadata, QByteArray content, QString what);

    QPointer<AuthorizedClient> m_client;
    QUrl m_root;
    AuthorizedClient::StartedHook m_requestStarted;
};
