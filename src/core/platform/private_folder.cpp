#include "private_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifndef Q_OS_WIN
#include <cerrno>
#include <sys/stat.h>
#endif

bool makePrivateFolder(const QString &path, bool tightenExisting)
{
    const QString folder = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
#ifdef Q_OS_WIN
    Q_UNUSED(tightenExisting);
    return QDir().mkpath(folder);
#else
    const QByteArray native = QFile::encodeName(folder);
    struct stat info;
    if (::lstat(native.constData(), &info) == 0) {
        // Not through a link: its target may be shared on purpose.
        if (tightenExisting && S_ISDIR(info.st_mode) && (info.st_mode & 077) != 0)
            ::chmod(native.constData(), info.st_mode & 0700);
        return QFileInfo(folder).isDir();
    }
    const QString parent = QFileInfo(folder).path();
    if (parent != folder && !QFileInfo(parent).isDir() && !makePrivateFolder(parent))
        return false;
    // Made with its mode, so it is never open to others, not even for a moment.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    return QFileInfo(folder).isDir();
#endif
}

void keepFilePrivate(const QString &path)
{
#ifdef Q_OS_WIN
    Q_UNUSED(path);
#else
    const QByteArray native = QFile::encodeName(path);
    struct stat info;
    if (::lstat(native.constData(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 077) != 0)
        ::chmod(native.constData(), info.st_mode & 0700);
#endif
}
