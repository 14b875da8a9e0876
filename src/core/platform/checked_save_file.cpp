#include "checked_save_file.h"

#include "private_folder.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_WIN
#include <QRandomGenerator>
#include <QThread>

#include <io.h>
#include <qt_windows.h>

#include <iterator>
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

#ifdef Q_OS_WIN
// Renames `from` to `to`, over a file there when `flags` say so. Windows refuses while
// any program holds either file open without delete sharing, which a virus scanner or
// the search indexer does for a moment right after a file is written: tried again for
// about a second in all while that is the reason. Error text, or empty.
QString moveFile(const QString &from, const QString &to, DWORD flags)
{
    const std::wstring source = QDir::toNativeSeparators(from).toStdWString();
    const std::wstring target = QDir::toNativeSeparators(to).toStdWString();
    constexpr unsigned long kWaitsMs[] = {10, 20, 40, 80, 150, 300, 400};
    for (std::size_t attempt = 0;; ++attempt) {
        if (MoveFileExW(source.c_str(), target.c_str(), flags | MOVEFILE_WRITE_THROUGH))
            return {};
        const DWORD error = GetLastError();
        const bool heldOpen = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
        if (!heldOpen || attempt == std::size(kWaitsMs))
            return qt_error_string(int(error));
        QThread::msleep(kWaitsMs[attempt]);
    }
}

QString randomSuffix()
{
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString suffix;
    for (int i = 0; i < 6; ++i)
        suffix += QLatin1Char(kLetters[QRandomGenerator::global()->bounded(int(sizeof(kLetters) - 1))]);
    return suffix;
}
#endif

} // namespace

#ifdef Q_OS_WIN
CheckedSaveFile::CheckedSaveFile(const QString &path, Access access) : m_path(path), m_access(access)
{
}

CheckedSaveFile::~CheckedSaveFile()
{
    if (m_made) {
        m_file.close();
        QFile::remove(m_file.fileName());
    }
}
#else
CheckedSaveFile::CheckedSaveFile(const QString &path, Access access) : m_file(path), m_access(access)
{
}

CheckedSaveFile::~CheckedSaveFile() = default; // QSaveFile drops an uncommitted temporary file
#endif

bool CheckedSaveFile::fail(const QString &error)
{
    if (!m_failed)
        m_error = error;
    m_failed = true;
    return false;
}

bool CheckedSaveFile::open()
{
#ifdef Q_OS_WIN
    if (m_access == Access::Private)
        makePrivateFolder(QFileInfo(m_path).absolutePath()); // when it cannot be made, open says why
    // As QSaveFile does: never over a folder, nor over a read-only file.
    const QFileInfo existing(m_path);
    if (existing.isDir())
        return fail(QStringLiteral("a folder has that name"));
    if (existing.exists() && !existing.isWritable())
        return fail(QStringLiteral("the existing file is read-only"));
    // Beside the file, so the replace stays on one volume; unbuffered, as below.
    for (int attempt = 0; attempt < 16; ++attempt) {
        m_file.setFileName(m_path + QLatin1Char('.') + randomSuffix());
        if (m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            m_made = true;
            return true;
        }
        if (!QFileInfo::exists(m_file.fileName()))
            break; // not a name taken already
    }
    return fail(m_file.errorString());
#else
    const QString path = m_file.fileName();
    if (m_access == Access::Private)
        makePrivateFolder(QFileInfo(path).absolutePath()); // when it cannot be made, open says why
    // Read before QSaveFile copies the mode onto its temporary file (and, as root,
    // adds write access the file never had).
    const QFileInfo existing(path);
    const QFileDevice::Permissions mode = existing.exists() ? existing.permissions() & kOwnerOnly : kOwnerOnly;
    // Unbuffered: each write reaches the file at once and its failure is seen there.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail(m_file.errorString());
    // The temporary file is made with the umask's mode: restricted before any data is in it.
    if (m_access == Access::Private && !m_file.setPermissions(mode))
        return fail(m_file.errorString());
    return true;
#endif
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
    // Every handle closed first: Windows replaces no file that is open.
    m_file.close();
    if (m_file.error() != QFileDevice::NoError)
        return fail(m_file.errorString());
    const QString error = moveFile(m_file.fileName(), m_path, MOVEFILE_REPLACE_EXISTING);
    if (!error.isEmpty()) // the destructor removes the temporary file
        return fail(QStringLiteral("could not replace the file: %1").arg(error));
    m_made = false;
#else
    if (fd < 0 || ::fsync(fd) != 0)
        return fail(QStringLiteral("could not sync the file to the disk: %1").arg(systemError()));
    if (!m_file.commit())
        return fail(m_file.errorString());
#endif
    return true;
}

QString CheckedSaveFile::writeWhole(const QString &path, QByteArrayView bytes, Access access)
{
    CheckedSaveFile file(path, access);
    if (file.open() && file.write(bytes) && file.commit())
        return {};
    return file.errorString();
}

QString CheckedSaveFile::moveAside(const QString &from, const QString &to)
{
#ifdef Q_OS_WIN
    return moveFile(from, to, 0);
#else
    QFile file(from);
    return file.rename(to) ? QString() : file.errorString();
#endif
}
