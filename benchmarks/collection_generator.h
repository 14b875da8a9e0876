#pragma once

#include "models/folder.h"
#include "models/note.h"

#include <QList>

#include <qcoro/qcorotask.h>

class PreferencesStore;

// Realistic note collections for benchmarks and for trying the app with a full data set.
namespace BenchCollection {

struct Options
{
    qsizetype noteCount = 10000;
    qsizetype folderCount = 12;
    quint64 seed = 1;
    // "Now" for every generated time; 0 takes today's 00:00 UTC, so the same seed
    // gives the same collection all day (deleted notes must sit near the real now
    // for the 30-day purge to be realistic).
    qint64 nowMicros = 0;
};

struct Collection
{
    QList<Note> notes; // stored order: newest first, as new notes are prepended
    QList<Folder> folders;
    qint64 nowMicros = 0;
};

// Same options, same collection (given the same local time zone, which local times depend on).
Collection generate(const Options &options = {});

// Puts the collection under "notes", "folders" and "last_data_modified"; completes
// when it is on disk.
QCoro::Task<void> store(PreferencesStore &store, const Collection &collection);

} // namespace BenchCollection
