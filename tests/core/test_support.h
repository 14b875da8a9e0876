#pragma once

#include "platform/preferences_store.h"

#include <QFile>
#include <QTemporaryDir>

#include "platform/wait_for.h"

#include <memory>

// A preferences store on a file in a fresh temporary folder.
struct TempStore
{
    QTemporaryDir dir;
    std::unique_ptr<PreferencesStore> store;

    TempStore() { reopen(); }
    QString path() const { return dir.filePath(QStringLiteral("preferences.json")); }
    // A new store on the same file, as a new process would read it.
    void reopen()
    {
        store.reset();
        store = std::make_unique<PreferencesStore>(path());
    }
    void writeFile(const QByteArray &bytes)
    {
        store.reset();
        QFile f(path());
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        f.close();
        reopen();
    }
    QByteArray fileBytes() const
    {
        QFile f(path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

// A preferences path that can never be written: its folder is a regular file.
inline QString unwritablePath(const QTemporaryDir &dir)
{
    QFile blocker(dir.filePath(QStringLiteral("not-a-folder")));
    blocker.open(QIODevice::WriteOnly);
    blocker.close();
    return dir.filePath(QStringLiteral("not-a-folder/preferences.json"));
}

// Runs a task to completion, rethrowing its exception.
template<class T>
T await(QCoro::Task<T> task)
{
    return waitForTask(std::move(task));
}
