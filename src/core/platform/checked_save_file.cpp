#include "checked_save_file.h"

#include "private_folder.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

#ifndef Q_OS_WIN
constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
#endif

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

CheckedSaveFile::CheckedSaveFile(const QString &path, Access access) : m_file(path), m_access(access)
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
    if (m_access == Access::Private)
        makePrivateFolder(QFileInfo(path).absolutePath()); // when it cannot be made, open says why
#ifndef Q_OS_WIN
    // Read before QSaveFile copies the mode onto its temporary file (and, as root,
    // adds write access the file never had).
    const QFileInfo existing(path);
    const QFileDevice::Permissions mode = existing.exists() ? existing.permissions() & kOwnerOnly : kOwnerOnly;
#endif
    // Unbuffered: each write reaches the file at once and its failure is seen there.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail(m_file.errorString());
#ifndef Q_OS_WIN
    // The temporary file is made with the umask's mode: restricted before any data is in it.
    if (m_access == Access::Private && !m_file.setPermissions(mode))
        return fail(m_file.errorString());
#endif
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

QString CheckedSaveFile::writeWhole(const QString &path, QByteArrayView bytes, Access access)
{
    CheckedSaveFile file(path, access);
    if (file.open() && file.write(bytes) && file.commit())
        return {};
    return file.errorString();
}
