#pragma once

// Loopback stand-in for Google's OAuth and Drive v3 endpoints, for integration
// tests. One HTTP server on 127.0.0.1 (free port) serves:
//   o/oauth2/v2/auth, token, revoke,
//   drive/v3/files[/{id}], drive/v3/about, upload/drive/v3/files[/{id}].
// It runs on the creating thread's event loop; all accessors are synchronous.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

#include <memory>
#include <optional>

class FakeGoogle : public QObject
{
    Q_OBJECT

public:
    explicit FakeGoogle(QObject *parent = nullptr);
    ~FakeGoogle() override;

    bool isListening() const;
    QUrl rootUrl() const;   // "http://127.0.0.1:PORT/"
    QUrl authUrl() const;   // rootUrl + "o/oauth2/v2/auth"
    QUrl tokenUrl() const;  // rootUrl + "token"
    QUrl revokeUrl() const; // rootUrl + "revoke"

    // Drive state
    struct File
    {
        QString id;
        QString name;
        QStringList parents;
        QString mimeType;
        QByteArray content;
    };
    // mimeType "application/json"; no parents means ["root"].
    QString addFile(const QString &name, const QByteArray &content,
                    const QStringList &parents = {QStringLiteral("appDataFolder")});
    QList<File> files() const; // in creation order
    std::optional<File> file(const QString &id) const;

    // Every request received, in order. path is the URL path ("/drive/v3/files");
    // query values are decoded the way Google decodes them ('+' is a space).
    struct Request
    {
        QByteArray method;
        QString path;
        QUrlQuery query;
        QHash<QByteArray, QByteArray> headers; // lower-cased names
        QByteArray body;
    };
    QList<Request> requests() const;
    void clearRequests();

    // Drive requests need "Authorization: Bearer <token>" with a live token,
    // issued by the token endpoint or added here.
    void addAccessToken(const QString &token);
    void expireAccessTokens(); // every access token issued so far becomes invalid
    // Refresh tokens added here carry the scope defaultScope().
    void addRefreshToken(const QString &token);
    // Also invalidates the access tokens issued from it, as Google does.
    void revokeRefreshToken(const QString &token);

    // GET drive/v3/about?fields=user(emailAddress); empty email -> {"user":{}}
    void setAboutEmail(const QString &email);

    // A queued fault answers the next request of that operation instead of the
    // normal handling; queue several to fail several requests in a row.
    // Download covers GET drive/v3/files/{id} with or without alt=media.
    enum class Operation { List, Create, Update, Download, Delete, About, Token, Authorize };
    struct Fault
    {
        int status = 0; // an error status, answered with Google's body for it
        // or, with status 0, the connection breaks mid-body (the client gets a
        // complete head, then RemoteHostClosedError, never a silent resend):
        bool resetConnection = false; // RST; the request is not processed
        // The request IS processed (a create creates, a delete deletes), then
        // the answer is cut: Content-Length exceeds the bytes sent, then FIN.
        // A bodyless answer (204) is replaced by a cut 200 head.
        bool truncateBody = false;
        // Replaces the default reason of a status fault, e.g. "forbidden" or
        // "userRateLimitExceeded" for 403 (default "rateLimitExceeded"), or
        // the "error" of a Token fault.
        QString reason;
        // With status 0, the request is processed and the answer's head goes out
        // with the full Content-Length, then the body one byte every this many
        // milliseconds: the transfer never stalls long enough for a transfer
        // timeout, yet never ends in practice. 0 = off.
        int trickleIntervalMs = 0;
        // With status 0, the request is answered 200 with a body of this many bytes
        // of filler, made as the client takes it and never held whole (for answers
        // larger than a client should read). 0 = off.
        qint64 streamBytes = 0;
        // With streamBytes: announced in Content-Length; false sends no length
        // and ends the body by closing the connection.
        bool announceLength = true;
    };
    void failNext(Operation op, Fault fault);

    // The next request of that operation is received and recorded in requests(),
    // then neither processed nor answered until releaseHeld(); requestHeld() is
    // emitted when it arrives. Queue several to hold several requests.
    void holdNext(Operation op);
    // Processes and answers every held request in arrival order, as if it had
    // arrived now: a Download serves the content as it is at release, an Update
    // or Create applies then, and queued faults apply then. A request whose client
    // has gone away still takes effect, unanswered, as on a real server.
    void releaseHeld();

    // OAuth. The client defaults to clientId()/clientSecret() until set.
    void setClient(const QString &clientId, const QString &clientSecret);
    QString clientId() const;
    QString clientSecret() const;
    void setIdToken(std::optional<QString> idToken); // "id_token" of the code exchange
    void setDenyConsent(bool deny); // authorization redirects with error=access_denied
    QUrlQuery lastAuthorizationQuery() const;
    QString lastIssuedAccessToken() const;
    QString lastIssuedRefreshToken() const;
    static QString defaultScope(); // drive.appdata

signals:
    // After a request has been answered (or faulted, or its trickle started).
    void requestHandled();
    // A request was received and is held (see holdNext).
    void requestHeld();

private:
    class Private;
    std::unique_ptr<Private> d;
};
