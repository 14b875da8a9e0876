#pragma once

#include <QObject>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>

class PreferencesStore;
class SettingsController;
class SyncCoordinator;

// Backs up soon after the collection changes: with backup on, a run starts once the
// notes and folders have been left alone for the delay. Each change starts the wait
// again, so a burst of edits is one run. No wait runs during a run (a run from any
// trigger carries what changed before it); what changes while one runs is waited for
// again once it ends. The run's own download into the stores is no change to back up.
class SyncScheduler : public QObject
{
    Q_OBJECT

public:
    // Starts one silent run and completes when it has ended.
    using StartRun = std::function<QCoro::Task<void>()>;
    static constexpr std::chrono::milliseconds kDefaultDelay = std::chrono::seconds(60);

    SyncScheduler(PreferencesStore &store, SettingsController &settings, SyncCoordinator &runs, StartRun start,
                  QObject *parent = nullptr);

    std::chrono::milliseconds delay() const { return m_delay; }
    // A wait under way starts again with the new delay.
    void setDelay(std::chrono::milliseconds delay);
    // A run is due once the wait is over.
    bool isWaiting() const { return m_wait.isActive(); }
    // The collection holds changes that no run has backed up yet (changes made before
    // a failed run count as not backed up).
    bool hasUnsyncedChanges() const { return m_changes > m_backedUp; }

    // The last run before the app ends: when backup is on and something is not backed
    // up, waits for a run under way and runs again if that one left something out.
    // No wait starts after this. True when everything is backed up at the end.
    QCoro::Task<bool> runBeforeQuit();

Q_SIGNALS:
    void waitingChanged();

private:
    void collectionChanged();
    void runStarted();
    void runEnded();
    void startWaiting();
    void stopWaiting();
    void waitOver();

    PreferencesStore &m_store;
    SettingsController &m_settings;
    SyncCoordinator &m_runs;
    StartRun m_start;
    QTimer m_wait;
    std::chrono::milliseconds m_delay = kDefaultDelay;
    quint64 m_changes = 0;     // changes to the collection seen so far
    quint64 m_readByRun = 0;   // ...of which the run under way (or the last one) read
    quint64 m_backedUp = 0;    // ...of which a successful run uploaded
    bool m_quitting = false;
};
