#pragma once

#include <QByteArrayView>

#include <cstdint>
#include <cstring>

// A fast 64-bit hash of bytes, to tell whether bytes kept on disk are still the ones
// written there. Not for security: it guards against accidents (a file changed behind
// the app's back), where a 64-bit hash makes a false match practically impossible.
namespace ContentHash {

namespace detail {
constexpr std::uint64_t kP1 = 0x9E3779B185EBCA87ULL;
constexpr std::uint64_t kP2 = 0xC2B2AE3D27D4EB4FULL;
constexpr std::uint64_t kP3 = 0x165667B19E3779F9ULL;
constexpr std::uint64_t kP4 = 0x85EBCA77C2B2AE63ULL;
constexpr std::uint64_t kP5 = 0x27D4EB2F165667C5ULL;

inline std::uint64_t rotl(std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }
inline std::uint64_t load64(const unsigned char *p)
{
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v; // byte order does not matter: hashes are only compared on one machine
}
inline std::uint32_t load32(const unsigned char *p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline std::uint64_t round(std::uint64_t acc, std::uint64_t lane) { return rotl(acc + lane * kP2, 31) * kP1; }
inline std::uint64_t merge(std::uint64_t acc, std::uint64_t lane) { return (acc ^ round(0, lane)) * kP1 + kP4; }
} // namespace detail

inline std::uint64_t of(QByteArrayView bytes)
{
    using namespace detail;
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const std::size_t size = std::size_t(bytes.size());
    const unsigned char *const end = p + size;
    std::uint64_t h;
    if (size >= 32) {
        std::uint64_t a = kP1 + kP2, b = kP2, c = 0, d = 0 - kP1;
        for (; p + 32 <= end; p += 32) {
            a = round(a, load64(p));
            b = round(b, load64(p + 8));
            c = round(c, load64(p + 16));
            d = round(d, load64(p + 24));
        }
        h = rotl(a, 1) + rotl(b, 7) + rotl(c, 12) + rotl(d, 18);
        h = merge(h, a);
        h = merge(h, b);
        h = merge(h, c);
        h = merge(h, d);
    } else {
        h = kP5;
    }
    h += size;
    for (; p + 8 <= end; p += 8)
        h = rotl(h ^ round(0, load64(p)), 27) * kP1 + kP4;
    if (p + 4 <= end) {
        h = rotl(h ^ (std::uint64_t(load32(p)) * kP1), 23) * kP2 + kP3;
        p += 4;
    }
    for (; p < end; ++p)
        h = rotl(h ^ (*p * kP5), 11) * kP1;
    h ^= h >> 33;
    h *= kP2;
    h ^= h >> 29;
    h *= kP3;
    h ^= h >> 32;
    return h;
}

} // namespace ContentHash
