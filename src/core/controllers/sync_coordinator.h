#pragma once

#include "models/date_time.h"
#include "services/sync_payload.h"

#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class PreferencesStore;
class SettingsController;
class SyncService;

// One backup run as the user sees it: reads the stores, runs the backup, brings a
// downloaded collection in and reports status and time through the settings.
//
// Runs never overlap: a run asked for while one is under way waits for it and then
// starts from the stores as they are by then; further asks while one waits join
// the waiting run. A downloaded collection is merged with what the stores hold when
// it arrives, not written over them, so a note saved during the run keeps its
// newer version.
class SyncCoordinator : public QObject
{
    Q_OBJECT

public:
    struct Outcome
    {
        bool ran = false; // false: sync off or no account, nothing shown
        SyncResultType type = SyncResultType::Error;
        std::optional<QString> message;
        bool threw = false; // the stores failed: no snack bar
        int conflictCopies = 0; // notes changed on two sides whose other version was kept
    };
    // This machine's last successful run (UTC), kept apart from the shown last sync
    // time, which a failed run moves too: a note changed after it on both sides keeps
    // both versions.
    static inline const QString kLastRunKey = QStringLiteral("last_successful_sync");
    // Reloads the screen's lists after a download; awaited before the run ends.
    using Reload = std::function<QCoro::Task<void>()>;

    SyncCoordinator(SettingsController &settings, SyncService *sync, PreferencesStore &store, Clock clock,
                    QObject *parent = nullptr);

    void setReload(Reload reload) { m_reload = std::move(reload); }
    // Told of every version a run drops: the losing side of a note changed on both sides,
    // and (before a download is brought in) the notes as the run read them with the
    // notes that replace them. For keeping earlier versions.
    void setVersionKeepers(std::function<void(const Note &)> lost,
                           std::function<void(const QList<Note> &before, const QList<Note> &after)> replaced)
    {
        m_versionsLost = std::move(lost);
        m_versionsReplaced = std::move(replaced);
    }
    bool isRunning() const { return m_running; }
    // True only while a finished run puts its download into the stores: the changes the
    // stores announce then are the run's own.
    bool isWritingStores() const { return m_writingStores; }
    // How the last run that ended went.
    const Outcome &lastOutcome() const { return m_lastOutcome; }

    QCoro::Task<Outcome> run();

    // Merges a downloaded collection into the stores in one step: both lists and the
    // change time are in memory before the first wait, so no other change of the
    // stores can come in between.
    // `readByRun` is what the run read from the stores; answers the conflict copies made.
    static QCoro::Task<int> mergeIntoStores(PreferencesStore &store, const Clock &clock, SyncPayload downloaded,
                                            QList<Note> readByRun = {});
    // The successful run before which changes count as seen on both sides; none before
    // the first (the shown last sync time stands in for it until then).
    std::optional<qint64> changedAfter() const;

    // What the user is told about a failed run, in plain words.
    static QString failureText(const SyncResult &result);

Q_SIGNALS:
    // A run begins; it reads the stores after this.
    void runStarted();
    void runEnded();

private:
    QCoro::Task<Outcome> runOnce();

    SettingsController &m_settings;
    QPointer<SyncService> m_sync; // the app's; may go before a run ends
    PreferencesStore &m_store;
    Clock m_clock;
    Reload m_reload;
    std::function<void(const Note &)> m_versionsLost;
    std::function<void(const QList<Note> &, const QList<Note> &)> m_versionsReplaced;
    bool m_running = false;
    bool m_queued = false;
    bool m_writingStores = false;
    quint64 m_finished = 0;
    Outcome m_lastOutcome;
};
