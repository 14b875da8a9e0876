/*
 * Reads an open file into one buffer sized from its reported length, then picks up whatever was
 * appended. A large file is first tried with positioned reads on several threads, each filling its
 * own range of the buffer; if that fails, a sequential read starts over from offset 0 into the
 * same buffer. Both ways end in the same step, which trims the buffer to the bytes that came and
 * reads on to the end.
 */
#include "file_read.h"

#include <QThread>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_UNIX
// Fills data[0, size) from the file at offset 0 with positioned reads; false when any
// part did not come whole.
bool readInParts(int fd, char *data, qint64 size, int parts)
{
    std::atomic<bool> failed{false};
    auto readPart = [&](int p) {
        // Neighbouring parts share their boundary, so rounding leaves no gap: 10 bytes in 4 parts
        // start at 0, 2, 5 and 7, and the last ends at 10.
        qint64 at = size * p / parts;
        const qint64 end = size * (p + 1) / parts;
        while (at < end && !failed.load(std::memory_order_relaxed)) {
            const ssize_t n = ::pread(fd, data + at, size_t(end - at), off_t(at));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) { // an error, or the file is shorter than it was
                failed.store(true);
                return;
            }
            at += n;
        }
    };
    std::vector<std::thread> threads;
    try {
        for (int p = 1; p < parts; ++p)
            threads.emplace_back(readPart, p);
    } catch (const std::system_error &) {
        // Stops the parts already running; they must still be joined below, as destroying a
        // joinable std::thread ends the process.
        failed.store(true);
    }
    readPart(0);
    for (std::thread &t : threads)
        t.join();
    return !failed.load();
}
#endif

bool readPlain(QFile &file, char *data, qint64 size, qint64 &got, QString &problem)
{
    got = 0;
    if (!file.seek(0)) {
        problem = file.errorString();
        return false;
    }
    while (got < size) {
        const qint64 n = file.read(data + got, size - got);
        if (n < 0) {
            problem = file.errorString();
            return false;
        }
        if (n == 0)
            break; // shorter than it said
        got += n;
    }
    return true;
}

} // namespace

QByteArray readWholeFile(QFile &file, QString &problem, qint64 partsAbove, int maxParts)
{
    const qint64 expected = file.size();
    QByteArray bytes(qsizetype(expected), Qt::Uninitialized);
    qint64 got = -1;
#ifdef Q_OS_UNIX
    // An empty file gives 0 parts and so takes the plain way.
    const int parts = int(std::min<qint64>({maxParts, QThread::idealThreadCount(), expected}));
    if (expected >= partsAbove && parts > 1 && file.handle() >= 0 && readInParts(file.handle(), bytes.data(), expected, parts))
        got = expected;
#else
    Q_UNUSED(partsAbove);
    Q_UNUSED(maxParts);
#endif
    if (got < 0 && !readPlain(file, bytes.data(), expected, got, problem))
        return {};
    bytes.truncate(qsizetype(got));
    // Grown meanwhile: the rest from where the parts ended.
    if (!file.seek(got)) {
        problem = file.errorString();
        return {};
    }
    const QByteArray more = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        problem = file.errorString();
        return {};
    }
    bytes += more;
    return bytes;
}
