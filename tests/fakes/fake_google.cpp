/*
 * Plays Google's OAuth and Drive endpoints on a loopback HTTP server, with files, tokens and
 * authorization codes kept in memory. A request is logged, matched to a Route and then either
 * parked until releaseHeld() or answered at once. The route's handler runs only at answer time,
 * after a queued fault has been looked up, so a refusing fault leaves the stored state untouched.
 * Handlers build plain Reply values, which the socket writers turn into bytes. The authorize step
 * issues a code, the token step trades it for tokens, and the Drive calls accept only access
 * tokens in the shared live set. The public methods write that same state directly, and a fault or
 * hold must be queued before the request it is meant for.
 */
#include "fakes/fake_google.h"

#include <QAbstractHttpServer>
#include <QCryptographicHash>
#include <QHttpServerRequest>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <functional>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#endif

namespace {

// Serves both as a parent id and as the name of a search space: a file listing this parent shows
// up only when the request's spaces include it.
const QString kAppData = QStringLiteral("appDataFolder");
// The parent given to files created without one. It is accepted as a parent although no File with
// this id exists.
const QString kRoot = QStringLiteral("root");
// Must stay above kCutHead, which is built from it: globals in one source file are initialised in
// the order they are written.
const QByteArray kJsonType = "application/json; charset=UTF-8";
const QByteArray kHtmlType = "text/html; charset=utf-8";
const QByteArray kOctetStream = "application/octet-stream";
// The start of an answer whose body never arrives.
const QByteArray kCutHead = "HTTP/1.1 200 OK\r\nContent-Type: " + kJsonType
    + "\r\nContent-Length: 4096\r\n\r\n{";

// An answer before it goes on the wire. No length is stored here, because the writers announce it
// themselves and the truncating fault announces more than it sends.
struct Reply
{
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
};

// An unlisted status gets the placeholder text "Status", so a fault may use a number missing here
// and still yield a well-formed status line.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 412: return "Precondition Failed";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
    }
}

// The alphabet holds 26 + 26 + 10 + 2 = 64 characters, matching bounded(64), which yields 0 to 63
// and so never picks the terminating zero. They are unreserved in URLs and pass through queries,
// forms and paths unescaped. Changing the alphabet means changing the bound too.
QString randomString(int length)
{
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    QString out;
    out.reserve(length);
    for (int i = 0; i < length; ++i)
        out += QLatin1Char(alphabet[QRandomGenerator::global()->bounded(64)]);
    return out;
}

// The common end of the JSON answers, errors included. Headers start empty, and a caller that
// needs one appends it to the result, as unauthenticated() does.
Reply jsonReply(int status, const QJsonObject &object)
{
    return {status, kJsonType, QJsonDocument(object).toJson(QJsonDocument::Indented), {}};
}

// Drive's error body: {"error":{"code","message","errors":[{...}][,"status"]}}
Reply driveError(int status, const QString &reason, const QString &message,
                 const QString &domain = QStringLiteral("global"),
                 const QString &location = {}, const QString &locationType = {},
                 const QString &statusName = {})
{
    // The reason and domain live only in this inner entry, while the message is repeated at the
    // top level. A client that tells a rate limit from a missing permission under the same 403 has
    // to read the reason here.
    QJsonObject detail{{"message", message}, {"domain", domain}, {"reason", reason}};
    // The location pair is left out entirely when there is nothing to point at, rather than sent
    // as empty strings.
    if (!location.isEmpty()) {
        detail.insert("location", location);
        detail.insert("locationType", locationType);
    }
    QJsonObject error{{"code", status}, {"message", message}, {"errors", QJsonArray{detail}}};
    if (!statusName.isEmpty())
        error.insert("status", statusName);
    return jsonReply(status, QJsonObject{{"error", error}});
}

// A 400 that names the offending parameter in its location. It is used for query parameters as
// well as for metadata members of the wrong type.
Reply badParameter(const QString &parameter, const QString &message = QStringLiteral("Invalid Value"))
{
    return driveError(400, QStringLiteral("invalid"), message, QStringLiteral("global"), parameter,
                      QStringLiteral("parameter"));
}

Reply badRequest(const QString &message)
{
    return driveError(400, QStringLiteral("badRequest"), message);
}

Reply fileNotFound(const QString &id)
{
    return driveError(404, QStringLiteral("notFound"), QStringLiteral("File not found: %1.").arg(id),
                      QStringLiteral("global"), QStringLiteral("fileId"), QStringLiteral("parameter"));
}

// Separates a request with no Authorization header from one whose credentials were not accepted:
// reason "required" against "authError". Only the second adds error="invalid_token" to the
// WWW-Authenticate header.
Reply unauthenticated(bool credentialsGiven)
{
    const QString tail = QStringLiteral(
        " Expected OAuth 2 access token, login cookie or other valid authentication credential."
        " See https://developers.google.com/identity/sign-in/web/devconsole-project.");
    // Unlike other errors, the per-error message differs from the top-level one.
    const QJsonObject detail{
        {"message", credentialsGiven ? QStringLiteral("Invalid Credentials") : QStringLiteral("Login Required.")},
        {"domain", QStringLiteral("global")},
        {"reason", credentialsGiven ? QStringLiteral("authError") : QStringLiteral("required")},
        {"location", QStringLiteral("Authorization")},
        {"locationType", QStringLiteral("header")}};
    const QString message = (credentialsGiven
                                 ? QStringLiteral("Request had invalid authentication credentials.")
                                 : QStringLiteral("Request is missing required authentication credential."))
        + tail;
    Reply r = jsonReply(401, QJsonObject{{"error", QJsonObject{{"code", 401},
                                                               {"message", message},
                                                               {"errors", QJsonArray{detail}},
                                                               {"status", QStringLiteral("UNAUTHENTICATED")}}}});
    r.headers.append({"WWW-Authenticate",
                      credentialsGiven
                          ? QByteArray(R"(Bearer realm="https://accounts.google.com/", error="invalid_token")")
                          : QByteArray(R"(Bearer realm="https://accounts.google.com/")")});
    return r;
}

// The OAuth endpoints use this flat error shape, unlike driveError(), where the error member is an
// object. A client needs a different parser for each.
Reply oauthError(int status, const QString &error, const QString &description)
{
    return jsonReply(status, QJsonObject{{"error", error}, {"error_description", description}});
}

// The authorization page is meant for a browser, so its errors are HTML. The first arg() fills
// both places of %1, and the three-argument call then fills %2 to %4 in one pass, so percent signs
// in the detail are not taken for placeholders. The detail is escaped because it can quote the
// redirect URI from the request.
Reply htmlError(int status, const QString &error, const QString &detail)
{
    const QString page = QStringLiteral(
        "<!DOCTYPE html>\n<html lang=en><meta charset=utf-8><title>Error %1 (%2)</title>\n"
        "<h1>Access blocked: Authorization Error</h1>\n<p>Error %1: %3</p>\n<p>%4</p>\n</html>\n")
        .arg(status).arg(QString::fromLatin1(reasonPhrase(status)), error, detail.toHtmlEscaped());
    return {status, kHtmlType, page.toUtf8(), {}};
}

// Google decodes query strings and form bodies alike: '+' is a space.
QString formDecode(QByteArray value)
{
    // Plus signs must be replaced before percent-decoding, or an escaped plus would become a space
    // as well. In this order "a+b%2Bc" gives "a b+c".
    value.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(value));
}

// Splits on the raw '&' and '=' first and decodes each piece afterwards, so escaped delimiters
// stay inside their value. Order and duplicates are kept: "a=1&&b" gives (a, 1) and (b, null
// string), and the empty piece is skipped.
QList<QPair<QString, QString>> parseForm(const QByteArray &encoded)
{
    QList<QPair<QString, QString>> items;
    for (const QByteArray &piece : encoded.split('&')) {
        if (piece.isEmpty())
            continue;
        // Only the first '=' separates, so "x=y=z" is key x with value "y=z".
        const qsizetype eq = piece.indexOf('=');
        if (eq < 0)
            items.append({formDecode(piece), QString()});
        else
            items.append({formDecode(piece.left(eq)), formDecode(piece.mid(eq + 1))});
    }
    return items;
}

QUrlQuery toUrlQuery(const QList<QPair<QString, QString>> &items)
{
    // QUrlQuery reads '%' as the start of an escape; keep decoded values literal.
    auto literal = [](QString s) { return s.replace(u'%', QStringLiteral("%25")); };
    // Takes pairs that are already decoded. A value decoded to "100%25" is stored as "100%2525",
    // so the full decoding in queryValue() gives back "100%25" and not "100%".
    QUrlQuery query;
    for (const auto &[key, value] : items)
        query.addQueryItem(literal(key), literal(value));
    return query;
}

// A missing key and a blank value both come back empty. Callers that must tell them apart ask
// hasQueryItem() first.
QString queryValue(const QUrlQuery &query, const QString &key)
{
    return query.queryItemValue(key, QUrl::FullyDecoded);
}

// The first match wins when a key is repeated. An absent key gives the same empty result as a
// blank one, which is why formHas() exists.
QString formValue(const QList<QPair<QString, QString>> &form, const QString &key)
{
    for (const auto &[k, v] : form) {
        if (k == key)
            return v;
    }
    return {};
}

bool formHas(const QList<QPair<QString, QString>> &form, const QString &key)
{
    for (const auto &item : form) {
        if (item.first == key)
            return true;
    }
    return false;
}

// A header value with parameters, e.g. `multipart/related; boundary="x"`.
// The value and parameter names come back lower-cased.
struct HeaderValue
{
    // Parameter values keep their case, which matters for a multipart boundary: it has to match
    // the body byte for byte.
    QByteArray value;
    QHash<QByteArray, QByteArray> params;
};

// Only malformed parameters give nullopt. An empty or missing header parses to an empty value, so
// callers have to compare the value as well as test the optional.
std::optional<HeaderValue> parseHeaderValue(const QByteArray &raw)
{
    HeaderValue out;
    qsizetype pos = raw.indexOf(';');
    out.value = (pos < 0 ? raw : raw.left(pos)).trimmed().toLower();
    if (pos < 0)
        return out;
    const qsizetype n = raw.size();
    // Each round starts on a separator or on what follows the previous value, and ends past one
    // name=value pair. A trailing ';' is harmless, since the skip below runs to the end and leaves
    // the loop.
    while (pos < n) {
        while (pos < n && (raw[pos] == ';' || raw[pos] == ' ' || raw[pos] == '\t'))
            ++pos;
        if (pos >= n)
            break;
        const qsizetype eq = raw.indexOf('=', pos);
        if (eq < 0)
            return std::nullopt;
        const QByteArray name = raw.mid(pos, eq - pos).trimmed().toLower();
        pos = eq + 1;
        QByteArray value;
        // Inside quotes a ';' is plain text and a backslash takes the next character literally, so
        // boundary="a;b" yields a;b. An unquoted value ends at the next ';'.
        if (pos < n && raw[pos] == '"') {
            ++pos;
            bool closed = false;
            while (pos < n) {
                const char c = raw[pos++];
                if (c == '\\' && pos < n) {
                    value += raw[pos++];
                } else if (c == '"') {
                    closed = true;
                    break;
                } else {
                    value += c;
                }
            }
            // Running off the end without a closing quote rejects the whole header, since there is
            // no telling where the value was meant to stop.
            if (!closed)
                return std::nullopt;
        } else {
            const qsizetype end = raw.indexOf(';', pos);
            value = raw.mid(pos, end < 0 ? -1 : end - pos).trimmed();
            pos = end < 0 ? n : end;
        }
        if (name.isEmpty())
            return std::nullopt;
        out.params.insert(name, value);
    }
    return out;
}

// One part of a multipart body. The body bytes are kept as they came; any transfer encoding is
// undone later, in readUpload().
struct MimePart
{
    QHash<QByteArray, QByteArray> headers; // lower-cased names
    QByteArray body;
};

// Reads header lines up to the first blank line and takes the rest as the body. A part without
// headers must therefore still begin with a blank line. If a header name repeats, the last one
// replaces the earlier.
std::optional<MimePart> parseMimePart(const QByteArray &content)
{
    MimePart part;
    QByteArray lastName;
    qsizetype pos = 0;
    for (;;) {
        const qsizetype nl = content.indexOf('\n', pos);
        if (nl < 0)
            return std::nullopt; // headers never end
        QByteArray line = content.mid(pos, nl - pos);
        if (line.endsWith('\r'))
            line.chop(1);
        pos = nl + 1;
        if (line.isEmpty())
            break;
        // A line starting with a blank continues the header before it and is joined on with one
        // space. As the first line it has nothing to continue, so the part is refused.
        if (line[0] == ' ' || line[0] == '\t') { // folded header
            if (lastName.isEmpty())
                return std::nullopt;
            part.headers[lastName] += ' ' + line.trimmed();
            continue;
        }
        // A colon at position 0 would mean an empty name, so it is refused just like a line
        // without a colon.
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            return std::nullopt;
        lastName = line.left(colon).trimmed().toLower();
        part.headers.insert(lastName, line.mid(colon + 1).trimmed());
    }
    part.body = content.mid(pos);
    return part;
}

// RFC 2046 multipart body: delimiters start a line, may carry transport padding,
// and lines end in CRLF or (leniently) LF; preamble and epilogue are ignored.
std::optional<QList<MimePart>> parseMultipart(const QByteArray &body, const QByteArray &boundary)
{
    // RFC 2046 limits a boundary to 70 characters. An empty one, which is also what a missing
    // boundary parameter gives, would make any line starting with two dashes a delimiter.
    if (boundary.isEmpty() || boundary.size() > 70)
        return std::nullopt;
    const QByteArray dash = "--" + boundary;
    const qsizetype n = body.size();

    // Offsets into the whole body. A part's bytes lie between one delimiter's next and the
    // following delimiter's start, minus the line break before that start.
    struct Delimiter
    {
        qsizetype start; // first '-'
        qsizetype next;  // first byte after its line break
        bool close;
    };
    auto findDelimiter = [&](qsizetype from) -> std::optional<Delimiter> {
        // Each hit of the dashes plus boundary is only a candidate. It counts when it starts a
        // line and nothing but blanks follows before the line break, so a boundary "ab" is not
        // found inside the line "--abc".
        for (qsizetype idx = body.indexOf(dash, from); idx >= 0; idx = body.indexOf(dash, idx + 1)) {
            if (idx > 0 && body[idx - 1] != '\n')
                continue;
            qsizetype p = idx + dash.size();
            // Two dashes straight after the boundary mark the end of the multipart. They must be
            // stepped over before the padding and line break are checked.
            const bool close = body.mid(p, 2) == "--";
            if (close)
                p += 2;
            while (p < n && (body[p] == ' ' || body[p] == '\t'))
                ++p;
            if (p < n && body[p] == '\n')
                return Delimiter{idx, p + 1, close};
            if (p + 1 < n && body[p] == '\r' && body[p + 1] == '\n')
                return Delimiter{idx, p + 2, close};
            // The closing delimiter may be the last bytes of the body with no line break after it.
            // An opening delimiter in that position is not accepted.
            if (close && p == n)
                return Delimiter{idx, n, close};
            // Otherwise the boundary text is just part of the content.
        }
        return std::nullopt;
    };

    // Text before the first delimiter is skipped by the search itself. A body that opens with the
    // closing delimiter has no parts and is refused.
    auto current = findDelimiter(0);
    if (!current || current->close)
        return std::nullopt;
    QList<MimePart> parts;
    while (!current->close) {
        const auto next = findDelimiter(current->next);
        if (!next || next->start == current->next)
            return std::nullopt; // no close delimiter, or no line break before it
        // With boundary x, the body "--x", CRLF, CRLF, "hi", CRLF, "--x--" has next = 5 and the
        // following start = 11. So end drops from 10 to 9, and the part is the 4 bytes from 5 to
        // 8: a blank line and "hi".
        qsizetype end = next->start - 1; // the '\n' belongs to the delimiter
        // The comparison with next stops an empty part from reaching back into the delimiter line
        // above it. A bare LF before the delimiter takes only one byte away.
        if (end > current->next && body[end - 1] == '\r')
            --end;
        auto part = parseMimePart(body.mid(current->next, end - current->next));
        if (!part)
            return std::nullopt;
        parts.append(*part);
        current = next;
    }
    return parts;
}

// Drive's partial-response selector, two levels deep: "files(id,name),kind",
// "user/emailAddress", "*". Empty sub-set means the whole sub-object.
using FieldSelection = QHash<QString, QSet<QString>>;

// Turns "files(id,name),kind" into {files: {id, name}, kind: {}}. It checks the grammar alone;
// whether a name exists is decided by the callers, since files, lists and the about resource know
// different fields. An empty text fails, so a "fields" parameter that is present but blank is an
// error.
std::optional<FieldSelection> parseFields(const QString &fields)
{
    FieldSelection out;
    static const QRegularExpression item(
        QStringLiteral(R"(^\s*([A-Za-z*][A-Za-z0-9_]*)\s*(?:\(\s*([^()]*)\)|/([A-Za-z*][A-Za-z0-9_]*))?\s*$)"));
    // Split on commas outside parentheses.
    QStringList items;
    // Depth may only be 0 or 1. A second nested parenthesis or a stray closing one is refused at
    // once, and an unclosed one after the loop.
    int depth = 0;
    QString current;
    for (const QChar c : fields) {
        if (c == u'(')
            ++depth;
        else if (c == u')')
            --depth;
        if (depth < 0 || depth > 1)
            return std::nullopt;
        if (c == u',' && depth == 0) {
            items << current;
            current.clear();
        } else {
            current += c;
        }
    }
    if (depth != 0)
        return std::nullopt;
    // The text after the last comma has no comma to end it, so it is added here. After a trailing
    // comma it is empty and fails the pattern below.
    items << current;
    for (const QString &text : std::as_const(items)) {
        const auto m = item.match(text);
        if (!m.hasMatch())
            return std::nullopt;
        // The set is looked up by name and added to, so "files/id,files/name" merges into one
        // entry with both fields. The entry is created even without sub-fields, which callers read
        // as the whole object.
        QSet<QString> &subs = out[m.captured(1)];
        QStringList subList;
        // Asks whether the group took part in the match, not whether it holds text. "files()"
        // therefore splits into one empty name and is refused, instead of passing as a plain
        // "files".
        if (m.hasCaptured(2))
            subList = m.captured(2).split(u',');
        else if (m.hasCaptured(3))
            subList = {m.captured(3)};
        for (QString sub : subList) {
            sub = sub.trimmed();
            if (sub.isEmpty())
                return std::nullopt;
            subs.insert(sub);
        }
    }
    return out;
}

// Google's Drive query literal: name = 'X' with \' and \\ escapes.
std::optional<QString> parseNameQuery(const QString &q)
{
    // The only query understood is one name comparison; joined conditions or other fields fail to
    // match and give nullopt. The pattern also ensures that each backslash has a character after
    // it.
    static const QRegularExpression re(
        QStringLiteral(R"(^\s*name\s*=\s*'((?:[^'\\]|\\.)*)'\s*$)"));
    const auto m = re.match(q);
    if (!m.hasMatch())
        return std::nullopt;
    const QString literal = m.captured(1);
    QString name;
    for (qsizetype i = 0; i < literal.size(); ++i) {
        if (literal[i] == u'\\') {
            // Stepping ahead cannot pass the end, because the pattern accepts a backslash only
            // together with a following character. Escapes other than the quote and the backslash
            // are refused.
            const QChar next = literal[++i];
            if (next != u'\'' && next != u'\\')
                return std::nullopt;
            name += next;
        } else {
            name += literal[i];
        }
    }
    return name;
}

// The S256 transform: SHA-256 gives 32 bytes, which unpadded URL-safe base64 writes as 43
// characters. That is why isPkceString() can check the challenge as well as the verifier.
QString pkceChallenge(const QString &verifier)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

bool isPkceString(const QString &s) // RFC 7636: 43..128 unreserved characters
{
    static const QRegularExpression re(QStringLiteral(R"(^[A-Za-z0-9\-._~]{43,128}$)"));
    return re.match(s).hasMatch();
}

// The port must be written out, since QUrl reports -1 when it is missing. Plain http is required,
// and a fragment or user information is refused. The IPv6 host is compared without its brackets,
// as QUrl returns it.
bool isLoopbackRedirect(const QString &uri)
{
    const QUrl url(uri, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != u"http" || url.port() <= 0 || url.hasFragment()
        || !url.userInfo().isEmpty())
        return false;
    const QString host = url.host();
    return host == u"127.0.0.1" || host == u"localhost" || host == u"::1";
}

// Gives the upper-case text that route() compares against and that the request log stores.
QByteArray methodName(QHttpServerRequest::Method method)
{
    using M = QHttpServerRequest::Method;
    switch (method) {
    case M::Get: return "GET";
    case M::Put: return "PUT";
    case M::Delete: return "DELETE";
    case M::Post: return "POST";
    case M::Head: return "HEAD";
    case M::Options: return "OPTIONS";
    case M::Patch: return "PATCH";
    case M::Connect: return "CONNECT";
    case M::Trace: return "TRACE";
    default: return "UNKNOWN";
    }
}

// The full set of file fields this server can report. It answers "*" and is the list that
// requested names are checked against.
const QSet<QString> kFileFields = {QStringLiteral("kind"), QStringLiteral("id"),
                                   QStringLiteral("name"), QStringLiteral("mimeType"),
                                   QStringLiteral("parents"), QStringLiteral("size")};
// What a file or list answer contains when the request has no "fields" parameter. Parents and size
// have to be asked for.
const QSet<QString> kDefaultFileFields = {QStringLiteral("kind"), QStringLiteral("id"),
                                          QStringLiteral("name"), QStringLiteral("mimeType")};

// Adds only the members named in the set and ignores unknown names, so callers must have validated
// the selection before. The size goes out as a string, as Drive does with 64-bit numbers.
QJsonObject fileJson(const FakeGoogle::File &file, const QSet<QString> &which)
{
    QJsonObject o;
    if (which.contains(QStringLiteral("kind")))
        o.insert("kind", QStringLiteral("drive#file"));
    if (which.contains(QStringLiteral("id")))
        o.insert("id", file.id);
    if (which.contains(QStringLiteral("name")))
        o.insert("name", file.name);
    if (which.contains(QStringLiteral("mimeType")))
        o.insert("mimeType", file.mimeType);
    if (which.contains(QStringLiteral("parents")))
        o.insert("parents", QJsonArray::fromStringList(file.parents));
    if (which.contains(QStringLiteral("size")))
        o.insert("size", QString::number(file.content.size()));
    return o;
}

// Resolves a file's sub-selection; nullopt names the first unknown field.
std::optional<QSet<QString>> fileSelection(const QSet<QString> &subs, QString *unknown)
{
    // An empty set means the caller wrote just "files", which selects the whole sub-object.
    if (subs.isEmpty() || subs.contains(QStringLiteral("*")))
        return kFileFields;
    for (const QString &s : subs) {
        if (!kFileFields.contains(s)) {
            *unknown = s;
            return std::nullopt;
        }
    }
    return subs;
}

// Points at the "fields" parameter in the error's location. The text names the bad field, or the
// whole selector when that could not be parsed.
Reply invalidFieldSelection(const QString &what)
{
    return driveError(400, QStringLiteral("invalidParameter"),
                      QStringLiteral("Invalid field selection %1").arg(what),
                      QStringLiteral("global"), QStringLiteral("fields"),
                      QStringLiteral("parameter"));
}

} // namespace

// Holds the server, the stored state and the handlers. Handlers read and change these members
// directly, and q is used to emit the public signals.
class FakeGoogle::Private
{
public:
    // Passes each parsed request and its socket to Private. It returns true for unknown paths too,
    // because route() answers those with its own 404, which leaves missingHandler() nothing to do.
    class Server : public QAbstractHttpServer
    {
    public:
        explicit Server(Private *owner) : m_owner(owner) {}

    protected:
        bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override
        {
            m_owner->handle(request, socket);
            return true;
        }
        void missingHandler(const QHttpServerRequest &, QTcpSocket *) override {}

    private:
        Private *m_owner;
    };

    // Recorded when a code is issued and compared when it is traded in: the client and redirect
    // URI must be the same, and the verifier must hash to the stored challenge.
    struct Grant // what an authorization code stands for
    {
        QString clientId;
        QString redirectUri;
        QString codeChallenge;
        QString scope;
    };

    // A matched request that has not been carried out yet. Keeping the work in run lets respond()
    // replace the answer with a fault, or delay it, before files or tokens change.
    struct Route
    {
        // Empty for the revoke endpoint and for unknown paths, which therefore can be neither held
        // nor faulted.
        std::optional<Operation> op;
        QString fileId; // for Google's 404 text in status faults
        std::function<Reply()> run;
    };

    // A create or update body after parsing, the same for the plain JSON, media and multipart
    // forms.
    struct Upload
    {
        QJsonObject metadata;
        // Absent means the request carried no content, so an update leaves the file's bytes alone.
        // Present but empty means the content becomes empty.
        std::optional<QByteArray> media;
        QString mediaType;
    };

    // A parked request with what is needed to answer it later. The socket is a QPointer because
    // the client may leave and its socket be deleted while the request waits.
    struct Held
    {
        Request req;
        QPointer<QTcpSocket> socket;
        Route route;
    };

    explicit Private(FakeGoogle *q) : q(q), server(this) {}
    ~Private()
    {
        // A trickle outliving the fake would write to a socket nobody serves.
        for (const QPointer<QTimer> &timer : std::as_const(trickles))
            delete timer.data();
    }

    FakeGoogle *q;
    Server server;
    // Stays 0 when listening failed, which is what isListening() tests.
    quint16 port = 0;

    QList<File> files;
    QList<Request> requests;
    // One queue for the different operations. A request takes the first entry for its own
    // operation and leaves the others in place.
    QList<QPair<Operation, Fault>> faults;
    QList<Operation> holds;
    QList<Held> held;
    // Timers belong to their sockets; these guarded pointers only let the destructor stop the ones
    // still running. Entries turn null when a socket takes its timer with it.
    QList<QPointer<QTimer>> trickles;

    // The set checkAccess() consults. A token missing here is refused even if accessTokenSource
    // still knows it, so the two must be changed together when a token is withdrawn.
    QSet<QString> accessTokens;                 // live ones
    // Tokens added through addAccessToken() have no entry here, so revoking a refresh token does
    // not touch them.
    QHash<QString, QString> accessTokenSource;  // access token -> refresh token
    QHash<QString, QString> refreshTokenScopes; // live refresh tokens
    // An entry leaves only when its exchange succeeds, so each code buys one set of tokens.
    QHash<QString, Grant> codes;                // unused authorization codes

    QString aboutEmail;
    QString clientId = QStringLiteral("nuvra-test.apps.googleusercontent.com");
    QString clientSecret = QStringLiteral("nuvra-test-secret");
    std::optional<QString> idToken;
    bool denyConsent = false;
    QUrlQuery lastAuthorizationQuery;
    QString lastAccessToken;
    QString lastRefreshToken;

    // The pointer leads into the list and is good only until a file is added or removed. Null
    // means there is no such id.
    File *findFile(const QString &id)
    {
        for (File &f : files) {
            if (f.id == id)
                return &f;
        }
        return nullptr;
    }

    QString newFileId() { return QStringLiteral("1") + randomString(32); }

    // Earlier access tokens of the same refresh token stay live. A refresh does not invalidate
    // them; expiry and revocation do.
    QString issueAccessToken(const QString &refreshToken)
    {
        const QString token = QStringLiteral("ya29.") + randomString(120);
        accessTokens.insert(token);
        accessTokenSource.insert(token, refreshToken);
        lastAccessToken = token;
        return token;
    }

    // Withdraws the refresh token together with the access tokens issued from it. An unknown token
    // simply changes nothing.
    void revokeRefreshToken(const QString &refresh)
    {
        refreshTokenScopes.remove(refresh);
        for (auto it = accessTokenSource.begin(); it != accessTokenSource.end();) {
            // Erasing returns the next entry, so the iterator moves forward only in the other
            // branch. The access token is dropped from the live set first, while its key can still
            // be read.
            if (it.value() == refresh) {
                accessTokens.remove(it.key());
                it = accessTokenSource.erase(it);
            } else {
                ++it;
            }
        }
    }

    void handle(const QHttpServerRequest &request, QTcpSocket *socket);
    void respond(const Request &req, QTcpSocket *socket, const Route &r);
    void trickle(QTcpSocket *socket, const Reply &reply, int intervalMs);
    static void stream(QTcpSocket *socket, qint64 total, bool announceLength);
    Route route(const Request &req, const QString &encodedPath);

    Reply authorize(const Request &req);
    Reply token(const Request &req);
    Reply revoke(const Request &req);
    Reply listFiles(const Request &req);
    Reply createFile(const Request &req, bool upload);
    Reply updateFile(const Request &req, const QString &id, bool upload);
    Reply getFile(const Request &req, const QString &id);
    Reply deleteFile(const Request &req, const QString &id);
    Reply about(const Request &req);

    std::optional<Reply> checkAccess(const Request &req) const;
    std::optional<Reply> readUpload(const Request &req, bool upload, Upload *out) const;
    Reply fileReply(const Request &req, const File &file) const;
    Reply faultReply(Operation op, const Fault &fault, const QString &fileId) const;

    static QByteArray head(const Reply &reply, qsizetype announced);
    static void write(QTcpSocket *socket, const Reply &reply, bool truncate);
    static void reset(QTcpSocket *socket);
};

void FakeGoogle::Private::handle(const QHttpServerRequest &request, QTcpSocket *socket)
{
    Request req;
    req.method = methodName(request.method());
    const QUrl url = request.url();
    req.path = url.path();
    // The query is taken still encoded, because formDecode() has to see which plus signs were
    // escaped. QUrlQuery by itself does not treat '+' as a space.
    req.query = toUrlQuery(parseForm(url.query(QUrl::FullyEncoded).toLatin1()));
    // Header names are case-insensitive in HTTP, so they are stored in lower case and the handlers
    // look them up that way.
    for (const auto &[name, value] : request.headers())
        req.headers.insert(name.toLower(), value);
    req.body = request.body();
    // Logged before routing, so requests that are held, faulted or unknown appear in the log as
    // well, in order of arrival.
    requests.append(req);

    Route r = route(req, url.path(QUrl::FullyEncoded));
    // One queued hold parks one request; two holds on the same operation park the next two. Faults
    // are not looked at yet, so a held request takes its fault only on release.
    if (r.op && holds.removeOne(*r.op)) {
        held.append({req, socket, std::move(r)});
        emit q->requestHeld();
        return;
    }
    respond(req, socket, r);
}

void FakeGoogle::Private::respond(const Request &req, QTcpSocket *socket, const Route &r)
{
    std::optional<Fault> fault;
    if (r.op) {
        // Takes the oldest fault for this operation. With List A, Token B and List C queued, two
        // list requests get A and then C, while B waits for a token request.
        for (qsizetype i = 0; i < faults.size(); ++i) {
            if (faults[i].first == *r.op) {
                fault = faults.takeAt(i).second;
                break;
            }
        }
    }
    // Marks the two faults under which the server turns the request down, so its handler must not
    // run. A trickled or truncated answer still carries the request out, and the client merely
    // receives it slowly or in part.
    const bool refused = fault && (fault->resetConnection || fault->status > 0);

    // From here the order decides which fault wins when several are set: reset, then status,
    // stream, trickle and last truncation.
    if (!socket || socket->state() != QAbstractSocket::ConnectedState) {
        // Released after the client left: processed all the same, answered to no one.
        if (!refused)
            r.run();
    } else if (fault && fault->resetConnection) {
        reset(socket);
    } else if (fault && fault->status > 0) {
        write(socket, faultReply(*r.op, *fault, r.fileId), false);
    } else if (fault && fault->streamBytes > 0) {
        stream(socket, fault->streamBytes, fault->announceLength);
    } else if (fault && fault->trickleIntervalMs > 0) {
        trickle(socket, r.run(), fault->trickleIntervalMs);
    } else {
        // With truncateBody the change has already been made on the server when the client sees a
        // broken answer. This lets a caller that retries meet its own earlier success.
        write(socket, r.run(), fault && fault->truncateBody);
        // The connection stays open for further requests unless the client asked for it to be
        // closed. A truncated answer closes it in write() anyway.
        if (req.headers.value("connection").toLower() == "close")
            socket->disconnectFromHost();
    }
    // Reached from each branch, also when the client has left, so whoever waits for the signal is
    // not stuck. A held request emits it on release, not on arrival.
    emit q->requestHandled();
}

void FakeGoogle::Private::trickle(QTcpSocket *socket, const Reply &reply, int intervalMs)
{
    // The true length is announced at once, so the client knows the answer is incomplete and keeps
    // waiting while the bytes come in.
    socket->write(head(reply, reply.body.size()));
    // Owned by the socket, so a client that leaves takes the timer with it.
    auto *timer = new QTimer(socket);
    // Clears entries whose timers are gone, so the list does not grow with each trickled answer.
    trickles.removeAll(nullptr);
    trickles.append(timer);
    QObject::connect(socket, &QAbstractSocket::disconnected, timer, &QObject::deleteLater);
    // Sends one byte per tick and stops on the tick that sends the last, so 20 bytes at 50 ms take
    // about a second. The body is copied into the lambda because the Reply is gone by then, and
    // the lambda is mutable so that it can count. An empty body ends on the first tick.
    QObject::connect(timer, &QTimer::timeout, socket,
                     [socket, timer, body = reply.body, sent = qsizetype(0)]() mutable {
                         if (sent < body.size())
                             socket->write(body.mid(sent++, 1));
                         if (sent >= body.size())
                             timer->deleteLater();
                     });
    timer->start(intervalMs);
}

void FakeGoogle::Private::stream(QTcpSocket *socket, qint64 total, bool announceLength)
{
    // Without an announced length the end of the body is the end of the connection, hence the
    // Connection: close header. With one, the client can judge the size before reading the body.
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                  + (announceLength ? "Content-Length: " + QByteArray::number(total) + "\r\n"
                                    : QByteArray("Connection: close\r\n"))
                  + "\r\n");
    // Refilled as the client drains it; a client that leaves takes the connection along.
    const QByteArray filler(256 * 1024, ' ');
    // Shared, because the lambda is copied into the connection and also called directly below.
    // Both copies must count the same bytes.
    auto sent = std::make_shared<qint64>(0);
    const auto refill = [socket, total, announceLength, filler, sent] {
        // Stops writing once 4 x 256 KiB = 1 MiB is waiting, so memory stays bounded however large
        // the total is. A total of 600000 goes out as 262144, 262144 and 75712 bytes.
        while (*sent < total && socket->bytesToWrite() < 4 * filler.size()) {
            const qint64 n = std::min<qint64>(filler.size(), total - *sent);
            socket->write(filler.constData(), n);
            *sent += n;
        }
        // Closes only after the buffer has drained. With an announced length there is no need to
        // close, since the client can count.
        if (*sent >= total && !announceLength && socket->bytesToWrite() == 0)
            socket->disconnectFromHost();
    };
    QObject::connect(socket, &QAbstractSocket::bytesWritten, socket, refill);
    // The first call starts the flow; later ones come from bytesWritten, which would not fire if
    // nothing had been written.
    refill();
}

FakeGoogle::Private::Route FakeGoogle::Private::route(const Request &req, const QString &encodedPath)
{
    // Splits the path while it is still encoded and decodes each segment after that, so an escaped
    // slash in an id does not create another segment: "files/a%2Fb" ends in the single segment
    // "a/b".
    QStringList segments;
    for (const QString &s : encodedPath.split(u'/', Qt::SkipEmptyParts))
        segments << QUrl::fromPercentEncoding(s.toUtf8());
    const QByteArray &m = req.method;
    // Compares segment by segment, with "{id}" matching anything. The counts must be equal, so a
    // longer path does not match a shorter pattern.
    auto is = [&](std::initializer_list<const char *> expected) {
        if (qsizetype(expected.size()) != segments.size())
            return false;
        qsizetype i = 0;
        for (const char *e : expected) {
            if (qstrcmp(e, "{id}") != 0 && segments[i] != QLatin1String(e))
                return false;
            ++i;
        }
        return true;
    };

    // The lambdas copy the request and id, because a held route outlives the variables it was
    // built from. Only the pointer to this object is shared.
    if (m == "GET" && is({"o", "oauth2", "v2", "auth"}))
        return {Operation::Authorize, {}, [=, this] { return authorize(req); }};
    if (m == "POST" && is({"token"}))
        return {Operation::Token, {}, [=, this] { return token(req); }};
    if (m == "POST" && is({"revoke"}))
        return {std::nullopt, {}, [=, this] { return revoke(req); }};
    if (m == "GET" && is({"drive", "v3", "about"}))
        return {Operation::About, {}, [=, this] { return about(req); }};
    if (is({"drive", "v3", "files"})) {
        if (m == "GET")
            return {Operation::List, {}, [=, this] { return listFiles(req); }};
        if (m == "POST")
            return {Operation::Create, {}, [=, this] { return createFile(req, false); }};
    }
    if (is({"drive", "v3", "files", "{id}"})) {
        // The id is stored in the route as well as captured, so that a 404 fault can name the file
        // without running the handler.
        const QString id = segments.last();
        if (m == "GET")
            return {Operation::Download, id, [=, this] { return getFile(req, id); }};
        if (m == "DELETE")
            return {Operation::Delete, id, [=, this] { return deleteFile(req, id); }};
        if (m == "PATCH")
            return {Operation::Update, id, [=, this] { return updateFile(req, id, false); }};
    }
    if (m == "POST" && is({"upload", "drive", "v3", "files"}))
        return {Operation::Create, {}, [=, this] { return createFile(req, true); }};
    if (m == "PATCH" && is({"upload", "drive", "v3", "files", "{id}"})) {
        const QString id = segments.last();
        return {Operation::Update, id, [=, this] { return updateFile(req, id, true); }};
    }
    // Also reached when a known path is used with a method it does not support; the answer is 404
    // then too. It needs no access token.
    return {std::nullopt, {}, [] {
                return driveError(404, QStringLiteral("notFound"), QStringLiteral("Not Found"));
            }};
}

// The announced length is passed in apart from the body, so truncation can promise more than it
// delivers.
QByteArray FakeGoogle::Private::head(const Reply &reply, qsizetype announced)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' '
        + reasonPhrase(reply.status) + "\r\n";
    for (const auto &[name, value] : reply.headers)
        head += name + ": " + value + "\r\n";
    if (!reply.contentType.isEmpty())
        head += "Content-Type: " + reply.contentType + "\r\n";
    // A 204 or 304 has no body, so no length is announced for it.
    if (reply.status != 204 && reply.status != 304)
        head += "Content-Length: " + QByteArray::number(announced) + "\r\n";
    return head + "\r\n";
}

void FakeGoogle::Private::write(QTcpSocket *socket, const Reply &reply, bool truncate)
{
    // The normal case: head and body in one write, with the true length, and the connection left
    // open.
    if (!truncate) {
        socket->write(head(reply, reply.body.size()) + reply.body);
        return;
    }
    // Only a cut after a complete head reaches the client as an error (see
    // reset()); a bodyless answer is cut inside a made-up body instead.
    const bool bodyless = reply.status == 204 || reply.status == 304;
    socket->write(bodyless ? kCutHead
                           : head(reply, reply.body.size() + 64) + reply.body.left(reply.body.size() / 2));
    // Closes in an orderly way after the buffered bytes are sent. A 100-byte body is announced as
    // 164 and cut after 50, so the client sees the connection end too early.
    socket->disconnectFromHost();
}

void FakeGoogle::Private::reset(QTcpSocket *socket)
{
    // QNetworkAccessManager silently resends an idempotent request when the
    // connection drops before the response head is complete (a varying number
    // of times). The reset therefore comes after a complete head, mid-body,
    // where every client sees it.
    socket->write(kCutHead);
    // Pushes the head to the system now, because abort() discards what is still in the socket's
    // own buffer.
    socket->flush();
#ifdef Q_OS_UNIX
    // Linger 0 makes close() send RST instead of an orderly FIN.
    const linger hard{1, 0};
    ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
#endif
    socket->abort();
}

// Builds the error in the form the endpoint would use: an HTML page for authorize, the flat OAuth
// object for token, and Drive's nested object for the rest. A fault that gives only a status gets
// a reason chosen from that status.
Reply FakeGoogle::Private::faultReply(Operation op, const Fault &fault,
                                                           const QString &fileId) const
{
    const int s = fault.status;
    if (op == Operation::Authorize)
        return htmlError(s, fault.reason.isEmpty() ? QStringLiteral("server_error") : fault.reason,
                         QStringLiteral("Something went wrong."));
    if (op == Operation::Token) {
        QString error = fault.reason;
        QString description = QString::fromLatin1(reasonPhrase(s));
        // Only a missing reason is filled in. A 400 becomes invalid_grant, the answer for a dead
        // refresh token, and a 401 becomes invalid_client. A reason set by the caller is sent as
        // it stands, with the plain status text as its description.
        if (error.isEmpty()) {
            if (s == 400) {
                error = QStringLiteral("invalid_grant");
            } else if (s == 401) {
                error = QStringLiteral("invalid_client");
                description = QStringLiteral("Unauthorized");
            } else if (s == 429) {
                error = QStringLiteral("rate_limit_exceeded");
            } else if (s >= 500) {
                error = QStringLiteral("internal_failure");
                description = QStringLiteral("Backend Error");
            } else {
                error = QStringLiteral("invalid_request");
            }
        }
        return oauthError(s, error, description);
    }

    // A bare 401 looks exactly like a rejected access token, header included. With a reason set it
    // goes through the table below and carries no WWW-Authenticate header.
    if (s == 401 && fault.reason.isEmpty())
        return unauthenticated(true);
    // Operations on a single file name that file in the message. Listing, creating and about have
    // no id and get the general text.
    if (s == 404 && fault.reason.isEmpty())
        return fileId.isEmpty() ? driveError(404, QStringLiteral("notFound"), QStringLiteral("Not Found"))
                                : fileNotFound(fileId);
    struct Known
    {
        const char *reason;
        const char *domain;
        const char *message;
    };
    // Domain and message that go with a reason. A reason not listed is still sent, with domain
    // "global" and the status text as its message.
    static const Known known[] = {
        {"rateLimitExceeded", "usageLimits", "Rate Limit Exceeded"},
        {"userRateLimitExceeded", "usageLimits", "User Rate Limit Exceeded"},
        {"forbidden", "global", "Forbidden"},
        {"insufficientPermissions", "global", "Insufficient Permission: Request had insufficient authentication scopes."},
        {"storageQuotaExceeded", "global", "The user's Drive storage quota has been exceeded."},
        {"backendError", "global", "Backend Error"},
        {"internalError", "global", "Internal Error"},
        {"badRequest", "global", "Bad Request"},
        {"authError", "global", "Invalid Credentials"},
        {"notFound", "global", "Not Found"},
    };
    QString reason = fault.reason;
    if (reason.isEmpty()) {
        // A bare 403 means rate limiting here, the same as 429. To get a permission error the
        // fault has to name its reason, such as "insufficientPermissions".
        if (s == 403 || s == 429)
            reason = QStringLiteral("rateLimitExceeded");
        else if (s >= 500)
            reason = QStringLiteral("backendError");
        else
            reason = QStringLiteral("badRequest");
    }
    QString domain = QStringLiteral("global");
    QString message = QString::fromLatin1(reasonPhrase(s));
    for (const Known &k : known) {
        if (reason == QLatin1String(k.reason)) {
            domain = QString::fromLatin1(k.domain);
            message = QString::fromLatin1(k.message);
        }
    }
    QString statusName;
    if (s == 401)
        statusName = QStringLiteral("UNAUTHENTICATED");
    else if (s == 429)
        statusName = QStringLiteral("RESOURCE_EXHAUSTED");
    return driveError(s, reason, message, domain, {}, {}, statusName);
}

// ---- OAuth ------------------------------------------------------------------

Reply FakeGoogle::Private::authorize(const Request &req)
{
    const QUrlQuery &query = req.query;
    // Stored before the checks, so the query can be inspected even when the request is refused.
    lastAuthorizationQuery = query;
    auto invalid = [](const QString &detail) {
        return htmlError(400, QStringLiteral("invalid_request"), detail);
    };
    const QString redirectUri = queryValue(query, QStringLiteral("redirect_uri"));
    const QString challenge = queryValue(query, QStringLiteral("code_challenge"));
    const QString scope = queryValue(query, QStringLiteral("scope"));

    // These checks come before the consent decision, and their failures answer with a page instead
    // of a redirect: nothing is sent to a redirect URI that has not been accepted.
    if (queryValue(query, QStringLiteral("client_id")) != clientId)
        return invalid(QStringLiteral("The OAuth client was not found."));
    if (queryValue(query, QStringLiteral("response_type")) != u"code")
        return invalid(QStringLiteral("Invalid response_type."));
    if (!isLoopbackRedirect(redirectUri))
        return invalid(QStringLiteral("Invalid redirect_uri: %1").arg(redirectUri));
    if (scope.trimmed().isEmpty())
        return invalid(QStringLiteral("Missing required parameter: scope"));
    if (!isPkceString(challenge))
        return invalid(QStringLiteral("Invalid code_challenge."));
    if (queryValue(query, QStringLiteral("code_challenge_method")) != u"S256")
        return invalid(QStringLiteral("Invalid code_challenge_method."));

    // Values are percent-encoded as Google does: '/' and ':' stay, spaces become '+'.
    auto enc = [](const QString &v, const QByteArray &keep = {}) {
        return QString::fromLatin1(QUrl::toPercentEncoding(v, keep));
    };
    QStringList params;
    // State is echoed only if it was sent, and with its value unchanged, so the client can match
    // the answer to its own request. A blank state is still echoed.
    const bool hasState = query.hasQueryItem(QStringLiteral("state"));
    const QString state = queryValue(query, QStringLiteral("state"));
    if (denyConsent) {
        // Refused consent is reported through the redirect, not as an error page. No code is
        // stored.
        params << QStringLiteral("error=access_denied");
        if (hasState)
            params << QStringLiteral("state=") + enc(state);
    } else {
        const QString code = QStringLiteral("4/0A") + randomString(70);
        // The grant remembers the client and redirect URI of this moment, so changing the client
        // later makes the code worthless.
        codes.insert(code, Grant{clientId, redirectUri, challenge, scope});
        if (hasState)
            params << QStringLiteral("state=") + enc(state);
        // Spaces in the scope are kept by the encoding and then turned into '+'. A literal plus
        // has already become %2B by then, so the two cannot be confused.
        params << QStringLiteral("code=") + enc(code, "/")
               << QStringLiteral("scope=") + enc(scope, ":/ ").replace(u' ', u'+')
               << QStringLiteral("authuser=0") << QStringLiteral("prompt=consent");
    }
    // A query already in the redirect URI is kept and the new parameters follow it, so "x=1"
    // becomes "x=1&state=...". Strict mode takes the parameters as encoded above.
    QUrl location(redirectUri);
    const QString existing = location.query(QUrl::FullyEncoded);
    location.setQuery((existing.isEmpty() ? QString() : existing + u'&') + params.join(u'&'),
                      QUrl::StrictMode);
    Reply r{302, kHtmlType, "<HTML><HEAD><TITLE>Moved Temporarily</TITLE></HEAD></HTML>\n", {}};
    r.headers.append({"Location", location.toEncoded()});
    return r;
}

Reply FakeGoogle::Private::token(const Request &req)
{
    const auto contentType = parseHeaderValue(req.headers.value("content-type"));
    // Only the bare type is compared, so a charset parameter does no harm.
    if (!contentType || contentType->value != "application/x-www-form-urlencoded")
        return oauthError(400, QStringLiteral("invalid_request"),
                          QStringLiteral("Invalid content type; expected application/x-www-form-urlencoded."));
    const auto form = parseForm(req.body);

    QString givenId = formValue(form, QStringLiteral("client_id"));
    QString givenSecret = formValue(form, QStringLiteral("client_secret"));
    const QByteArray authorization = req.headers.value("authorization");
    // Credentials in a Basic header override those in the form. They are form-decoded after the
    // base64 step, and a value without a colon is ignored, leaving the form's pair in use.
    if (authorization.toLower().startsWith("basic ")) {
        const QByteArray pair = QByteArray::fromBase64(authorization.mid(6).trimmed());
        const qsizetype colon = pair.indexOf(':');
        if (colon >= 0) {
            givenId = formDecode(pair.left(colon));
            givenSecret = formDecode(pair.mid(colon + 1));
        }
    }

    const QString grantType = formValue(form, QStringLiteral("grant_type"));
    // The grant type is judged before the client, so an unsupported type is reported even when the
    // client is wrong. Client checks then cover both grants.
    if (grantType.isEmpty())
        return oauthError(400, QStringLiteral("invalid_request"),
                          QStringLiteral("Missing required parameter: grant_type"));
    if (grantType != u"authorization_code" && grantType != u"refresh_token")
        return oauthError(400, QStringLiteral("unsupported_grant_type"),
                          QStringLiteral("Invalid grant_type: %1").arg(grantType));
    if (givenId.isEmpty())
        return oauthError(400, QStringLiteral("invalid_request"),
                          QStringLiteral("Could not determine client ID from request."));
    if (givenId != clientId)
        return oauthError(401, QStringLiteral("invalid_client"),
                          QStringLiteral("The OAuth client was not found."));
    if (givenSecret != clientSecret)
        return oauthError(401, QStringLiteral("invalid_client"), QStringLiteral("Unauthorized"));

    if (grantType == u"refresh_token") {
        const QString refresh = formValue(form, QStringLiteral("refresh_token"));
        if (refresh.isEmpty())
            return oauthError(400, QStringLiteral("invalid_request"),
                              QStringLiteral("Missing required parameter: refresh_token"));
        // A revoked token and one that never existed get the same invalid_grant, the sign for a
        // client that the user has to consent again.
        if (!refreshTokenScopes.contains(refresh))
            return oauthError(400, QStringLiteral("invalid_grant"),
                              QStringLiteral("Token has been expired or revoked."));
        // The scope granted with the refresh token is returned as it was; a scope in the request
        // is not read. The answer holds no refresh_token, so the client must keep the one it has.
        const QString scope = refreshTokenScopes.value(refresh);
        QJsonObject body{{"access_token", issueAccessToken(refresh)},
                         {"expires_in", 3599},
                         {"scope", scope},
                         {"token_type", QStringLiteral("Bearer")}};
        // On a refresh the id token is added only if the granted scope lists "openid" as a whole
        // word. The code exchange below adds it whenever one is set.
        if (idToken && scope.split(u' ').contains(QStringLiteral("openid")))
            body.insert("id_token", *idToken);
        return jsonReply(200, body);
    }

    const QString code = formValue(form, QStringLiteral("code"));
    if (code.isEmpty())
        return oauthError(400, QStringLiteral("invalid_request"),
                          QStringLiteral("Missing required parameter: code"));
    // An unknown code, a used one and one issued to another client are answered alike. The
    // iterator stays usable until the erase below, because nothing in between changes the hash.
    const auto grant = codes.constFind(code);
    if (grant == codes.cend() || grant->clientId != givenId)
        return oauthError(400, QStringLiteral("invalid_grant"), QStringLiteral("Bad Request"));
    if (!formHas(form, QStringLiteral("redirect_uri")))
        return oauthError(400, QStringLiteral("invalid_request"),
                          QStringLiteral("Missing required parameter: redirect_uri"));
    // The redirect URI must equal the one from the authorize request character for character; no
    // normalising takes place.
    if (formValue(form, QStringLiteral("redirect_uri")) != grant->redirectUri)
        return oauthError(400, QStringLiteral("redirect_uri_mismatch"), QStringLiteral("Bad Request"));
    const QString verifier = formValue(form, QStringLiteral("code_verifier"));
    if (verifier.isEmpty())
        return oauthError(400, QStringLiteral("invalid_grant"), QStringLiteral("Missing code verifier."));
    // Hashing the verifier must reproduce the stored challenge, which ties the exchange to whoever
    // started the sign-in.
    if (!isPkceString(verifier) || pkceChallenge(verifier) != grant->codeChallenge)
        return oauthError(400, QStringLiteral("invalid_grant"), QStringLiteral("Bad Request"));

    // The scope is copied first, because erasing the code invalidates the grant. The code is spent
    // only here, so an exchange refused by the checks above can be repeated with correct values.
    const QString scope = grant->scope;
    codes.erase(grant);
    const QString refresh = QStringLiteral("1//0") + randomString(100);
    refreshTokenScopes.insert(refresh, scope);
    lastRefreshToken = refresh;
    QJsonObject body{{"access_token", issueAccessToken(refresh)},
                     {"expires_in", 3599},
                     {"refresh_token", refresh},
                     {"scope", scope},
                     {"token_type", QStringLiteral("Bearer")}};
    if (idToken)
        body.insert("id_token", *idToken);
    return jsonReply(200, body);
}

Reply FakeGoogle::Private::revoke(const Request &req)
{
    // The token may come in the query or in the form body; the query is used when it has one.
    QString token = queryValue(req.query, QStringLiteral("token"));
    if (token.isEmpty())
        token = formValue(parseForm(req.body), QStringLiteral("token"));
    // Revoking a refresh token also ends its access tokens. Revoking an access token ends that one
    // alone, and its refresh token can still issue others.
    if (refreshTokenScopes.contains(token)) {
        revokeRefreshToken(token);
    } else if (accessTokens.contains(token)) {
        accessTokens.remove(token);
        accessTokenSource.remove(token);
    } else {
        return oauthError(400, QStringLiteral("invalid_token"),
                          QStringLiteral("Token expired or revoked"));
    }
    return jsonReply(200, QJsonObject{});
}

// ---- Drive ------------------------------------------------------------------

std::optional<Reply> FakeGoogle::Private::checkAccess(const Request &req) const
{
    // An empty result means access is granted; otherwise the caller returns the 401 it gets. Each
    // Drive handler calls this first, so a request without a live token learns nothing about which
    // files exist.
    const QByteArray authorization = req.headers.value("authorization").trimmed();
    if (authorization.isEmpty())
        return unauthenticated(false);
    const qsizetype space = authorization.indexOf(' ');
    // The scheme is compared without regard to case. Another scheme counts as credentials given
    // but not accepted.
    if (space < 0 || authorization.left(space).toLower() != "bearer")
        return unauthenticated(true);
    const QString token = QString::fromUtf8(authorization.mid(space + 1).trimmed());
    if (!accessTokens.contains(token))
        return unauthenticated(true);
    return std::nullopt;
}

// Reads the file resource and media of a create/update body. Returns an error
// reply when the request is malformed.
std::optional<Reply>
FakeGoogle::Private::readUpload(const Request &req, bool upload, Upload *out) const
{
    // A blank body is allowed and means no metadata, so defaults apply on create and nothing is
    // renamed on update. Anything else has to be a JSON object; an array is a parse error.
    auto parseMetadata = [&](const QByteArray &json) -> std::optional<Reply> {
        if (json.trimmed().isEmpty()) {
            out->metadata = {};
            return std::nullopt;
        }
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject())
            return driveError(400, QStringLiteral("parseError"), QStringLiteral("Parse Error"));
        out->metadata = doc.object();
        return std::nullopt;
    };
    const QByteArray contentType = req.headers.value("content-type");

    if (!upload) {
        // Without a body the content type is not checked, and media stays absent.
        if (req.body.trimmed().isEmpty())
            return std::nullopt;
        const auto type = parseHeaderValue(contentType);
        if (!type || type->value != "application/json")
            return badRequest(QStringLiteral("Bad content type. Please use application/json."));
        return parseMetadata(req.body);
    }

    if (!req.query.hasQueryItem(QStringLiteral("uploadType")))
        return badRequest(QStringLiteral("Upload requests must include an uploadType URL parameter."));
    const QString uploadType = queryValue(req.query, QStringLiteral("uploadType"));
    if (uploadType == u"media") {
        // A media upload is all content: the body is taken unparsed, even if empty, and the
        // metadata stays empty.
        out->media = req.body;
        const auto type = parseHeaderValue(contentType);
        out->mediaType = type && !type->value.isEmpty() ? QString::fromLatin1(type->value) : QString();
        return std::nullopt;
    }
    if (uploadType != u"multipart")
        return badParameter(QStringLiteral("uploadType"),
                            QStringLiteral("Invalid upload type: %1").arg(uploadType));

    const auto type = parseHeaderValue(contentType);
    if (!type || type->value != "multipart/related")
        return badRequest(QStringLiteral("Bad content type. Please use multipart."));
    const auto parts = parseMultipart(req.body, type->params.value("boundary"));
    if (!parts)
        return badRequest(QStringLiteral("Malformed multipart body."));
    // Order matters: the first part is read as metadata and the second as content.
    if (parts->size() != 2)
        return badRequest(QStringLiteral("Multipart upload requires exactly two parts, metadata and media."));

    const auto metaType = parseHeaderValue(parts->at(0).headers.value("content-type"));
    if (!metaType || metaType->value != "application/json")
        return badRequest(QStringLiteral("Metadata part must be application/json."));
    if (auto error = parseMetadata(parts->at(0).body))
        return error;

    const MimePart &media = parts->at(1);
    const QByteArray encoding = media.headers.value("content-transfer-encoding").trimmed().toLower();
    if (encoding == "base64") {
        // The decoder is strict and would stop at line breaks, which base64 in MIME bodies
        // commonly has, so they are taken out first. Any other stray character makes the request
        // fail.
        const auto decoded = QByteArray::fromBase64Encoding(
            QByteArray(media.body).replace("\r", "").replace("\n", ""),
            QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return badRequest(QStringLiteral("Malformed base64 media."));
        out->media = *decoded;
    } else if (encoding.isEmpty() || encoding == "binary" || encoding == "8bit" || encoding == "7bit") {
        out->media = media.body;
    } else {
        return badRequest(QStringLiteral("Unsupported Content-Transfer-Encoding."));
    }
    // A part without a type gives an empty string, and createFile() then falls back to its own
    // default.
    const auto mediaType = parseHeaderValue(media.headers.value("content-type"));
    out->mediaType = mediaType ? QString::fromLatin1(mediaType->value) : QString();
    return std::nullopt;
}

Reply FakeGoogle::Private::fileReply(const Request &req, const File &file) const
{
    // Used for the file resource after a create, an update or a metadata read, so the three follow
    // the same field rules.
    if (!req.query.hasQueryItem(QStringLiteral("fields")))
        return jsonReply(200, fileJson(file, kDefaultFileFields));
    const auto sel = parseFields(queryValue(req.query, QStringLiteral("fields")));
    if (!sel)
        return invalidFieldSelection(queryValue(req.query, QStringLiteral("fields")));
    QSet<QString> which;
    for (auto it = sel->cbegin(); it != sel->cend(); ++it) {
        // The fields of a single file have no members below them, so "name/x" or "id(y)" is
        // refused.
        if (!it.value().isEmpty())
            return invalidFieldSelection(it.key());
        if (it.key() == u"*")
            which.unite(kFileFields);
        else if (kFileFields.contains(it.key()))
            which.insert(it.key());
        else
            return invalidFieldSelection(it.key());
    }
    return jsonReply(200, fileJson(file, which));
}

Reply FakeGoogle::Private::listFiles(const Request &req)
{
    if (auto denied = checkAccess(req))
        return *denied;

    // The two spaces are separate: a file with the app data parent is found only through that
    // space, other files only through "drive". Without the parameter only "drive" is searched, so
    // app data stays out of the result.
    bool inAppData = false;
    bool inDrive = false;
    const QString spaces = req.query.hasQueryItem(QStringLiteral("spaces"))
        ? queryValue(req.query, QStringLiteral("spaces"))
        : QStringLiteral("drive");
    for (const QString &space : spaces.split(u',')) {
        if (space.trimmed() == kAppData)
            inAppData = true;
        else if (space.trimmed() == u"drive")
            inDrive = true;
        else
            return badParameter(QStringLiteral("spaces"));
    }

    std::optional<QString> name;
    const QString q = queryValue(req.query, QStringLiteral("q"));
    if (!q.trimmed().isEmpty()) {
        // An unreadable query is an error. Treating it as no filter would return more files than
        // were asked for.
        name = parseNameQuery(q);
        if (!name)
            return badParameter(QStringLiteral("q"));
    }

    QList<const File *> matches;
    for (const File &f : files) {
        const bool appData = f.parents.contains(kAppData);
        // Names match exactly, including case, and several files may share a name. They come back
        // in the order they were added.
        if ((appData ? inAppData : inDrive) && (!name || f.name == *name))
            matches << &f;
    }

    // Without a selector the answer has a fixed shape. With one, it holds just the members asked
    // for.
    if (!req.query.hasQueryItem(QStringLiteral("fields"))) {
        QJsonArray list;
        for (const File *f : matches)
            list.append(fileJson(*f, kDefaultFileFields));
        return jsonReply(200, QJsonObject{{"kind", QStringLiteral("drive#fileList")},
                                          {"incompleteSearch", false},
                                          {"files", list}});
    }
    const QString fields = queryValue(req.query, QStringLiteral("fields"));
    const auto sel = parseFields(fields);
    if (!sel)
        return invalidFieldSelection(fields);
    QJsonObject out;
    for (auto it = sel->cbegin(); it != sel->cend(); ++it) {
        const QString &key = it.key();
        if (key == u"kind" || key == u"*")
            out.insert("kind", QStringLiteral("drive#fileList"));
        if (key == u"incompleteSearch" || key == u"*")
            out.insert("incompleteSearch", false);
        if (key == u"files" || key == u"*") {
            QString unknown;
            // The star at the top level selects whole files, which the empty set stands for. An
            // unknown name is reported as "files/" plus that name.
            const auto which = fileSelection(key == u"*" ? QSet<QString>() : it.value(), &unknown);
            if (!which)
                return invalidFieldSelection(QStringLiteral("files/%1").arg(unknown));
            QJsonArray list;
            for (const File *f : matches)
                list.append(fileJson(*f, *which));
            out.insert("files", list);
        } else if (key != u"kind" && key != u"incompleteSearch" && key != u"nextPageToken"
                   && key != u"*") {
            return invalidFieldSelection(key);
        }
        // nextPageToken: every listing fits one page, so Google omits it.
    }
    return jsonReply(200, out);
}

Reply FakeGoogle::Private::createFile(const Request &req, bool upload)
{
    if (auto denied = checkAccess(req))
        return *denied;
    Upload u;
    if (auto error = readUpload(req, upload, &u))
        return *error;

    // The body is validated completely before a file is stored, so a create refused for its
    // metadata leaves the list unchanged.
    const QJsonObject &meta = u.metadata;
    if (meta.contains("name") && !meta.value("name").isString())
        return badParameter(QStringLiteral("name"));
    if (meta.contains("mimeType") && !meta.value("mimeType").isString())
        return badParameter(QStringLiteral("mimeType"));
    QStringList parents;
    if (meta.contains("parents")) {
        if (!meta.value("parents").isArray())
            return badParameter(QStringLiteral("parents"));
        for (const QJsonValue &v : meta.value("parents").toArray()) {
            if (!v.isString())
                return badParameter(QStringLiteral("parents"));
            parents << v.toString();
        }
    }
    // Zero or one parent is allowed. A parent must be one of the two special names or the id of a
    // stored file; with none given the file goes under root.
    if (parents.size() > 1)
        return driveError(403, QStringLiteral("cannotAddParent"),
                          QStringLiteral("Increasing the number of parents is not allowed."));
    for (const QString &p : std::as_const(parents)) {
        if (p != kAppData && p != kRoot && !findFile(p))
            return fileNotFound(p);
    }
    if (parents.isEmpty())
        parents << kRoot;

    File f;
    f.id = newFileId();
    f.name = meta.value("name").toString(QStringLiteral("Untitled"));
    f.parents = parents;
    // The type comes from the metadata if given, else from the media part, and as a last resort it
    // is the generic binary type.
    f.mimeType = meta.value("mimeType").toString(u.mediaType);
    if (f.mimeType.isEmpty())
        f.mimeType = QString::fromLatin1(kOctetStream);
    // A create without media makes an empty file, not an error.
    f.content = u.media.value_or(QByteArray());
    files.append(f);
    return fileReply(req, f);
}

Reply FakeGoogle::Private::updateFile(const Request &req, const QString &id,
                                                           bool upload)
{
    if (auto denied = checkAccess(req))
        return *denied;
    // The pointer survives the parsing below because readUpload() does not touch the file list. An
    // unknown id is reported before the body is looked at.
    File *f = findFile(id);
    if (!f)
        return fileNotFound(id);
    Upload u;
    if (auto error = readUpload(req, upload, &u))
        return *error;
    const QJsonObject &meta = u.metadata;
    // Files cannot be moved by an update, so any parents member is refused. An id is tolerated if
    // it repeats the one in the path.
    if (meta.contains("parents") || (meta.contains("id") && meta.value("id").toString() != id))
        return driveError(403, QStringLiteral("fieldNotWritable"),
                          QStringLiteral("The resource body includes fields which are not directly writable."));
    if (meta.contains("name") && !meta.value("name").isString())
        return badParameter(QStringLiteral("name"));
    if (meta.contains("mimeType") && !meta.value("mimeType").isString())
        return badParameter(QStringLiteral("mimeType"));

    // Changes start only after the body and metadata checks have passed, so a refusal up to here
    // leaves the file as it was. Members that are not sent keep their value.
    if (meta.contains("name"))
        f->name = meta.value("name").toString();
    if (meta.contains("mimeType"))
        f->mimeType = meta.value("mimeType").toString();
    // Sent but empty media clears the content; absent media leaves it.
    if (u.media)
        f->content = *u.media;
    return fileReply(req, *f);
}

Reply FakeGoogle::Private::getFile(const Request &req, const QString &id)
{
    if (auto denied = checkAccess(req))
        return *denied;
    const File *f = findFile(id);
    if (!f)
        return fileNotFound(id);
    const QString alt = queryValue(req.query, QStringLiteral("alt"));
    // Returns the stored bytes under the file's own type and ignores any "fields". Without
    // alt=media the same path returns the file's description instead.
    if (alt == u"media")
        return {200, f->mimeType.isEmpty() ? kOctetStream : f->mimeType.toUtf8(), f->content, {}};
    if (!alt.isEmpty() && alt != u"json")
        return badParameter(QStringLiteral("alt"));
    return fileReply(req, *f);
}

Reply FakeGoogle::Private::deleteFile(const Request &req, const QString &id)
{
    if (auto denied = checkAccess(req))
        return *denied;
    for (qsizetype i = 0; i < files.size(); ++i) {
        if (files[i].id == id) {
            files.removeAt(i);
            // Returns straight after the removal, which shifts the indexes. A second delete of the
            // same id gets the 404 below.
            return {204, {}, {}, {}};
        }
    }
    return fileNotFound(id);
}

Reply FakeGoogle::Private::about(const Request &req)
{
    if (auto denied = checkAccess(req))
        return *denied;
    // This is the one handler where "fields" is mandatory; the others have a default set.
    if (!req.query.hasQueryItem(QStringLiteral("fields")))
        return driveError(400, QStringLiteral("required"),
                          QStringLiteral("The 'fields' parameter is required for this method."),
                          QStringLiteral("global"), QStringLiteral("fields"),
                          QStringLiteral("parameter"));
    const QString fields = queryValue(req.query, QStringLiteral("fields"));
    const auto sel = parseFields(fields);
    if (!sel)
        return invalidFieldSelection(fields);

    // The display name is the part of the address before the @. With no address set it is empty
    // and emailAddress is left out, so a client can be shown an account without one.
    QJsonObject user{{"kind", QStringLiteral("drive#user")},
                     {"displayName", aboutEmail.section(u'@', 0, 0)},
                     {"me", true}};
    if (!aboutEmail.isEmpty())
        user.insert("emailAddress", aboutEmail);
    QJsonObject out;
    for (auto it = sel->cbegin(); it != sel->cend(); ++it) {
        if (it.key() == u"kind" || it.key() == u"*")
            out.insert("kind", QStringLiteral("drive#about"));
        if (it.key() == u"user" || it.key() == u"*") {
            // The conditional yields a temporary set, whose life the const reference extends to
            // the end of the block.
            const QSet<QString> &subs = it.key() == u"*" ? QSet<QString>() : it.value();
            if (subs.isEmpty() || subs.contains(QStringLiteral("*"))) {
                out.insert("user", user);
                continue;
            }
            QJsonObject picked;
            for (const QString &s : subs) {
                if (s != u"kind" && s != u"displayName" && s != u"me" && s != u"emailAddress")
                    return invalidFieldSelection(QStringLiteral("user/%1").arg(s));
                // A known field that has no value right now is skipped without an error, so asking
                // for the address can return an empty user object.
                if (user.contains(s))
                    picked.insert(s, user.value(s));
            }
            out.insert("user", picked);
        } else if (it.key() != u"kind" && it.key() != u"*") {
            return invalidFieldSelection(it.key());
        }
    }
    return jsonReply(200, out);
}

// ---- FakeGoogle -------------------------------------------------------------

FakeGoogle::FakeGoogle(QObject *parent) : QObject(parent), d(std::make_unique<Private>(this))
{
    // Port 0 lets the system pick a free port, so several instances can run side by side. The
    // chosen port is then read through the URL methods.
    d->port = d->server.listen(QHostAddress::LocalHost, 0);
}

// Defined here, where Private is a complete type, since the unique_ptr needs that to delete it.
FakeGoogle::~FakeGoogle() = default;

bool FakeGoogle::isListening() const { return d->port != 0; }

QUrl FakeGoogle::rootUrl() const
{
    // The other URLs are resolved against this one. It is of use only while isListening() is true,
    // as the port is 0 otherwise.
    return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(d->port));
}

QUrl FakeGoogle::authUrl() const { return rootUrl().resolved(QUrl(QStringLiteral("o/oauth2/v2/auth"))); }
QUrl FakeGoogle::tokenUrl() const { return rootUrl().resolved(QUrl(QStringLiteral("token"))); }
QUrl FakeGoogle::revokeUrl() const { return rootUrl().resolved(QUrl(QStringLiteral("revoke"))); }

// Stores a file without a request, so nothing is logged and no token is needed. Parents are taken
// unchecked, and an empty list means root.
QString FakeGoogle::addFile(const QString &name, const QByteArray &content, const QStringList &parents)
{
    File f{d->newFileId(), name, parents.isEmpty() ? QStringList{kRoot} : parents,
           QStringLiteral("application/json"), content};
    d->files.append(f);
    return f.id;
}

// A snapshot: later requests do not change the list already returned.
QList<FakeGoogle::File> FakeGoogle::files() const { return d->files; }

std::optional<FakeGoogle::File> FakeGoogle::file(const QString &id) const
{
    if (const File *f = d->findFile(id))
        return *f;
    return std::nullopt;
}

QList<FakeGoogle::Request> FakeGoogle::requests() const { return d->requests; }
// Empties the log only. Held requests keep their own copy and can still be released.
void FakeGoogle::clearRequests() { d->requests.clear(); }

// The token has no refresh token behind it, so it lasts until it is revoked by itself or
// expireAccessTokens() is called.
void FakeGoogle::addAccessToken(const QString &token) { d->accessTokens.insert(token); }

// Refresh tokens stay live, so a client that gets the resulting 401 can fetch a new access token.
void FakeGoogle::expireAccessTokens()
{
    d->accessTokens.clear();
    d->accessTokenSource.clear();
}

// The token gets the default scope, which lacks "openid", so refreshing with it returns no id
// token.
void FakeGoogle::addRefreshToken(const QString &token) { d->refreshTokenScopes.insert(token, defaultScope()); }
void FakeGoogle::revokeRefreshToken(const QString &token) { d->revokeRefreshToken(token); }
void FakeGoogle::setAboutEmail(const QString &email) { d->aboutEmail = email; }
// Each call affects one request, so three failures in a row need three calls. Faults not used up
// stay queued.
void FakeGoogle::failNext(Operation op, Fault fault) { d->faults.append({op, fault}); }
// Applies to requests that have yet to arrive. A held one waits until releaseHeld() is called.
void FakeGoogle::holdNext(Operation op) { d->holds.append(op); }

void FakeGoogle::releaseHeld()
{
    // The list is emptied before answering, because respond() emits a signal whose receiver may
    // hold or release again. Requests are answered in the order they arrived.
    const QList<Private::Held> held = std::exchange(d->held, {});
    for (const Private::Held &h : held)
        d->respond(h.req, h.socket, h.route);
}

// Takes effect on the next request. Codes issued to the former client id can no longer be traded
// in, while access and refresh tokens stay live.
void FakeGoogle::setClient(const QString &clientId, const QString &clientSecret)
{
    d->clientId = clientId;
    d->clientSecret = clientSecret;
}

QString FakeGoogle::clientId() const { return d->clientId; }
QString FakeGoogle::clientSecret() const { return d->clientSecret; }
void FakeGoogle::setIdToken(std::optional<QString> idToken) { d->idToken = std::move(idToken); }
void FakeGoogle::setDenyConsent(bool deny) { d->denyConsent = deny; }
QUrlQuery FakeGoogle::lastAuthorizationQuery() const { return d->lastAuthorizationQuery; }
// Empty until a token has been issued. Tokens added by hand do not change this value or the
// refresh token below.
QString FakeGoogle::lastIssuedAccessToken() const { return d->lastAccessToken; }
QString FakeGoogle::lastIssuedRefreshToken() const { return d->lastRefreshToken; }

QString FakeGoogle::defaultScope()
{
    return QStringLiteral("https://www.googleapis.com/auth/drive.appdata");
}
