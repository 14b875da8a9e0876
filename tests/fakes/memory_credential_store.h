#pragma once

#include "platform/credential_store.h"

#include <QMap>
#include <QTimer>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include <chrono>

// An in-memory protected store; a test can make its next operations fail.
class MemoryCredentialStore : public CredentialStore
{
public:
    QMap<QString, QString> records;
    bool failReads = false;
    bool failWrites = false;
    int writes = 0;
    std::chrono::milliseconds readDelay{0}; // a store that is slow to answer
    // Refuses larger records, as the Windows Credential Manager does; 0: no limit.
    qsizetype maxRecordBytes = 0;
    // Reads started while set wait for releaseHeldReads().
    bool holdReads = false;

    void releaseHeldReads()
    {
        m_release.setSingleShot(true);
        m_release.start(0);
    }

    QCoro::Task<std::optional<QString>> read(const QString &name) override
    {
        if (holdReads) {
            auto released = qCoro(&m_release, &QTimer::timeout);
            co_await released;
        }
        if (readDelay.count() > 0) {
            QTimer timer;
            timer.start(readDelay);
            co_await timer;
        }
        if (failReads)
            throw CredentialStoreError(QStringLiteral("store locked"));
        if (!records.contains(name))
            co_return std::nullopt;
        co_return records.value(name);
    }
    QCoro::Task<void> write(const QString &name, const QString &secret) override
    {
        if (failWrites)
            throw CredentialStoreError(QStringLiteral("store locked"));
        if (maxRecordBytes > 0 && secret.toUtf8().size() > maxRecordBytes)
            throw CredentialStoreError(QStringLiteral("record too large"));
        ++writes;
        records.insert(name, secret);
        co_return;
    }
    QCoro::Task<void> remove(const QString &name) override
    {
        if (failWrites)
            throw CredentialStoreError(QStringLiteral("store locked"));
        records.remove(name);
        co_return;
    }

private:
    QTimer m_release; // its one timeout wakes every held read
};
