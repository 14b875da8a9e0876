/*
 * Checks the Google fake from the client's side, by sending it real HTTP requests over loopback
 * and comparing the answers with the state its accessors report. The helpers build on one another:
 * start() sends a request and hands back the running reply, send() waits for the end and returns a
 * plain Response, and drive(), bearer(), startUpload() and authorize() shape the requests. The
 * fake and the client share one thread, so an answer can arrive only while a test spins the event
 * loop through a spy's wait or qWait. init() replaces both before each test and each data row, so
 * files, tokens, holds and faults never carry over.
 */
#include "fakes/fake_google.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QtTest>

namespace {

// What is left of a finished reply, copied out so that the reply itself can be destroyed. A status
// of 0 means no HTTP status was received.
struct Response
{
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    QByteArray body;
    QUrl location;
    // A body that is not a JSON object gives an empty object, so a comparison fails without a
    // crash.
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
    QJsonObject driveError() const { return json().value("error").toObject(); }
    // Reads error.errors[0].reason of a Drive error body. A missing step on that path ends in an
    // empty string, which is why a test can check for emptiness alone.
    QString reason() const
    {
        return driveError().value("errors").toArray().at(0).toObject().value("reason").toString();
    }
};

using Headers = QList<QPair<QByteArray, QByteArray>>;

// Encodes a form body or a query string. Both key and value are percent-encoded, so "s t&" becomes
// "s%20t%26" and a '+' becomes "%2B", which the receiver cannot mistake for a space.
QByteArray form(const QList<QPair<QString, QString>> &items)
{
    QByteArrayList pairs;
    for (const auto &[k, v] : items)
        pairs << QUrl::toPercentEncoding(k) + '=' + QUrl::toPercentEncoding(v);
    return pairs.join('&');
}

// The PKCE S256 challenge: the SHA-256 of the verifier in URL-safe base64 without padding. The 32
// bytes of the hash give 43 characters.
QString challengeOf(const QByteArray &verifier)
{
    return QString::fromLatin1(QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::Base64UrlEncoding
                                             | QByteArray::OmitTrailingEquals));
}

// 63 characters long, within the 43 to 128 that PKCE allows.
const QByteArray kVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk0123456789abcdefghij";
// Nothing has to listen on this port, because the redirect is read from the answer and not
// followed.
const QString kRedirect = QStringLiteral("http://127.0.0.1:5555/callback");
const QString kScope = QStringLiteral("openid https://www.googleapis.com/auth/drive.appdata");

} // namespace

class TestFakeGoogle : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeGoogle> google;
    // Parent of the replies it creates. Tests own those replies through a unique_ptr, so they must
    // let go of them before init() replaces the manager, or a reply would be deleted twice.
    std::unique_ptr<QNetworkAccessManager> nam;

    // Returns at once with the request still under way, for tests that act while it is unanswered.
    // The caller owns the reply, and destroying it early drops the request.
    std::unique_ptr<QNetworkReply> start(const QByteArray &verb, const QUrl &url, const QByteArray &body = {},
                                         const Headers &headers = {})
    {
        QNetworkRequest request(url);
        // Without this, Qt 6 would follow the 302 of the authorization step to the redirect
        // address, and authorize() could not read its Location.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
        for (const auto &[name, value] : headers)
            request.setRawHeader(name, value);
        return std::unique_ptr<QNetworkReply>(nam->sendCustomRequest(request, verb, body));
    }

    // Blocks until the reply has ended, with success or an error, and leaves judging the outcome
    // to the caller. The wait runs the event loop, which also lets the fake do its work.
    Response send(const QByteArray &verb, const QUrl &url, const QByteArray &body = {},
                  const Headers &headers = {})
    {
        std::unique_ptr<QNetworkReply> reply = start(verb, url, body, headers);
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        // A reply that has already finished will not emit the signal again, so waiting for it
        // would run into the timeout. qFatal is used because QVERIFY's bare return does not fit a
        // function with a result.
        if (!reply->isFinished() && !finished.wait(5000))
            qFatal("no reply from the fake");
        return {reply->error(),
                reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                reply->readAll(),
                reply->header(QNetworkRequest::LocationHeader).toUrl()};
    }

    QUrl drive(const QString &path, const QList<QPair<QString, QString>> &query = {}) const
    {
        QUrl url = google->rootUrl().resolved(QUrl(path));
        QUrlQuery q;
        // addQueryItem reads its value as already percent-encoded. Without this step a value
        // holding "%41" would reach the fake as "A"; with it, "%2541" is sent and decodes back to
        // "%41".
        for (const auto &[k, v] : query)
            q.addQueryItem(k, QString(v).replace(u'%', QStringLiteral("%25")));
        url.setQuery(q);
        return url;
    }

    static Headers bearer(const QString &token)
    {
        return {{"Authorization", "Bearer " + token.toUtf8()}};
    }

    // A multipart create (no id) or content update (id) of an app-data file.
    std::unique_ptr<QNetworkReply> startUpload(const QString &id, const QString &name, const QByteArray &content)
    {
        // An update sends empty metadata, so its name argument is ignored. A create puts the name
        // into the JSON as it is, so the name must hold no quote or backslash.
        const QByteArray metadata = id.isEmpty()
            ? "{\"name\":\"" + name.toUtf8() + "\",\"parents\":[\"appDataFolder\"]}"
            : QByteArray("{}");
        // The boundary is simply "b", so content must not contain a line that begins with "--b",
        // which could be taken for a delimiter. The line break before the closing delimiter is not
        // part of the content.
        const QByteArray body = "--b\r\nContent-Type: application/json\r\n\r\n" + metadata
            + "\r\n--b\r\nContent-Type: application/json\r\n\r\n" + content + "\r\n--b--\r\n";
        const QUrl url = drive(QStringLiteral("upload/drive/v3/files") + (id.isEmpty() ? QString() : u'/' + id),
                               {{QStringLiteral("uploadType"), QStringLiteral("multipart")}});
        return start(id.isEmpty() ? "POST" : "PATCH", url, body,
                     bearer(QStringLiteral("ya29.test"))
                         << qMakePair(QByteArray("Content-Type"), QByteArray("multipart/related; boundary=b")));
    }

    // Waits for a reply from start(). True means that it ended, even if with an error, so callers
    // check error() or the status as well. False means five seconds passed.
    static bool finish(QNetworkReply *reply)
    {
        QSignalSpy finished(reply, &QNetworkReply::finished);
        return reply->isFinished() || finished.wait(5000);
    }

    // The ids of app-data files with this exact name, in the order the fake lists them. The name
    // goes into the query literal unescaped, so it must hold no quote or backslash;
    // multipartUpload() shows the escaping.
    QList<QString> listed(const QString &name)
    {
        const Response r = send("GET",
                                drive(QStringLiteral("drive/v3/files"),
                                      {{QStringLiteral("q"), QStringLiteral("name = '%1'").arg(name)},
                                       {QStringLiteral("spaces"), QStringLiteral("appDataFolder")},
                                       {QStringLiteral("fields"), QStringLiteral("files(id)")}}),
                                {}, bearer(QStringLiteral("ya29.test")));
        QList<QString> ids;
        for (const QJsonValue &file : r.json().value("files").toArray())
            ids << file.toObject().value("id").toString();
        return ids;
    }

    // The authorization step a browser would do; returns the redirect.
    QUrl authorize(const QString &state)
    {
        QUrl url = google->authUrl();
        // form() has already encoded the values, so the state's '&' and '=' cannot split the query
        // into extra items.
        url.setQuery(QString::fromLatin1(form({{"response_type", "code"},
                                                {"client_id", google->clientId()},
                                                {"redirect_uri", kRedirect},
                                                {"scope", kScope},
                                                {"state", state},
                                                {"code_challenge", challengeOf(kVerifier)},
                                                {"code_challenge_method", "S256"}})));
        const Response r = send("GET", url);
        // Without a redirect there is no code to go on with, so the whole run stops here and shows
        // the answer.
        if (r.status != 302)
            qFatal("authorization failed: %d %s", r.status, r.body.constData());
        return r.location;
    }

private slots:
    // QtTest calls this before each test function and again before each data row.
    void init()
    {
        google = std::make_unique<FakeGoogle>();
        QVERIFY(google->isListening());
        // The bearer token used by the helpers and by most requests below. Without it the fake
        // would refuse them with 401.
        google->addAccessToken(QStringLiteral("ya29.test"));
        nam = std::make_unique<QNetworkAccessManager>();
    }

    void multipartUpload_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("name"); // empty: the upload is rejected
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("mimeType");

        // The metadata gives no mimeType, so the type of the second part, text/plain, is stored.
        // The line break inside the content stays, while the one just before the delimiter is
        // dropped: "line1\r\nline2\r\n" is stored as "line1\r\nline2". The doubled escaping leaves
        // one backslash in the name.
        QTest::newRow("google CRLF form")
            << QByteArray("multipart/related; boundary=foo_bar_baz")
            << QByteArray("--foo_bar_baz\r\n"
                          "Content-Type: application/json; charset=UTF-8\r\n\r\n"
                          "{\"name\":\"it's \\\\ here.json\",\"parents\":[\"appDataFolder\"]}\r\n"
                          "--foo_bar_baz\r\n"
                          "Content-Type: text/plain\r\n\r\n"
                          "line1\r\nline2\r\n"
                          "--foo_bar_baz--\r\n")
            << QStringLiteral("it's \\ here.json") << QByteArray("line1\r\nline2")
            << QStringLiteral("text/plain");
        // Gathers the looser forms a multipart body may take: text before the first and after the
        // last delimiter, blanks behind a delimiter, and header names in any case. The line "--b:1
        // xy is content" begins like a delimiter but goes on with another character, so it has to
        // stay content. Here the metadata does name a mimeType, and that wins over the part's
        // text/plain.
        QTest::newRow("LF, quoted boundary, preamble, padding")
            << QByteArray("Multipart/Related; BOUNDARY=\"b:1 x\"")
            << QByteArray("preamble\n"
                          "--b:1 x  \n"
                          "content-type: application/json\n\n"
                          "{\"name\":\"n2\",\"mimeType\":\"application/json\",\"parents\":[\"appDataFolder\"]}\n"
                          "--b:1 x\n"
                          "CONTENT-TYPE: text/plain\n\n"
                          "--b:1 xy is content\n"
                          "--b:1 x--\t\nepilogue")
            << QStringLiteral("n2") << QByteArray("--b:1 xy is content")
            << QStringLiteral("application/json");
        // Both parts are there, but the body ends without "--b--", as an upload that was cut off
        // would.
        QTest::newRow("no close delimiter")
            << QByteArray("multipart/related; boundary=b")
            << QByteArray("--b\r\nContent-Type: application/json\r\n\r\n{}\r\n"
                          "--b\r\nContent-Type: text/plain\r\n\r\nx\r\n")
            << QString() << QByteArray() << QString();
        // Properly closed, but with metadata alone and no content part.
        QTest::newRow("one part")
            << QByteArray("multipart/related; boundary=b")
            << QByteArray("--b\r\nContent-Type: application/json\r\n\r\n{}\r\n--b--\r\n")
            << QString() << QByteArray() << QString();
        // The text {} would parse as JSON; it is the declared type text/plain that makes the first
        // part wrong.
        QTest::newRow("metadata not JSON")
            << QByteArray("multipart/related; boundary=b")
            << QByteArray("--b\r\nContent-Type: text/plain\r\n\r\n{}\r\n"
                          "--b\r\nContent-Type: text/plain\r\n\r\nx\r\n--b--\r\n")
            << QString() << QByteArray() << QString();
    }

    void multipartUpload()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, mimeType);

        const Response r = send("POST",
                                drive(QStringLiteral("upload/drive/v3/files"),
                                      {{QStringLiteral("uploadType"), QStringLiteral("multipart")},
                                       {QStringLiteral("fields"), QStringLiteral("id")}}),
                                body, bearer(QStringLiteral("ya29.test")) << qMakePair(QByteArray("Content-Type"), contentType));
        if (name.isEmpty()) {
            QCOMPARE(r.status, 400);
            QCOMPARE(r.driveError().value("code").toInt(), 400);
            QVERIFY(!r.reason().isEmpty());
            // A rejected upload must leave nothing behind, not even a file without content.
            QVERIFY(google->files().isEmpty());
            return;
        }
        QCOMPARE(r.status, 200);
        const QString id = r.json()["id"].toString();
        // The request asked for fields=id, so the answer holds that key and no other.
        QCOMPARE(r.json().keys(), QStringList{"id"});
        const auto stored = google->file(id);
        QVERIFY(stored);
        QCOMPARE(stored->name, name);
        QCOMPARE(stored->content, content);
        QCOMPARE(stored->mimeType, mimeType);
        QCOMPARE(stored->parents, QStringList{"appDataFolder"});

        // Found again by name, with Google's escaping in the query literal.
        google->addFile(QStringLiteral("other"), "x");
        const QString literal = QString(name).replace(u'\\', QStringLiteral("\\\\")).replace(u'\'', QStringLiteral("\\'"));
        const Response list = send("GET",
                                   drive(QStringLiteral("drive/v3/files"),
                                         {{QStringLiteral("q"), QStringLiteral("name = '%1'").arg(literal)},
                                          {QStringLiteral("spaces"), QStringLiteral("appDataFolder")},
                                          {QStringLiteral("fields"), QStringLiteral("files(id)")}}),
                                   {}, bearer(QStringLiteral("ya29.test")));
        QCOMPARE(list.status, 200);
        // Compares the whole answer, which proves both that the file named "other" is filtered out
        // and that the fields value trims each entry to its id.
        QCOMPARE(list.json(), QJsonObject({{"files", QJsonArray{QJsonObject{{"id", id}}}}}));
    }

    // Each failing row changes one thing from the good first row, so the error can come from that
    // alone.
    void codeExchange_data()
    {
        QTest::addColumn<QByteArray>("verifier");
        QTest::addColumn<QString>("redirect");
        QTest::addColumn<bool>("wrongSecret");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");

        QTest::newRow("right verifier") << kVerifier << kRedirect << false << 200 << QString();
        // Swapping letters keeps the verifier's length and alphabet, so it fails on the hash
        // comparison and not on its form.
        QTest::newRow("wrong verifier") << QByteArray(kVerifier).replace('d', 'e') << kRedirect
                                        << false << 400 << QStringLiteral("invalid_grant");
        // Differs from the redirect of the authorization step in the port alone, 5556 for 5555.
        QTest::newRow("other redirect_uri") << kVerifier << QStringLiteral("http://127.0.0.1:5556/callback")
                                            << false << 400 << QStringLiteral("redirect_uri_mismatch");
        // A wrong client is answered with 401, unlike the other failures, which get 400.
        QTest::newRow("wrong secret") << kVerifier << kRedirect << true << 401
                                      << QStringLiteral("invalid_client");
    }

    void codeExchange()
    {
        QFETCH(QByteArray, verifier);
        QFETCH(QString, redirect);
        QFETCH(bool, wrongSecret);
        QFETCH(int, status);
        QFETCH(QString, error);

        google->setIdToken(QStringLiteral("header.payload.sig"));
        google->setAboutEmail(QStringLiteral("me@example.com"));
        // Holds the characters that break careless query handling: a space, '&', '=', '+' and '%'.
        // It must come back unchanged through two rounds of encoding, in the request and in the
        // redirect.
        const QString state = QStringLiteral("s t/&=+%");
        const QUrl location = authorize(state);
        QCOMPARE(location.adjusted(QUrl::RemoveQuery).toString(), kRedirect);
        const QUrlQuery back(location);
        QCOMPARE(back.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded), state);
        const QString code = back.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
        QVERIFY(!code.isEmpty());

        const QByteArray exchange = form({{"grant_type", "authorization_code"},
                                          {"code", code},
                                          {"client_id", google->clientId()},
                                          {"client_secret", wrongSecret ? "nope" : google->clientSecret()},
                                          {"redirect_uri", redirect},
                                          {"code_verifier", QString::fromLatin1(verifier)}});
        const Headers formType{{"Content-Type", "application/x-www-form-urlencoded"}};
        const Response r = send("POST", google->tokenUrl(), exchange, formType);
        QCOMPARE(r.status, status);
        // The failing rows end here; what follows is for the right verifier alone.
        if (status != 200) {
            QCOMPARE(r.json()["error"].toString(), error);
            return;
        }
        const QJsonObject tokens = r.json();
        QCOMPARE(tokens["refresh_token"].toString(), google->lastIssuedRefreshToken());
        // The scope granted is the one asked for in authorize(), not the fake's default scope.
        QCOMPARE(tokens["scope"].toString(), kScope);
        QCOMPARE(tokens["token_type"].toString(), QStringLiteral("Bearer"));
        QCOMPARE(tokens["id_token"].toString(), QStringLiteral("header.payload.sig"));
        // Uses the new access token on a Drive endpoint, which shows that the token endpoint made
        // it live and did not just return a string.
        const Response me = send("GET",
                                 drive(QStringLiteral("drive/v3/about"),
                                       {{QStringLiteral("fields"), QStringLiteral("user(emailAddress)")}}),
                                 {}, bearer(tokens["access_token"].toString()));
        QCOMPARE(me.json(), QJsonObject({{"user", QJsonObject{{"emailAddress", "me@example.com"}}}}));

        // A code works once.
        QCOMPARE(send("POST", google->tokenUrl(), exchange, formType).json()["error"].toString(),
                 QStringLiteral("invalid_grant"));
    }

    // Follows one grant from a working refresh to its end, and checks both sides of the
    // revocation: no new tokens, and no further use of the old one.
    void refreshAfterRevocation()
    {
        google->addRefreshToken(QStringLiteral("1//refresh"));
        const QByteArray refresh = form({{"grant_type", "refresh_token"},
                                         {"refresh_token", "1//refresh"},
                                         {"client_id", google->clientId()},
                                         {"client_secret", google->clientSecret()}});
        const Headers formType{{"Content-Type", "application/x-www-form-urlencoded"}};
        const QUrl about = drive(QStringLiteral("drive/v3/about"),
                                 {{QStringLiteral("fields"), QStringLiteral("user(emailAddress)")}});

        const Response ok = send("POST", google->tokenUrl(), refresh, formType);
        QCOMPARE(ok.status, 200);
        // A refresh brings a new access token but no refresh token, so a client has to keep the
        // one it already holds.
        QVERIFY(!ok.json().contains("refresh_token"));
        const QString access = ok.json()["access_token"].toString();
        // Proves the token was good before the revocation; otherwise the 401 below would say
        // nothing.
        QCOMPARE(send("GET", about, {}, bearer(access)).status, 200);

        google->revokeRefreshToken(QStringLiteral("1//refresh"));
        const Response revoked = send("POST", google->tokenUrl(), refresh, formType);
        QCOMPARE(revoked.status, 400);
        QCOMPARE(revoked.json(), QJsonObject({{"error", "invalid_grant"},
                                              {"error_description", "Token has been expired or revoked."}}));
        // Revoking the grant also kills the access tokens it produced.
        const Response denied = send("GET", about, {}, bearer(access));
        QCOMPARE(denied.status, 401);
        QCOMPARE(denied.reason(), QStringLiteral("authError"));
        QCOMPARE(denied.driveError().value("status").toString(), QStringLiteral("UNAUTHENTICATED"));
    }

    // The first two rows leave the status at 0, which selects a broken connection; the third is an
    // ordinary HTTP error.
    void faultFiresOnce_data()
    {
        QTest::addColumn<bool>("reset");
        QTest::addColumn<bool>("truncate");
        QTest::addColumn<int>("status");

        QTest::newRow("connection reset") << true << false << 0;
        QTest::newRow("truncated body") << false << true << 0;
        QTest::newRow("500") << false << false << 500;
    }

    // Queues one fault for a download, then shows that it spares a list request, hits the next
    // download and is used up by it.
    void faultFiresOnce()
    {
        QFETCH(bool, reset);
        QFETCH(bool, truncate);
        QFETCH(int, status);

        // Long enough that a cut body cannot be confused with the whole.
        const QByteArray content(2000, 'c');
        const QString id = google->addFile(QStringLiteral("notes.json"), content);
        const QUrl download = drive(QStringLiteral("drive/v3/files/") + id,
                                    {{QStringLiteral("alt"), QStringLiteral("media")}});
        const Headers auth = bearer(QStringLiteral("ya29.test"));

        FakeGoogle::Fault fault;
        fault.resetConnection = reset;
        fault.truncateBody = truncate;
        fault.status = status;
        google->failNext(FakeGoogle::Operation::Download, fault);

        // Other operations are unaffected.
        QCOMPARE(send("GET", drive(QStringLiteral("drive/v3/files")), {}, auth).status, 200);

        const Response failed = send("GET", download, {}, auth);
        QVERIFY(failed.error != QNetworkReply::NoError);
        // Whatever arrived before the break must not pass for the full content.
        QVERIFY(failed.body != content);
        // For the two broken connections the status and body are left unchecked, since they carry
        // no Google error to compare.
        if (status) {
            QCOMPARE(failed.status, status);
            QCOMPARE(failed.reason(),
                     QStringLiteral("backendError"));
        }

        // The same request succeeds now, which shows that the fault was taken off the queue and
        // the file was not harmed.
        const Response again = send("GET", download, {}, auth);
        QCOMPARE(again.status, 200);
        QCOMPARE(again.body, content);
    }

    // Duplicates happen (a resent create): a list shows every one, oldest first.
    void listShowsEveryMatch()
    {
        const QString first = google->addFile(QStringLiteral("b.json"), "1");
        // The name matches, but the parent is root, so a search in the appDataFolder space has to
        // leave it out.
        google->addFile(QStringLiteral("b.json"), "in My Drive", {QStringLiteral("root")});
        google->addFile(QStringLiteral("c.json"), "other");
        const QString second = google->addFile(QStringLiteral("b.json"), "2");
        std::unique_ptr<QNetworkReply> created = startUpload({}, QStringLiteral("b.json"), "3");
        QVERIFY(finish(created.get()));
        // files() is in creation order and the upload has finished, so the last entry is the file
        // it made.
        const QString third = google->files().last().id;
        QCOMPARE(listed(QStringLiteral("b.json")), (QList<QString>{first, second, third}));
    }

    // A held request is recorded at once but served as things stand at release.
    void heldDownloadServesContentAtRelease()
    {
        const QString id = google->addFile(QStringLiteral("b.json"), "old");
        google->holdNext(FakeGoogle::Operation::Download);
        // The spy has to exist before the event loop runs again, or the signal could pass unseen.
        QSignalSpy held(google.get(), &FakeGoogle::requestHeld);
        std::unique_ptr<QNetworkReply> download = start(
            "GET", drive(QStringLiteral("drive/v3/files/") + id, {{QStringLiteral("alt"), QStringLiteral("media")}}),
            {}, bearer(QStringLiteral("ya29.test")));
        QVERIFY(held.wait(5000));
        // Already recorded, although nothing has been answered yet.
        QCOMPARE(google->requests().last().path, QStringLiteral("/drive/v3/files/") + id);

        // Other requests go on meanwhile; the held one stays unanswered.
        std::unique_ptr<QNetworkReply> update = startUpload(id, {}, "new");
        // Only a download was put on hold, so this update goes straight through and changes the
        // file while the download waits.
        QVERIFY(finish(update.get()));
        QCOMPARE(update->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        QVERIFY(!download->isFinished());

        google->releaseHeld();
        QVERIFY(finish(download.get()));
        QCOMPARE(download->error(), QNetworkReply::NoError);
        // "old" here would mean that the content had been picked up on arrival.
        QCOMPARE(download->readAll(), QByteArray("new"));
        // One hold was queued and one signal came: the update did not count as held.
        QCOMPARE(held.size(), 1);
    }

    // Several holds; release applies them in arrival order, even for a client that left.
    void heldCreatesApplyInArrivalOrder()
    {
        // Two holds are queued for three creates, so the third finds none left and is processed at
        // once.
        google->holdNext(FakeGoogle::Operation::Create);
        google->holdNext(FakeGoogle::Operation::Create);
        QSignalSpy held(google.get(), &FakeGoogle::requestHeld);
        std::unique_ptr<QNetworkReply> first = startUpload({}, QStringLiteral("first"), "1");
        // Waiting for each arrival before sending the next fixes the order. Started together, the
        // requests could travel on separate connections and arrive either way round.
        QVERIFY(held.wait(5000));
        std::unique_ptr<QNetworkReply> second = startUpload({}, QStringLiteral("second"), "2");
        QVERIFY(held.wait(5000));
        std::unique_ptr<QNetworkReply> third = startUpload({}, QStringLiteral("third"), "3");
        QVERIFY(finish(third.get()));
        // Just "third" exists so far; the two held creates have not taken effect.
        QCOMPARE(google->files().size(), 1);

        second->abort();
        // Runs the event loop so that the fake can notice the lost connection before the release.
        QTest::qWait(50);
        google->releaseHeld();
        QVERIFY(finish(first.get()));
        QCOMPARE(first->error(), QNetworkReply::NoError);
        QStringList names;
        for (const FakeGoogle::File &file : google->files())
            names << file.name;
        // "third" comes first because it was applied while the others were held. "second" is there
        // although its client had left.
        QCOMPARE(names, (QStringList{"third", "first", "second"}));
    }

    // A trickled answer announces its full length and keeps delivering, never
    // finishing; the fake's end closes it without leaving a writer behind.
    void trickledAnswer()
    {
        // At one byte every 10 ms, 1000 bytes take about ten seconds, far longer than this test
        // looks on.
        const QByteArray content(1000, 'c');
        const QString id = google->addFile(QStringLiteral("b.json"), content);
        FakeGoogle::Fault fault;
        fault.trickleIntervalMs = 10;
        google->failNext(FakeGoogle::Operation::Download, fault);
        const QUrl url = drive(QStringLiteral("drive/v3/files/") + id, {{QStringLiteral("alt"), QStringLiteral("media")}});
        std::unique_ptr<QNetworkReply> reply = start("GET", url, {}, bearer(QStringLiteral("ya29.test")));

        QTest::qWait(300);
        QVERIFY(!reply->isFinished());
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        QCOMPARE(reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(), 1000);
        QByteArray received = reply->readAll();
        // 300 ms allow about 30 bytes. The bound of 100 leaves room for uneven timers and still
        // rules out a body sent in one go.
        QVERIFY2(received.size() > 0 && received.size() < 100, QByteArray::number(received.size()));
        const qsizetype firstPart = received.size();
        QTest::qWait(200);
        QVERIFY(!reply->isFinished());
        received += reply->readAll();
        // More bytes than after the first wait, so the answer is still moving and has not stalled.
        QVERIFY(received.size() > firstPart);
        QCOMPARE(received, content.left(received.size()));

        // A client that gives up ends its trickle; others are untouched.
        google->failNext(FakeGoogle::Operation::Download, fault);
        std::unique_ptr<QNetworkReply> other = start("GET", url, {}, bearer(QStringLiteral("ya29.test")));
        QTest::qWait(100);
        other->abort();
        // Ten intervals in which a trickle that outlived its client would try to write.
        QTest::qWait(100);
        QVERIFY(!reply->isFinished());

        // Destroys the fake in mid-answer. The reply has far fewer than the announced 1000 bytes,
        // so it must end with an error and not look complete.
        google.reset();
        QVERIFY(finish(reply.get()));
        QVERIFY(reply->error() != QNetworkReply::NoError);
        // Keeps the event loop running after the fake is gone, so a timer left behind would fire
        // within this test and not in a later one.
        QTest::qWait(100);
    }
};

// Supplies a main() with a QCoreApplication, whose event loop the network classes need, and
// without any GUI.
QTEST_GUILESS_MAIN(TestFakeGoogle)
#include "tst_fake_google.moc"
