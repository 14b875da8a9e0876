#include "folders_service.h"

#include "record_list_codec.h"
#include "sync_payload.h"

#include <algorithm>

// Each task is made in a statement of its own and then awaited: g++ 12 may destroy
// temporaries of a co_await expression (arguments, lambdas) twice.

FoldersService::FoldersService(PreferencesStore &store, Clock clock)
    : m_store(store), m_clock(clock), m_tracker(store, std::move(clock))
{
}

// Nothing is cached, so each operation starts from the list as last written.
QList<Folder> FoldersService::readAll()
{
    return *RecordListCodec::read<Folder>(m_store, kKey, "folders");
}

QCoro::Task<QList<Folder>> FoldersService::loadFolders()
{
    QList<Folder> folders = readAll();
    for (const Folder &f : std::as_const(folders)) {
        if (!f.isUnreadable())
            continue;
        const UnreadableFolder &u = *f.unreadable;
        // Names are left out of the log, as note titles are.
        debugLog(u.field.isEmpty() ? QStringLiteral("Folders: the folder at position %1 %2; it is kept as stored")
                                         .arg(u.position + 1).arg(u.problem)
                                   : QStringLiteral("Folders: the folder at position %1 could not be read: %2 %3; it is kept as stored")
                                         .arg(u.position + 1).arg(u.field, u.problem));
    }
    folders.removeIf([](const Folder &f) { return f.isUnreadable(); });
    co_return folders;
}

QList<Folder> FoldersService::withUnreadableOf(QList<Folder> folders)
{
    folders.removeIf([](const Folder &f) { return f.isUnreadable(); });
    for (const Folder &f : readAll()) {
        if (f.isUnreadable())
            folders.insert(std::min(f.unreadable->position, folders.size()), f);
    }
    return folders;
}

// Both tasks are started before either is awaited, so the stamp does not wait for the write to
// finish.
QCoro::Task<void> FoldersService::writeAndTouch(QList<Folder> folders)
{
    auto written = RecordListCodec::write(m_store, kKey, std::move(folders));
    auto touched = m_tracker.touch();
    co_await written;
    co_await touched;
}

QCoro::Task<void> FoldersService::upsertFolder(Folder folder)
{
    QList<Folder> folders = readAll();
    const auto it = std::find_if(folders.begin(), folders.end(),
                                 [&](const Folder &f) { return !f.isUnreadable() && f.id == folder.id; });
    if (it != folders.end())
        *it = std::move(folder);
    else
        folders.append(std::move(folder));
    auto task = writeAndTouch(std::move(folders));
    co_await task;
}

// An id that matches nothing still rewrites the list and stamps the tracker.
QCoro::Task<void> FoldersService::deleteFolder(QString id)
{
    QList<Folder> folders = readAll();
    folders.removeIf([&](const Folder &f) { return !f.isUnreadable() && f.id == id; });
    auto task = writeAndTouch(std::move(folders));
    co_await task;
}

// Stamping here would make data taken from the backup look like a newer local change.
QCoro::Task<void> FoldersService::replaceAllFolders(QList<Folder> folders)
{
    auto task = RecordListCodec::write(m_store, kKey, withUnreadableOf(std::move(folders)));
    co_await task;
}

QCoro::Task<void> FoldersService::mergeDownloadedFolders(QList<Folder> downloaded)
{
    QList<Folder> stored = readAll();
    stored.removeIf([](const Folder &f) { return f.isUnreadable(); });
    SyncPayload local{{}, std::move(stored), {}};
    SyncPayload remote{{}, std::move(downloaded), {}};
    auto task = RecordListCodec::write(m_store, kKey, withUnreadableOf(mergePayloads(local, remote, m_clock).folders));
    co_await task;
}
