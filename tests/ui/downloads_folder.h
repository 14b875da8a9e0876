#pragma once

#include <QByteArray>
#include <QString>

// The folder exports go to, moved for a test and back when destroyed: through HOME
// (and XDG) on Unix, the user's Downloads known folder on Windows. Apart from the
// tests' own sources, as Windows' shell headers name a type Folder too.
class DownloadsFolder
{
public:
    explicit DownloadsFolder(const QString &folder);
    DownloadsFolder(const DownloadsFolder &) = delete;
    DownloadsFolder &operator=(const DownloadsFolder &) = delete;
    ~DownloadsFolder();

    // Why the folder could not be moved; empty when it was.
    QString error() const { return m_error; }

private:
    QString m_error;
#ifdef Q_OS_WIN
    bool m_moved = false;
    QByteArray m_previous; // the registry value's bytes, unexpanded
    unsigned long m_previousType = 0; // none
#else
    QByteArray m_previousHome;
    QByteArray m_previousConfig;
#endif
};
