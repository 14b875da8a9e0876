#pragma once

#include <QByteArrayView>
#include <QFile>
#include <QSaveFile>
#include <QString>

// A whole-file write through QSaveFile (temporary file, then rename) that only counts
// as done when every byte is on the disk. QSaveFile alone trusts what it buffered: on a
// full disk its commit() renames a cut file into place and reports success. Here writes
// go straight to the file, each is checked, the temporary file's size is compared with
// what was handed over and it is synced before the rename; any shortfall fails.
//
// What is created is private to the user: the file 0600, missing folders 0700. A file
// being replaced is tightened to 0600 unless its mode is stricter still (never loosened).
// On Windows the per-user folder is private already and modes are left to the system.
//
// On Windows the temporary file is this class's own rather than QSaveFile's, closed before
// the replace, and the replace is tried again for up to about a second while another
// program (a virus scanner, the search indexer, a backup tool) holds either file open:
// QSaveFile gives up at once and deletes what it wrote.
class CheckedSaveFile
{
public:
    // Private: the user's own data (see above). AsUsual: a file made for the user to
    // take elsewhere, such as an export, made as the system makes files.
    enum class Access { Private, AsUsual };
    explicit CheckedSaveFile(const QString &path, Access access = Access::Private);
    ~CheckedSaveFile(); // without a successful commit, removes the temporary file

    bool open();
    // False once any write has failed; later writes do nothing.
    bool write(QByteArrayView bytes);
    // Checks, syncs and renames; false (and the old file untouched) when anything fell short.
    bool commit();
    qint64 written() const { return m_written; }
    // Why the last step failed.
    QString errorString() const { return m_error; }

    // Writes path whole; error text, or empty when every byte is on the disk.
    static QString writeWhole(const QString &path, QByteArrayView bytes, Access access = Access::Private);
    // Renames a file to a name no file has, on Windows waiting out another program that
    // holds it open for a moment, as commit does. Error text, or empty.
    static QString moveAside(const QString &from, const QString &to);

private:
    bool fail(const QString &error);

#ifdef Q_OS_WIN
    QString m_path;
    QFile m_file; // the temporary file beside m_path
    bool m_made = false; // m_file is ours to remove until it has replaced m_path
#else
    QSaveFile m_file;
#endif
    QString m_error;
    qint64 m_written = 0;
    Access m_access;
    bool m_failed = false;
};
