#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <stdexcept>

class CredentialStoreError : public std::runtime_error
{
public:
    explicit CredentialStoreError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

// The operating system's protected store for the current user's secrets: write,
// read and remove one record by name. Failures throw CredentialStoreError.
class CredentialStore
{
public:
    virtual ~CredentialStore() = default;
    // nullopt when there is no record of that name.
    virtual QCoro::Task<std::optional<QString>> read(const QString &name) = 0;
    virtual QCoro::Task<void> write(const QString &name, const QString &secret) = 0;
    // Removing a record that is not there succeeds.
    virtual QCoro::Task<void> remove(const QString &name) = 0;
};

// Keeps secrets larger than one record of an underlying store allows (the Windows
// Credential Manager takes 2,560 bytes) as numbered records. A secret that fits is one
// plain record under its name, as before; a larger one leaves a header there (count and
// SHA-256 of the whole) and its pieces under "<name>#1", "<name>#2", ... Reading joins the
// pieces; a missing or mismatched piece throws CredentialStoreError instead of yielding a
// truncated secret. Writing a shorter secret and removing drop the pieces no longer used.
class ChunkedCredentialStore : public CredentialStore
{
public:
    // maxRecordBytes: the largest record the underlying store takes, in UTF-8 bytes
    // (at least kMinRecordBytes, so a header always fits).
    static constexpr qsizetype kMinRecordBytes = 128;
    ChunkedCredentialStore(CredentialStore &records, qsizetype maxRecordBytes);

    QCoro::Task<std::optional<QString>> read(const QString &name) override;
    QCoro::Task<void> write(const QString &name, const QString &secret) override;
    QCoro::Task<void> remove(const QString &name) override;

    static QString chunkName(const QString &name, int index);

private:
    CredentialStore &m_records;
    qsizetype m_maxRecordBytes;
};

// QtKeychain: the Credential Manager on Windows, the Secret Service on Linux.
// Never falls back to a plain file.
class KeychainCredentialStore : public CredentialStore
{
public:
    static constexpr qsizetype kWindowsRecordBytes = 2560;
#ifdef Q_OS_WIN
    static constexpr qsizetype kPlatformRecordBytes = kWindowsRecordBytes;
#else
    static constexpr qsizetype kPlatformRecordBytes = 0;
#endif

    // maxRecordBytes: larger secrets are split (ChunkedCredentialStore); 0 never splits.
    explicit KeychainCredentialStore(QString service = QStringLiteral("Nuvra Notes"),
                                     qsizetype maxRecordBytes = kPlatformRecordBytes);
    ~KeychainCredentialStore() override;

    QCoro::Task<std::optional<QString>> read(const QString &name) override;
    QCoro::Task<void> write(const QString &name, const QString &secret) override;
    QCoro::Task<void> remove(const QString &name) override;

private:
    class Records;
    std::unique_ptr<Records> m_records;
    std::unique_ptr<ChunkedCredentialStore> m_chunked; // null: records taken whole
};
