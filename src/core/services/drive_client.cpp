/*
 * Turns backup operations into Drive v3 requests and their answers into ids, an e-mail address or
 * raw bytes. Each operation builds its address under the API root and goes through call(), which
 * sends it on the authorized client and waits for the body; the two writing operations pass
 * through upload() first. DriveAnswers then reads the JSON answers. A download also watches its
 * reply while it arrives, so that it can stop an oversized one early.
 */
#include "drive_client.h"

#include "models/json_text.h"

#include <QCborArray>
#include <QCborMap>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QUrlQuery>

#include <algorithm>
#include <memory>

namespace {

// Drive's query language quotes with ' and escapes \ and ' with a backslash.
QString quotedForQuery(const QString &text)
{
    QString escaped = text;
    // Backslashes go first; otherwise the ones added before quotes would be doubled as well. The
    // name it's becomes 'it\'s'.
    escaped.replace(u'\\', QStringLiteral("\\\\"));
    escaped.replace(u'\'', QStringLiteral("\\'"));
    return u'\'' + escaped + u'\'';
}

// QUrlQuery leaves "+" and other sub-delimiters as they are, which a server reads
// back as something else; escape every reserved character in names and values.
QString encodedQuery(const QList<std::pair<QString, QString>> &items)
{
    return QString::fromLatin1(formEncode(items));
}

// Malformed text and valid JSON of another kind, such as a list, end in the same error; `what`
// names the request in its message.
QCborMap parseObject(const QByteArray &body, const QString &what)
{
    try {
        const QCborValue value = JsonText::parse(QString::fromUtf8(body));
        if (value.isMap())
            return value.toMap();
    } catch (const FormatError &) {
    }
    throw GoogleRequestError(QStringLiteral("%1 failed: the answer is not a JSON object").arg(what));
}

// 64 random bits in base 36 take at most 13 characters, so the boundary stays far below MIME's
// limit of 70, and a match inside the content is practically ruled out.
QByteArray newBoundary()
{
    return "nuvra_" + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
}

} // namespace

QStringList DriveAnswers::fileIds(const QByteArray &body)
{
    const QCborValue files = parseObject(body, QStringLiteral("files list")).value(QStringLiteral("files"));
    QStringList ids;
    // An answer without a "files" list counts as no files found, not as an error.
    if (!files.isArray())
        return ids;
    for (const QCborValue &file : files.toArray()) {
        const QCborValue id = file.toMap().value(QStringLiteral("id"));
        // One entry without an id fails the whole call, so a caller does not get a list that
        // silently lacks a file.
        if (!id.isString() || id.toString().isEmpty())
            throw GoogleRequestError(QStringLiteral("files list failed: a listed file has no id"));
        if (!ids.contains(id.toString()))
            ids << id.toString();
    }
    return ids;
}

std::optional<QString> DriveAnswers::userEmail(const QByteArray &body)
{
    // A missing "user" reads as an empty map, so it ends in nullopt just like a missing address.
    const QCborValue email = parseObject(body, QStringLiteral("about"))
                                 .value(QStringLiteral("user")).toMap().value(QStringLiteral("emailAddress"));
    if (!email.isString() || email.toString().isEmpty())
        return std::nullopt;
    return email.toString();
}

DriveClient::DriveClient(AuthorizedClient *client, QUrl apiRoot) : m_client(client), m_root(std::move(apiRoot))
{
    // Resolving a relative path replaces whatever follows the last slash of the root. With a root
    // path of /api, "drive/v3/files" would give /drive/v3/files; with /api/ it gives
    // /api/drive/v3/files.
    if (!m_root.path().endsWith(u'/'))
        m_root.setPath(m_root.path() + u'/');
}

// The path must be relative, as a leading slash would discard the root's own path. Ids must
// already be percent-encoded.
QUrl DriveClient::apiUrl(const QString &path) const
{
    return m_root.resolved(QUrl(path));
}

// The pointer clears itself when the client is destroyed, which is reported as signed out. A
// `started` hook given here replaces the stored one for this request, so a caller that passes its
// own must also call the stored one.
QCoro::Task<QByteArray> DriveClient::call(QNetworkRequest request, QByteArray verb, QByteArray body, QString what,
                                          AuthorizedClient::StartedHook started)
{
    if (!m_client)
        throw GoogleRequestError(QStringLiteral("signed out"), GoogleRequestError::Kind::SignedOut);
    auto sending = m_client->send(request, verb, body, started ? std::move(started) : m_requestStarted);
    ReplyPtr reply = co_await sending;
    auto reading = replyBody(reply.get(), what);
    co_return co_await reading;
}

QCoro::Task<QStringList> DriveClient::listAppDataFiles(QString name)
{
    QUrl url = apiUrl(QStringLiteral("drive/v3/files"));
    // The query is already fully encoded; strict mode takes it as it stands.
    url.setQuery(encodedQuery({{QStringLiteral("q"), QStringLiteral("name = ") + quotedForQuery(name)},
                               {QStringLiteral("spaces"), QStringLiteral("appDataFolder")},
                               {QStringLiteral("fields"), QStringLiteral("files(id)")}}),
                 QUrl::StrictMode);
    auto calling = call(QNetworkRequest(url), "GET", {}, QStringLiteral("files list"));
    const QByteArray body = co_await calling;
    co_return DriveAnswers::fileIds(body);
}

// The bytes are laid out by hand. Each part has its headers, an empty line and its data, and the
// line break before a delimiter belongs to the delimiter, so the content arrives without extra
// bytes. The boundary in the request header must equal the one in the body.
QCoro::Task<void> DriveClient::upload(QUrl url, QByteArray verb, QByteArray metadata, QByteArray content, QString what)
{
    // multipart/related: the metadata part, then the media part.
    const QByteArray boundary = newBoundary();
    QByteArray body;
    // The 256 spare bytes cover the delimiters and part headers, so the content is not copied
    // again as the buffer grows.
    body.reserve(content.size() + metadata.size() + 256);
    body += "--" + boundary + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n";
    body += metadata;
    body += "\r\n--" + boundary + "\r\nContent-Type: application/json\r\n\r\n";
    body += content;
    body += "\r\n--" + boundary + "--\r\n";

    QUrlQuery query;
    query.addQueryItem(QStringLiteral("uploadType"), QStringLiteral("multipart"));
    url.setQuery(query);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "multipart/related; boundary=" + boundary);
    auto calling = call(request, verb, body, what);
    co_await calling;
}

// Does not look for an existing file: Drive allows equal names, so a second call leaves two files,
// each with its own id.
QCoro::Task<void> DriveClient::createAppDataFile(QString name, QByteArray content)
{
    QString metadata;
    metadata += u'{';
    JsonText::appendKey(metadata, u"name");
    JsonText::appendString(metadata, name);
    metadata += u',';
    JsonText::appendKey(metadata, u"parents");
    metadata += u"[\"appDataFolder\"]}";
    auto uploading = upload(apiUrl(QStringLiteral("upload/drive/v3/files")), "POST", metadata.toUtf8(),
                            std::move(content), QStringLiteral("files create"));
    co_await uploading;
}

QCoro::Task<void> DriveClient::updateFile(QString id, QByteArray content)
{
    // Encoding keeps the id within one path segment; a slash in it would become %2F.
    const QUrl url = apiUrl(QStringLiteral("upload/drive/v3/files/") + QString::fromLatin1(QUrl::toPercentEncoding(id)));
    auto uploading = upload(url, "PATCH", QByteArrayLiteral("{}"), std::move(content), QStringLiteral("files update"));
    co_await uploading;
}

QCoro::Task<QByteArray> DriveClient::download(QString id, qint64 maxBytes)
{
    QUrl url = apiUrl(QStringLiteral("drive/v3/files/") + QString::fromLatin1(QUrl::toPercentEncoding(id)));
    url.setQuery(QStringLiteral("alt=media"));
    // Watched as it arrives: the announced length first, then every chunk, whether or
    // not a length was announced (or announced truthfully).
    auto tooLarge = std::make_shared<bool>(false);
    // Passing this hook to call() displaces the owner's hook, so it is copied here and called
    // first; the owner can then still abort the download.
    auto watch = [outer = m_requestStarted, tooLarge, maxBytes](QNetworkReply *reply) {
        if (outer)
            outer(reply);
        // A size equal to maxBytes passes. The flag is set before abort(), because aborting can
        // emit signals at once and re-enter these handlers, and because it later tells this stop
        // from a network failure.
        const auto refuseIfPast = [reply, tooLarge, maxBytes](qint64 size) {
            if (size <= maxBytes || *tooLarge)
                return;
            *tooLarge = true;
            reply->abort();
        };
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, refuseIfPast] {
            bool known = false;
            const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
            if (known)
                refuseIfPast(announced);
        });
        // The total is -1 while unknown, so the larger of the two is then the count received.
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                         [refuseIfPast](qint64 received, qint64 total) { refuseIfPast(std::max(received, total)); });
        QObject::connect(reply, &QNetworkReply::readyRead, reply,
                         [reply, refuseIfPast] { refuseIfPast(reply->bytesAvailable()); });
    };
    const QString what = QStringLiteral("files get");
    const auto refusal = [maxBytes] {
        return DownloadTooLargeError(QStringLiteral("The backup on Google Drive is larger than %1 MB, more than "
                                                    "Nuvra Notes reads; it was left unchanged")
                                         .arg(maxBytes / (1024 * 1024)));
    };
    QByteArray body;
    try {
        auto calling = call(QNetworkRequest(url), "GET", {}, what, watch);
        body = co_await calling;
    } catch (const GoogleRequestError &) {
        // An abort surfaces as an ordinary request error; the flag turns it into the size error,
        // and other failures pass on unchanged.
        if (*tooLarge)
            throw refusal();
        throw;
    }
    // Checked again on the finished body, for a reply that completed without the abort raising an
    // error.
    if (*tooLarge || body.size() > maxBytes)
        throw refusal();
    co_return body;
}

// Success is the absence of an exception; the answer's body is ignored.
QCoro::Task<void> DriveClient::deleteFile(QString id)
{
    const QUrl url = apiUrl(QStringLiteral("drive/v3/files/") + QString::fromLatin1(QUrl::toPercentEncoding(id)));
    auto calling = call(QNetworkRequest(url), "DELETE", {}, QStringLiteral("files delete"));
    co_await calling;
}

QCoro::Task<std::optional<QString>> DriveClient::userEmail()
{
    QUrl url = apiUrl(QStringLiteral("drive/v3/about"));
    url.setQuery(encodedQuery({{QStringLiteral("fields"), QStringLiteral("user(emailAddress)")}}), QUrl::StrictMode);
    auto calling = call(QNetworkRequest(url), "GET", {}, QStringLiteral("about"));
    const QByteArray body = co_await calling;
    co_return DriveAnswers::userEmail(body);
}
