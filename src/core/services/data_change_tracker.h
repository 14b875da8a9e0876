#pragma once

#include "models/date_time.h"

#include <qcoro/qcorotask.h>

class PreferencesStore;

// Records when notes or folders last changed here, as UTC text under
// "last_data_modified"; the sync run compares it with the backup's time.
class DataChangeTracker
{
public:
    static inline const QString kKey = QStringLiteral("last_data_modified");

    DataChangeTracker(PreferencesStore &store, Clock clock);

    QCoro::Task<void> touch();
    QCoro::Task<void> setTime(DateTime time);
    // The stored time as UTC; the epoch (as a local value) when absent or unreadable.
    QCoro::Task<DateTime> getLastModified();
    DateTime lastModified() const;

private:
    PreferencesStore &m_store;
    Clock m_clock;
};
