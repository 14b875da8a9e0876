#include "checked_save_file.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

CheckedSaveFile::CheckedSaveFile(const QString &path) : m_file(path)
{
}

CheckedSaveFile::~CheckedSaveFile() = default; // QSaveFile drops an uncommitted temporary file

bool CheckedSaveFile::fail(const QString &error)
{
    if (!m_failed)
        m_error = error;
    m_failed = true;
    return false;
}

bool CheckedSaveFile::open()
{
    const QString path = m_file.fileName();
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Unbuffered: each write reaches the file at once and its failure is seen there.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail(m_file.errorString());
    return true;
}

bool CheckedSaveFile::write(QByteArrayView bytes)
{
    if (m_failed)
        return false;
    // A short write is tried again for the rest, which then reports why (the disk is full).
    for (qsizetype done = 0; done < bytes.size();) {
        const qint64 n = m_file.write(bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            const QString why = m_file.errorString();
            return fail(why.isEmpty() ? QStringLiteral("only %1 bytes could be written").arg(m_written) : why);
        }
        done += qsizetype(n);
        m_written += n;
    }
    return true;
}

bool CheckedSaveFile::commit()
{
    if (m_failed)
        return false;
    if (!m_file.flush() || m_file.error() != QFileDevice::NoError)
        return fail(m_file.errorString());
    const qint64 onDisk = m_file.size();
    if (onDisk != m_written)
        return fail(QStringLiteral("only %1 of %2 bytes reached the file").arg(onDisk).arg(m_written));
    // QSaveFile syncs too but ignores the result; a failed sync may mean lost pages.
    const int fd = m_file.handle();
#ifdef Q_OS_WIN
    if (fd < 0 || ::_commit(fd) != 0)
        return fail(QStringLiteral("could not sync the file to the disk: %1").arg(systemError()));
#else
    if (fd < 0 || ::fsync(fd) != 0)
        return fail(QStringLiteral("could not sync the file to the disk: %1").arg(systemError()));
#endif
    if (!m_file.commit())
        return fail(m_file.errorString());
    return true;
}

QString CheckedSaveFile::writeWhole(const QString &path, QByteArrayView bytes)
{
    CheckedSaveFile file(path);
    if (file.open() && file.write(bytes) && file.commit())
        return {};
    return file.errorString();
}
