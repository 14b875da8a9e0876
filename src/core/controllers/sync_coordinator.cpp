/*
 * Runs syncs one at a time and carries their results into the local stores and the settings. run()
 * does the queueing: one call works, one may wait, and further calls share the waiting one. The
 * work is in runOnce(), which reads the stores, hands notes and folders to the sync service with
 * the limit from changedAfter(), merges a download through mergeIntoStores() and records time and
 * status. A wait may outlast the coordinator, so a QPointer is tested before members are touched
 * again.
 */
#include "sync_coordinator.h"

#include "controllers/settings_controller.h"
#include "platform/debug_log.h"
#include "platform/preferences_store.h"
#include "services/data_change_tracker.h"
#include "services/folders_service.h"
#include "services/notes_service.h"
#include "services/sync_service.h"

#include <QPointer>

#include <qcoro/qcorosignal.h>

#include <exception>

// Tasks are made in statements of their own and then awaited: g++ 12 may destroy
// temporaries of a co_await expression twice. After every wait the owner may be gone.

SyncCoordinator::SyncCoordinator(SettingsController &settings, SyncService *sync, PreferencesStore &store, Clock clock,
                                 QObject *parent)
    : QObject(parent), m_settings(settings), m_sync(sync), m_store(store), m_clock(std::move(clock))
{
}

QCoro::Task<SyncCoordinator::Outcome> SyncCoordinator::run()
{
    QPointer<SyncCoordinator> self(this);
    if (m_running) {
        if (m_queued) {
            // Join the run that already waits: it reads the stores after this ask.
            const quint64 joined = m_finished + 2;
            // Two ends are still to come: that of the run in progress and that of the waiting one.
            // With m_finished at 3, joined is 5, so the end that makes it 4 only sends this loop
            // back to wait.
            while (self && m_finished < joined) {
                auto ended = qCoro(this, &SyncCoordinator::runEnded);
                co_await ended;
            }
            co_return self ? m_lastOutcome : Outcome{};
        }
        m_queued = true;
        while (self && m_running) {
            auto ended = qCoro(this, &SyncCoordinator::runEnded);
            co_await ended;
        }
        if (!self)
            co_return Outcome{};
        m_queued = false;
    }
    // Set before the signal, so a slot that calls run() queues behind this run instead of starting
    // a second.
    m_running = true;
    Q_EMIT runStarted();
    if (!self)
        co_return Outcome{};
    auto running = runOnce();
    const Outcome outcome = co_await running;
    if (!self)
        co_return outcome;
    // All three are updated before runEnded, because waiting calls test m_running and m_finished
    // and read m_lastOutcome when they resume. A slot may also delete this object, so only the
    // local outcome is used afterwards.
    m_running = false;
    ++m_finished;
    m_lastOutcome = outcome;
    Q_EMIT runEnded();
    co_return outcome;
}

QCoro::Task<SyncCoordinator::Outcome> SyncCoordinator::runOnce()
{
    QPointer<SyncCoordinator> self(this);
    if (!m_settings.syncEnabled() || !m_sync)
        co_return Outcome{};
    // Without an account a silent sign-in is tried once; if that yields none, the run ends with an
    // empty outcome and the shown status is left alone.
    if (!m_sync->accountEmail()) {
        auto restoring = m_sync->trySilentSignIn();
        co_await restoring;
        if (!self || !m_sync || !m_sync->accountEmail())
            co_return Outcome{};
    }
    m_settings.setSyncStatus(SettingsController::SyncStatus::Syncing, std::nullopt);

    QString failure;
    try {
        // Taken before the stores are read: a change saved while the run goes on counts
        // as new at the next one.
        const DateTime started = m_clock.nowUtc();
        NotesService notes(m_store, m_clock);
        FoldersService folders(m_store, m_clock);
        DataChangeTracker tracker(m_store, m_clock);
        auto loadingNotes = notes.loadAllNotes();
        QList<Note> allNotes = co_await loadingNotes;
        auto loadingFolders = folders.loadFolders();
        QList<Folder> allFolders = co_await loadingFolders;
        auto readingTime = tracker.getLastModified();
        const DateTime lastModified = co_await readingTime;

        // The screen, or the service with the app, may have gone during the reads.
        if (!self || !m_sync)
            co_return Outcome{};
        // allNotes is moved into the service below, so the run keeps its own list of what it read
        // for the later merge.
        const QList<Note> readByRun = allNotes;
        auto syncing = m_sync->syncNow(std::move(allNotes), std::move(allFolders), lastModified, notes.tombstones(),
                                       changedAfter());
        SyncResult result = co_await syncing;
        if (!self)
            co_return Outcome{}; // the screen is gone; nothing more is reported
        int copies = result.merge.conflictCopies;
        if (m_versionsLost)
            for (const Note &loser : std::as_const(result.merge.losers))
                m_versionsLost(loser);
        if (result.type == SyncResultType::Downloaded && result.payload) {
            if (m_versionsReplaced)
                m_versionsReplaced(readByRun, result.payload->notes);
            // The merge changes the stores before its first wait.
            m_writingStores = true;
            // The task runs at once up to its first wait, so the flag is set only during that part
            // and is down again before the task is awaited.
            auto merging = mergeIntoStores(m_store, m_clock, std::move(*result.payload), readByRun);
            m_writingStores = false;
            copies += co_await merging;
            if (!self)
                co_return Outcome{};
            if (m_reload) {
                auto reloading = m_reload();
                co_await reloading;
                if (!self)
                    co_return Outcome{};
            }
        }
        auto stamping = m_settings.setLastSyncTime(m_clock.nowLocal());
        co_await stamping;
        if (!self)
            co_return Outcome{};
        if (result.type == SyncResultType::Error) {
            // The service has logged the detail.
            result.message = failureText(result);
            m_settings.setSyncStatus(SettingsController::SyncStatus::Error, result.message);
        } else {
            m_settings.setSyncStatus(SettingsController::SyncStatus::Success, std::nullopt);
            // Keeps the start, not the end: a note saved at 10:01 during a run from 10:00 to 10:02
            // is later than the stored 10:00. An error result leaves the earlier value in place.
            // The inner try keeps a failed write from turning a finished sync into an error.
            auto marking = m_store.setString(kLastRunKey, started.toIso8601());
            try {
                co_await marking;
            } catch (const std::exception &error) {
                // The next run then counts more notes as changed: more copies, nothing lost.
                debugLog(QStringLiteral("Sync: the time of this run was not saved: ") + QString::fromStdString(error.what()));
            }
            if (!self)
                co_return Outcome{};
        }
        co_return Outcome{true, result.type, result.message, false, copies};
    } catch (const std::exception &error) {
        failure = QString::fromStdString(error.what());
    }
    // The technical text goes to the log only; the status and the outcome carry the fixed
    // sentence.
    debugLog(QStringLiteral("Sync run failed: ") + failure);
    const QString shown = QStringLiteral("The notes on this computer could not be read or saved, so nothing was "
                                         "backed up");
    if (self)
        m_settings.setSyncStatus(SettingsController::SyncStatus::Error, shown);
    co_return Outcome{true, SyncResultType::Error, shown, true};
}

QString SyncCoordinator::failureText(const SyncResult &result)
{
    // None leads to the service's own message at the end. With no default label, the compiler can
    // warn about a new SyncFailure without a text.
    switch (result.failure) {
    case SyncFailure::None:
        break;
    case SyncFailure::NoConnection:
        return QStringLiteral("No connection to Google Drive. Check that this computer is online");
    case SyncFailure::SignedOut:
        return QStringLiteral("Signed out of Google, or access to Google Drive was removed. "
                              "Turn the backup off and on to sign in again");
    case SyncFailure::StorageFull:
        return QStringLiteral("Your Google storage is full, so the backup could not be saved");
    case SyncFailure::TooSlow:
        return QStringLiteral("Google Drive answered too slowly, so the sync was stopped. Try again later");
    case SyncFailure::Busy:
        return QStringLiteral("Google Drive is busy right now. Try again later");
    case SyncFailure::BackupUnreadable:
        return QStringLiteral("The backup on Google Drive could not be read, so it was left unchanged");
    case SyncFailure::Unexpected:
        return QStringLiteral("Google Drive gave an answer Nuvra Notes did not expect. Try again later");
    }
    return result.message.value_or(QStringLiteral("Sync failed"));
}

// Gives the first readable time of the two keys, in microseconds. A value of another type, or text
// that does not parse, is passed over like a missing one, so last_sync_time serves while
// kLastRunKey holds no usable time; with neither the result is nullopt.
std::optional<qint64> SyncCoordinator::changedAfter() const
{
    for (const QString &key : {kLastRunKey, QStringLiteral("last_sync_time")}) {
        std::optional<QString> text;
        try {
            text = m_store.getString(key);
        } catch (const PreferenceTypeError &) {
        }
        if (text)
            if (const std::optional<DateTime> time = DateTime::parse(*text))
                return time->instantMicros();
    }
    return std::nullopt;
}

// Works on its arguments alone, so the saves do not depend on the coordinator still being there,
// but the store must outlive them.
QCoro::Task<int> SyncCoordinator::mergeIntoStores(PreferencesStore &store, const Clock &clock, SyncPayload downloaded,
                                                  QList<Note> readByRun)
{
    NotesService notes(store, clock);
    FoldersService folders(store, clock);
    DataChangeTracker tracker(store, clock);
    // A change saved during the run stamped a later time; that one stays.
    const DateTime current = tracker.lastModified();
    // The later time wins: with 12:05 in the store and 12:00 downloaded, 12:05 stays.
    const DateTime stamp = current.instantMicros() > downloaded.lastModified.instantMicros() ? current
                                                                                          : downloaded.lastModified;
    // All three tasks are made before any is awaited, so each does its part up to its first wait
    // within the caller's call, while m_writingStores is set. Awaiting the notes first could move
    // the folders and the time beyond it.
    auto notesMerged = notes.mergeDownloadedNotes(std::move(downloaded.notes), std::move(readByRun),
                                                  std::move(downloaded.deletedNotes));
    auto foldersMerged = folders.mergeDownloadedFolders(std::move(downloaded.folders));
    auto stamped = tracker.setTime(stamp);
    const int copies = co_await notesMerged;
    co_await foldersMerged;
    co_await stamped;
    co_return copies;
}
