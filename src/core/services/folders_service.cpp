/*
 * Each change reads the whole folder list, edits a copy and writes the whole list back. The user's
 * edits go through writeAndTouch(), which also stamps the change tracker, while the two sync
 * operations call the codec directly and leave the stamp as it was.
 */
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

// Returns the list by value, so callers may edit it freely.
QList<Folder> FoldersService::readAll()
{
    return *RecordListCodec::read<Folder>(m_store, kKey, "folders");
}

QCoro::Task<QList<Folder>> FoldersService::loadFolders()
{
    co_return readAll();
}

QCoro::Task<void> FoldersService::writeAndTouch(QList<Folder> folders)
{
    // Both tasks are made before the first is awaited, leaving no suspension between the list
    // change and its stamp.
    auto written = RecordListCodec::write(m_store, kKey, std::move(folders));
    auto touched = m_tracker.touch();
    co_await written;
    co_await touched;
}

QCoro::Task<void> FoldersService::upsertFolder(Folder folder)
{
    QList<Folder> folders = readAll();
    const auto it = std::find_if(folders.begin(), folders.end(), [&](const Folder &f) { return f.id == folder.id; });
    if (it != folders.end())
        *it = std::move(folder);
    else
        folders.append(std::move(folder));
    auto task = writeAndTouch(std::move(folders));
    co_await task;
}

QCoro::Task<void> FoldersService::deleteFolder(QString id)
{
    QList<Folder> folders = readAll();
    // An unknown id removes nothing, yet the list is still written and stamped.
    folders.removeIf([&](const Folder &f) { return f.id == id; });
    auto task = writeAndTouch(std::move(folders));
    co_await task;
}

QCoro::Task<void> FoldersService::replaceAllFolders(QList<Folder> folders)
{
    auto task = RecordListCodec::write(m_store, kKey, std::move(folders));
    co_await task;
}

QCoro::Task<void> FoldersService::mergeDownloadedFolders(QList<Folder> downloaded)
{
    // Only the folder members are filled, and only the folders of the merge result are written.
    SyncPayload local{{}, readAll(), {}};
    SyncPayload remote{{}, std::move(downloaded), {}};
    auto task = RecordListCodec::write(m_store, kKey, mergePayloads(local, remote, m_clock).folders);
    co_await task;
}
