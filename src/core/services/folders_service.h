#pragma once

#include "data_change_tracker.h"
#include "models/folder.h"

#include <QList>

class PreferencesStore;

// The folder list, kept whole as JSON text under "folders", in creation order.
// Works as NotesService does: read, change, write back whole, stamp the tracker;
// changes are applied in call order and malformed text fails before any write.
// A folder that cannot be read is kept as stored, at its place, by every write; it is
// never handed out. Folders hold no words of the user's, so nothing asks what to do.
class FoldersService
{
public:
    static inline const QString kKey = QStringLiteral("folders");

    FoldersService(PreferencesStore &store, Clock clock);

    QCoro::Task<QList<Folder>> loadFolders(); // the readable folders only
    QCoro::Task<void> upsertFolder(Folder folder); // new folders go last
    QCoro::Task<void> deleteFolder(QString id);
    // Sync only: writes the list as given and leaves the tracker alone.
    QCoro::Task<void> replaceAllFolders(QList<Folder> folders);
    // Sync only: merges downloaded folders into the stored ones (a stored folder wins,
    // nothing is dropped) and leaves the tracker alone.
    QCoro::Task<void> mergeDownloadedFolders(QList<Folder> downloaded);

private:
    QList<Folder> readAll(); // stand-ins for unreadable folders included
    // The readable folders given, with the stored unreadable ones put back at their places.
    QList<Folder> withUnreadableOf(QList<Folder> folders);
    QCoro::Task<void> writeAndTouch(QList<Folder> folders);

    PreferencesStore &m_store;
    Clock m_clock;
    DataChangeTracker m_tracker;
};
