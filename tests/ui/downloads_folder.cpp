#include "downloads_folder.h"

#include <QDir>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif

#ifdef Q_OS_WIN
namespace {

// Where the shell keeps each user's known folders: the one value the system reads
// (SHSetKnownFolderPath, which writes it, is missing from Wine).
const wchar_t kShellFolders[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
const wchar_t kDownloads[] = L"{374DE290-123F-4565-9164-39C4925E467B}";

} // namespace
#endif

DownloadsFolder::DownloadsFolder(const QString &folder)
{
#ifdef Q_OS_WIN
    // Per user, not per process: the previous value comes back at the end, as it was.
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kShellFolders, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr,
                        &key, nullptr)
        != ERROR_SUCCESS) {
        m_error = QStringLiteral("the user's shell folders cannot be changed");
        return;
    }
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key, kDownloads, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
        m_previous.resize(qsizetype(size));
        RegQueryValueExW(key, kDownloads, nullptr, &type, reinterpret_cast<BYTE *>(m_previous.data()), &size);
        m_previous.resize(qsizetype(size));
        m_previousType = type;
    }
    const QString native = QDir::toNativeSeparators(folder);
    const bool moved = QDir().mkpath(folder)
                       && RegSetValueExW(key, kDownloads, 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE *>(native.utf16()),
                                         DWORD((native.size() + 1) * sizeof(wchar_t)))
                              == ERROR_SUCCESS;
    RegCloseKey(key);
    if (!moved)
        m_error = QStringLiteral("the Downloads folder cannot be moved to ") + native;
    m_moved = moved;
#else
    m_previousHome = qgetenv("HOME");
    m_previousConfig = qgetenv("XDG_CONFIG_HOME");
    // No user-dirs.dirs in a new config folder: Downloads is $HOME/Downloads.
    const QString home = QFileInfo(folder).path();
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/config")).toUtf8());
#endif
}

DownloadsFolder::~DownloadsFolder()
{
#ifdef Q_OS_WIN
    if (!m_moved)
        return;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kShellFolders, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return;
    if (m_previousType)
        RegSetValueExW(key, kDownloads, 0, m_previousType, reinterpret_cast<const BYTE *>(m_previous.constData()),
                       DWORD(m_previous.size()));
    else
        RegDeleteValueW(key, kDownloads);
    RegCloseKey(key);
#else
    qputenv("HOME", m_previousHome);
    qputenv("XDG_CONFIG_HOME", m_previousConfig);
#endif
}
