#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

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

// QtKeychain: the Credential Manager on Windows, the Secret Service on Linux.
// Never falls back to a plain file.
class KeychainCredentialStore : public CredentialStore
{
public:
    explicit KeychainCredentialStore(QString service = QStringLiteral("Nuvra Notes"));

    QCoro::Task<std::optional<QString>> read(const QString &name) override;
    QCoro::Task<void> write(const QString &name, const QString &secret) override;
    QCoro::Task<void> remove(const QString &name) override;

private:
    QString m_service;
};
