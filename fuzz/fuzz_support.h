#pragma once

#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Inputs are UTF-8 bytes, as files and answers arrive; invalid sequences become U+FFFD
// as QString::fromUtf8 makes them in the app.
inline QString fuzzText(const uint8_t *data, size_t size)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
}

// A broken property of a reader: print both sides and abort so libFuzzer keeps the input.
inline void fuzzRequireEqual(const QString &a, const QString &b, const char *what)
{
    if (a == b)
        return;
    std::fprintf(stderr, "%s differs:\n  %s\n  %s\n", what, qPrintable(a), qPrintable(b));
    std::abort();
}
