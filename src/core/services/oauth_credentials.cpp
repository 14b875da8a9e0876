/*
 * Converts OAuth credentials to JSON text and back, and reads the e-mail address out of an ID
 * token. toJson() and fromJson() must agree on key names and on which values may be null, since
 * one reads what the other wrote. Loading is strict and throws FormatError on a bad field, while
 * the e-mail lookup answers nullopt to any malformed token.
 */
#include "oauth_credentials.h"

#include "models/json_text.h"

#include <QByteArray>
#include <QCborArray>
#include <QCborMap>
#include <QStringDecoder>

namespace {

// Writes null for an absent value, so the key is present in each saved text.
void appendOptional(QString &out, const std::optional<QString> &value)
{
    if (value)
        JsonText::appendString(out, *value);
    else
        out += u"null";
}

QString requiredString(const QCborMap &object, const QString &key)
{
    const QCborValue value = object.value(key);
    if (!value.isString())
        throw FormatError(QStringLiteral("credentials: \"%1\" is missing or not a string").arg(key));
    return value.toString();
}

// A missing key and an explicit null both mean absent; a value of another type is an error, not an
// absent value.
std::optional<QString> optionalString(const QCborMap &object, const QString &key)
{
    const QCborValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        throw FormatError(QStringLiteral("credentials: \"%1\" is not a string or null").arg(key));
    return value.toString();
}

} // namespace

QString OAuthCredentials::toJson() const
{
    QString out;
    out += u'{';
    JsonText::appendKey(out, u"tokenType");
    JsonText::appendString(out, tokenType);
    out += u',';
    JsonText::appendKey(out, u"accessToken");
    JsonText::appendString(out, accessToken);
    out += u',';
    JsonText::appendKey(out, u"expiry");
    // Written in UTC, so the text does not depend on the local time zone.
    JsonText::appendString(out, expiry.toUtc().toIso8601());
    out += u',';
    JsonText::appendKey(out, u"refreshToken");
    appendOptional(out, refreshToken);
    out += u',';
    JsonText::appendKey(out, u"scopes");
    out += u'[';
    for (qsizetype i = 0; i < scopes.size(); ++i) {
        if (i)
            out += u',';
        JsonText::appendString(out, scopes.at(i));
    }
    out += u"],";
    JsonText::appendKey(out, u"idToken");
    appendOptional(out, idToken);
    out += u'}';
    return out;
}

// Fills a local object and returns it only when every field has passed, so a caller never gets
// half-read credentials. Unknown keys are ignored.
OAuthCredentials OAuthCredentials::fromJson(QStringView text)
{
    const QCborValue parsed = JsonText::parse(text);
    if (!parsed.isMap())
        throw FormatError(QStringLiteral("credentials: not a JSON object"));
    const QCborMap object = parsed.toMap();

    OAuthCredentials credentials;
    credentials.tokenType = requiredString(object, QStringLiteral("tokenType"));
    credentials.accessToken = requiredString(object, QStringLiteral("accessToken"));
    const std::optional<DateTime> expiry = DateTime::parse(requiredString(object, QStringLiteral("expiry")));
    if (!expiry)
        throw FormatError(QStringLiteral("credentials: \"expiry\" is not a date-time"));
    // Normalized again on reading, since the text may carry another offset: 12:00+02:00 becomes
    // 10:00 UTC.
    credentials.expiry = expiry->toUtc();
    credentials.refreshToken = optionalString(object, QStringLiteral("refreshToken"));
    const QCborValue scopes = object.value(QStringLiteral("scopes"));
    if (!scopes.isArray())
        throw FormatError(QStringLiteral("credentials: \"scopes\" is missing or not an array"));
    // An empty array is accepted and leaves the scopes empty; a single entry that is not text
    // rejects the whole.
    for (const QCborValue &scope : scopes.toArray()) {
        if (!scope.isString())
            throw FormatError(QStringLiteral("credentials: \"scopes\" holds something other than text"));
        credentials.scopes.append(scope.toString());
    }
    credentials.idToken = optionalString(object, QStringLiteral("idToken"));
    return credentials;
}

std::optional<QString> extractEmailFromIdToken(const std::optional<QString> &idToken)
{
    if (!idToken)
        return std::nullopt;
    // An ID token has the form header.claims.signature; the claims are the second piece, so fewer
    // than two pieces cannot hold any.
    const QStringList pieces = idToken->split(u'.');
    if (pieces.size() < 2)
        return std::nullopt;
    QByteArray claims = pieces.at(1).toLatin1();
    if (pieces.at(1).size() != claims.size())
        return std::nullopt;
    // Tokens leave out the "=" padding; it is put back up to a multiple of four, so 10 characters
    // become 12.
    while (claims.size() % 4 != 0)
        claims.append('=');
    // The URL alphabet uses - and _ in place of + and /. The abort flag makes an illegal character
    // fail the decoding instead of being skipped, which would yield altered claims.
    const auto decoded = QByteArray::fromBase64Encoding(
        claims, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    // Stateless, because the whole text is decoded in one call: a sequence cut off at the end is
    // then an error, not a remainder kept for more input.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(*decoded);
    if (utf8.hasError())
        return std::nullopt;
    try {
        const QCborValue value = JsonText::parse(text);
        if (!value.isMap())
            return std::nullopt;
        const QCborValue email = value.toMap().value(QStringLiteral("email"));
        if (!email.isString())
            return std::nullopt;
        return email.toString();
    } catch (const FormatError &) {
        // Claims that are not JSON mean no address, as a missing or non-text "email" does, so
        // callers need not catch a parse error.
        return std::nullopt;
    }
}
