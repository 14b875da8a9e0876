#include "sync_scheduler.h"

#include "controllers/settings_controller.h"
#include "controllers/sync_coordinator.h"
#include "platform/preferences_store.h"
#include "services/data_change_tracker.h"
#include "services/folders_service.h"
#include "services/notes_service.h"

#include <QPointer>

#include <qcoro/qcorosignal.h>

// Tasks are made in statements of their own and then awaited: g++ 12 may destroy
// temporaries of a co_await expression twice. After every wait the owner may be gone.

SyncScheduler::SyncScheduler(PreferencesStore &store, SettingsController &settings, SyncCoordinator &runs,
                             StartRun start, QObject *parent)
    : QObject(parent), m_store(store), m_settings(settings), m_runs(runs), m_start(std::move(start))
{
    m_wait.setSingleShot(true);
    m_wait.setInterval(m_delay);
    connect(&m_wait, &QTimer::timeout, this, &SyncScheduler::waitOver);
    connect(&m_store, &PreferencesStore::keyChanged, this, [this](const QString &key) {
        if (key == NotesService::kKey || key == FoldersService::kKey || key == DataChangeTracker::kKey)
            collectionChanged();
    });
    connect(&m_runs, &SyncCoordinator::runStarted, this, &SyncScheduler::runStarted);
    connect(&m_runs, &SyncCoordinator::runEnded, this, &SyncScheduler::runEnded);
    connect(&m_settings, &SettingsController::syncEnabledChanged, this, [this] {
        if (!m_settings.syncEnabled())
            stopWaiting();
    });
}

void SyncScheduler::setDelay(std::chrono::milliseconds delay)
{
    m_delay = delay;
    m_wait.setInterval(delay); // restarts a wait under way
}

void SyncScheduler::collectionChanged()
{
    if (m_runs.isWritingStores())
        return; // a download coming in: the run that brought it has uploaded it too
    ++m_changes;
    // During a run the wait starts when it ends.
    if (!m_runs.isRunning())
        startWaiting();
}

void SyncScheduler::runStarted()
{
    // This run reads the stores as they are now: the wait for them is over.
    m_readByRun = m_changes;
    stopWaiting();
}

void SyncScheduler::runEnded()
{
    const SyncCoordinator::Outcome &outcome = m_runs.lastOutcome();
    if (outcome.ran && !outcome.threw && outcome.type != SyncResultType::Error)
        m_backedUp = std::max(m_backedUp, m_readByRun);
    // Asked for while this one ran: the next run has started already.
    if (m_runs.isRunning())
        return;
    if (m_changes > m_readByRun)
        startWaiting();
}

void SyncScheduler::startWaiting()
{
    if (m_quitting || !m_settings.syncEnabled())
        return;
    const bool was = m_wait.isActive();
    m_wait.start(); // a wait under way starts again
    if (!was)
        Q_EMIT waitingChanged();
}

void SyncScheduler::stopWaiting()
{
    if (!m_wait.isActive())
        return;
    m_wait.stop();
    Q_EMIT waitingChanged();
}

void SyncScheduler::waitOver()
{
    Q_EMIT waitingChanged();
    if (m_quitting || !m_settings.syncEnabled() || m_runs.isRunning())
        return;
    auto running = m_start();
    Q_UNUSED(running);
}

QCoro::Task<bool> SyncScheduler::runBeforeQuit()
{
    QPointer<SyncScheduler> self(this);
    m_quitting = true;
    stopWaiting();
    if (!m_settings.syncEnabled() || !hasUnsyncedChanges())
        co_return !hasUnsyncedChanges();
    // A run under way may carry everything already.
    while (m_runs.isRunning()) {
        auto ended = qCoro(&m_runs, &SyncCoordinator::runEnded);
        co_await ended;
        if (!self)
            co_return false;
    }
    if (!hasUnsyncedChanges())
        co_return true;
    auto running = m_start();
    co_await running;
    if (!self)
        co_return false;
    co_return !hasUnsyncedChanges();
}
