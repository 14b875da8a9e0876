#pragma once

#include <QString>

// The stored form of the PIN: never the digits, only a salted PBKDF2-HMAC-SHA256
// digest, as "pbkdf2-sha256$<iterations>$<salt, Base64>$<digest, Base64>".
namespace PinHash {

inline constexpr int kIterations = 100000;
// Counts above this are refused, never clamped (a clamped count could not reproduce the
// digest anyway): a hand-edited huge count would otherwise hold the CPU for hours.
// Ten times what the app writes, so a later raise of kIterations stays readable.
inline constexpr int kMaxIterations = 10 * kIterations;
static_assert(kIterations <= kMaxIterations);

// A fresh 16-byte salt from the system's secure random source each time. Slow by
// design: call off the UI thread. Throws std::invalid_argument for a count outside
// 1..kMaxIterations, so the app never writes a record it would refuse to read.
QString hash(const QString &pin, int iterations = kIterations);
bool isHashed(const QString &stored);
// Whether a stored value can be checked at all: the plain form, or the hashed form with
// a count in 1..kMaxIterations, a salt and a digest of the right size. Anything else was
// changed outside the app and matches no PIN, not even the right one.
bool isUsable(const QString &stored);
// Exactly four decimal digits: the plain form earlier versions stored.
bool isLegacyPlain(const QString &stored);
// Hashed form: digest compared in constant time; false for an unusable record (derives
// nothing then, so a huge count costs nothing). Legacy form: exact match. Slow like
// hash() for the hashed form.
bool verify(const QString &stored, const QString &candidate);

} // namespace PinHash
