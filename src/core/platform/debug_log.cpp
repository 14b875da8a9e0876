#include "debug_log.h"

#include <cstdio>

namespace {
std::function<void(const QString &)> &sink()
{
    static std::function<void(const QString &)> s;
    return s;
}
} // namespace

void debugLog(const QString &line)
{
    if (sink()) {
        sink()(line);
        return;
    }
    QString oneLine = line;
    oneLine.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QByteArray bytes = oneLine.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

void setDebugLogSink(std::function<void(const QString &)> s)
{
    sink() = std::move(s);
}
