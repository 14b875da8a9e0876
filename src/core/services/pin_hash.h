#pragma once

#include <QString>

// The stored form of the PIN: never the digits, only a salted PBKDF2-HMAC-SHA256
// digest, as "pbkdf2-sha256$<iterations>$<salt, Base64>$<digest, Base64>".
namespace PinHash {

inline constexpr int kIterations = 100000;

// A fresh 16-byte salt from the system's secure random source each time.
QString hash(const QString &pin, int iterations = kIterations);
bool isHashed(const QString &stored);
// Exactly four decimal digits: the plain form earlier versions stored.
bool isLegacyPlain(const QString &stored);
// Hashed form: digest compared in constant time. Legacy form: exact match.
bool verify(const QString &stored, const QString &candidate);

} // namespace PinHash
