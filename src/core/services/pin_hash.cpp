/*
 * Turns a PIN into a salted record and checks candidates against it. The record's four parts are
 * joined by '$', which Base64 does not use, so parse can split them apart again. isUsable and
 * verify both go through parse and so accept the same hashed records; count and salt come from the
 * record, so one made with another count still verifies. Plain four-digit values are compared
 * directly, without derivation.
 */
#include "pin_hash.h"

#include <QCryptographicHash>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QStringList>

#include <optional>
#include <stdexcept>

namespace PinHash {

namespace {

const QString kTag = QStringLiteral("pbkdf2-sha256");
constexpr int kSaltBytes = 16;
constexpr int kDigestBytes = 32;

QByteArray derive(const QString &pin, const QByteArray &salt, int iterations)
{
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, pin.toUtf8(), salt,
                                              iterations, kDigestBytes);
}

bool constantTimeEquals(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    // No early exit, so the time does not tell where the first difference is.
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace

QString hash(const QString &pin, int iterations)
{
    if (iterations < 1 || iterations > kMaxIterations)
        throw std::invalid_argument("PIN hash iteration count out of range");
    QByteArray salt(kSaltBytes, Qt::Uninitialized);
    // fillRange counts 32-bit words: 16 / 4 = 4. The salt size must stay a multiple of 4, or its
    // last bytes would remain uninitialized.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(salt.data()), kSaltBytes / 4);
    return QStringList{kTag, QString::number(iterations), QString::fromLatin1(salt.toBase64()),
                       QString::fromLatin1(derive(pin, salt, iterations).toBase64())}
        .join(QLatin1Char('$'));
}

bool isHashed(const QString &stored)
{
    // Looks at the prefix only; a record that passes here can still fail parse.
    return stored.startsWith(kTag + QLatin1Char('$'));
}

bool isLegacyPlain(const QString &stored)
{
    if (stored.size() != 4)
        return false;
    // Compares with '0' to '9' directly, because QChar::isDigit would accept digits of other
    // scripts.
    for (QChar c : stored) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

namespace {

struct Record
{
    int iterations = 0;
    QByteArray salt;
    QByteArray digest;
};

std::optional<Record> parse(const QString &stored)
{
    const QStringList parts = stored.split(QLatin1Char('$'));
    if (parts.size() != 4 || parts[0] != kTag)
        return std::nullopt;
    bool ok = false;
    const int iterations = parts[1].toInt(&ok);
    // Zero or fewer would derive nothing to compare; more costs hours per check.
    if (!ok || iterations < 1 || iterations > kMaxIterations)
        return std::nullopt;
    const auto salt = QByteArray::fromBase64Encoding(parts[2].toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    const auto digest = QByteArray::fromBase64Encoding(parts[3].toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // An empty salt or a digest not exactly 32 bytes long makes the record unusable.
    if (!salt || !digest || salt.decoded.isEmpty() || digest.decoded.size() != kDigestBytes)
        return std::nullopt;
    return Record{iterations, salt.decoded, digest.decoded};
}

} // namespace

bool isUsable(const QString &stored)
{
    return isLegacyPlain(stored) || parse(stored).has_value();
}

bool verify(const QString &stored, const QString &candidate)
{
    if (isLegacyPlain(stored))
        return stored == candidate;
    const std::optional<Record> record = parse(stored);
    if (!record)
        return false;
    return constantTimeEquals(derive(candidate, record->salt, record->iterations), record->digest);
}

} // namespace PinHash
