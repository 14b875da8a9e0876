#pragma once

#include <QByteArrayView>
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

private:
    bool fail(const QString &error);

    QSaveFile m_file;
    QString m_error;
    qint64 m_written = 0;
    Access m_access;
    bool m_failed = false;
};
