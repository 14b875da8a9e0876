#pragma once

#include <QFile>
#include <QString>
#include <QtTest>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

// The POSIX mode of a file or folder as the tests find it (not through a link), or -1.
// On Windows the per-user AppData folder is private by its access list: no modes there.
inline int modeOf(const QString &path)
{
#ifdef Q_OS_WIN
    Q_UNUSED(path);
    return -1;
#else
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
#endif
}

#ifdef Q_OS_WIN
#define COMPARE_MODE(path, mode) do {} while (false)
#else
#define COMPARE_MODE(path, mode) QCOMPARE(modeOf(path), mode)
#endif
