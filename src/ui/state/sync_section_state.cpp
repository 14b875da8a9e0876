/*
 * Runs the backup switch, the manual sync and the text telling how long ago the last sync was.
 * handleToggle and triggerSync start coroutines and return at once; m_toggling and m_syncing are
 * set before the first wait, so a repeated call meanwhile does nothing. Turning on signs in,
 * stores the settings and goes on to a sync run; turning off waits for the dialog's answer, resets
 * the settings, deletes the backup if asked and signs out. A single-shot timer, set again by
 * scheduleRefresh, keeps the text current.
 */
#include "sync_section_state.h"

#include "controllers/settings_controller.h"
#include "home_screen_state.h"
#include "platform/debug_log.h"
#include "services/sync_service.h"
#include "vello_notes_app.h"

#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <exception>
#include <stdexcept>

// Tasks are made in statements of their own and then awaited: g++ 12 may destroy
// temporaries of a co_await expression twice. After every wait the page may be gone.

SyncSectionState::SyncSectionState(QObject *parent) : QObject(parent)
{
    // "Just now" becomes "1m ago" while the page stays open: woken when the text
    // changes next, and at least every refreshCapMs.
    m_tick.setSingleShot(true);
    m_tick.setTimerType(Qt::CoarseTimer);
    connect(&m_tick, &QTimer::timeout, this, [this] {
        Q_EMIT lastSyncTextChanged();
        scheduleRefresh();
    });
}

void SyncSectionState::setApp(VelloNotesApp *app)
{
    if (app == m_app)
        return;
    // Without this, the old app's settings would go on refreshing the text. The null signal
    // argument drops every connection from them to this object.
    if (m_app)
        disconnect(m_app->settings(), nullptr, this, nullptr);
    m_app = app;
    if (m_app)
        connect(m_app->settings(), &SettingsController::lastSyncTimeChanged, this, [this] {
            Q_EMIT lastSyncTextChanged();
            scheduleRefresh();
        });
    Q_EMIT appChanged();
    Q_EMIT lastSyncTextChanged();
    scheduleRefresh();
}

void SyncSectionState::setShown(bool shown)
{
    if (shown == m_shown)
        return;
    m_shown = shown;
    Q_EMIT shownChanged();
    // Shown again after a while: the text may be stale.
    if (m_shown)
        Q_EMIT lastSyncTextChanged();
    scheduleRefresh();
}

// Zero and negative values are ignored: a cap of 0 would make the timer fire on every turn of the
// event loop.
void SyncSectionState::setRefreshCapMs(int ms)
{
    if (ms == m_refreshCapMs || ms <= 0)
        return;
    m_refreshCapMs = ms;
    Q_EMIT refreshCapMsChanged();
    scheduleRefresh();
}

void SyncSectionState::scheduleRefresh()
{
    // Stopped first, so that the returns below leave no wait running: hidden, without an app,
    // never synced, or already showing a date.
    m_tick.stop();
    if (!m_shown || !m_app)
        return;
    const std::optional<qint64> until = untilTextChanges(m_app->settings()->lastSyncTime(), m_app->clock().nowMicros());
    if (!until)
        return;
    // Rounded up, so the text has changed when the timer fires.
    const qint64 ms = *until / 1000 + 1;
    // The smaller value is taken in 64 bits before the cast, since a time far in the future gives
    // a wait that no int holds.
    m_tick.start(int(std::min<qint64>(ms, m_refreshCapMs)));
}

std::optional<qint64> SyncSectionState::untilTextChanges(std::optional<DateTime> time, qint64 nowMicros)
{
    if (!time)
        return std::nullopt;
    constexpr qint64 kMinute = 60LL * 1000000;
    constexpr qint64 kHour = 60 * kMinute;
    constexpr qint64 kDay = 24 * kHour;
    const qint64 elapsed = nowMicros - time->instantMicros();
    // A future time lands here too: 10 s ahead gives 70 s, when "Just now" becomes "1m ago".
    if (elapsed < kMinute)
        return kMinute - elapsed;
    const qint64 unit = elapsed < kHour ? kMinute : elapsed < kDay ? kHour : kDay;
    if (elapsed >= 7 * kDay)
        return std::nullopt; // a date from now on
    // The distance to the next full unit: 90 s elapsed gives (1 + 1) * 60 - 90 = 30 s, when "1m
    // ago" becomes "2m ago".
    return (elapsed / unit + 1) * unit - elapsed;
}

QString SyncSectionState::lastSyncText() const
{
    if (!m_app)
        return {};
    return formatSyncTime(m_app->settings()->lastSyncTime(), m_app->clock().nowMicros());
}

QString SyncSectionState::formatSyncTime(std::optional<DateTime> time, qint64 nowMicros)
{
    if (!time)
        return QStringLiteral("Never");
    constexpr qint64 kSecond = 1000000;
    const qint64 elapsed = (nowMicros - time->instantMicros()) / kSecond; // towards zero
    if (elapsed < 60)
        return QStringLiteral("Just now");
    if (elapsed < 60 * 60)
        return QStringLiteral("%1m ago").arg(elapsed / 60);
    if (elapsed < 24 * 60 * 60)
        return QStringLiteral("%1h ago").arg(elapsed / (60 * 60));
    if (elapsed < 7 * 24 * 60 * 60)
        return QStringLiteral("%1d ago").arg(elapsed / (24 * 60 * 60));
    static const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    return QStringLiteral("%1 %2, %3")
        .arg(QLatin1String(kMonths[time->month() - 1]))
        .arg(time->day())
        .arg(time->year(), 4, 10, QLatin1Char('0'));
}

void SyncSectionState::setToggling(bool on)
{
    if (on == m_toggling)
        return;
    m_toggling = on;
    Q_EMIT togglingChanged();
}

void SyncSectionState::setSyncing(bool on)
{
    if (on == m_syncing)
        return;
    m_syncing = on;
    Q_EMIT syncingChanged();
}

// A QCoro task starts when it is made and runs on after its Task object is dropped, so letting it
// go here does not cancel the switch.
void SyncSectionState::handleToggle(bool on)
{
    auto task = handleToggleTask(on);
    Q_UNUSED(task);
}

void SyncSectionState::triggerSync()
{
    auto task = triggerSyncTask();
    Q_UNUSED(task);
}

void SyncSectionState::answerDisableDialog(DisableAnswer answer)
{
    Q_EMIT disableDialogAnswered(answer);
}

QCoro::Task<void> SyncSectionState::handleToggleTask(bool on)
{
    if (m_toggling || !m_app)
        co_return;
    QPointer<SyncSectionState> self(this);
    setToggling(true);
    QString failure;
    // Both directions pass a failed write on by throwing; it is caught here so that toggling is
    // reset on that path too.
    try {
        if (on) {
            auto enabling = enableSync();
            co_await enabling;
        } else {
            auto disabling = disableSync();
            co_await disabling;
        }
    } catch (const std::exception &error) {
        failure = QString::fromStdString(error.what());
    }
    if (!self)
        co_return;
    setToggling(false);
    if (!failure.isEmpty()) {
        // A setting that could not be written: it stays changed for this session only.
        debugLog(QStringLiteral("Backup switch: ") + failure);
        Q_EMIT snackBarRequested(QStringLiteral("The setting could not be saved: ") + failure);
    }
}

QCoro::Task<void> SyncSectionState::enableSync()
{
    QPointer<SyncSectionState> self(this);
    SyncService *sync = m_app->syncService();
    // Stays false without a service, so sync is not null past the check below.
    bool signedIn = false;
    if (sync) {
        auto signingIn = sync->signIn();
        signedIn = co_await signingIn;
    }
    if (!self)
        co_return;
    if (!signedIn) {
        Q_EMIT snackBarRequested(QStringLiteral("Sign-in cancelled or failed"));
        co_return;
    }
    SettingsController *settings = m_app->settings();
    // If this write or the next one throws, the first run is skipped and handleToggleTask shows
    // the message.
    auto enabling = settings->setSyncEnabled(true);
    co_await enabling;
    if (!self)
        co_return;
    auto naming = settings->setSyncEmail(sync->accountEmail());
    co_await naming;
    if (!self)
        co_return;
    // The first run follows at once, not silently.
    auto running = triggerSyncTask();
    // Awaited, so toggling stays on until the first run has ended.
    co_await running;
}

QCoro::Task<void> SyncSectionState::disableSync()
{
    QPointer<SyncSectionState> self(this);
    // The wait is started before the dialog is asked for, so an answer given within the emit
    // itself is not missed.
    auto answering = qCoro(this, &SyncSectionState::disableDialogAnswered);
    Q_EMIT disableDialogRequested();
    const DisableAnswer answer = co_await answering;
    if (!self)
        co_return;
    // Off whatever the answer: the dialog has no way to keep the backup on.
    SettingsController *settings = m_app->settings();
    SyncService *sync = m_app->syncService();
    // All four change in memory now, in this order; the writes are awaited after.
    auto disabling = settings->setSyncEnabled(false);
    auto forgetting = settings->setSyncEmail(std::nullopt);
    auto clearing = settings->setLastSyncTime(std::nullopt);
    settings->setSyncStatus(SettingsController::SyncStatus::Idle, std::nullopt);
    // The message is held back and thrown at the very end, so that a failed write prevents neither
    // the deletion nor the sign-out.
    QString failure;
    try {
        co_await disabling;
        co_await forgetting;
        co_await clearing;
    } catch (const std::exception &error) {
        failure = QString::fromStdString(error.what());
    }
    if (!self)
        co_return;
    if (answer == DisableAnswer::DeleteBackup && sync) {
        auto deleting = sync->deleteBackup();
        const bool deleted = co_await deleting;
        // Only the message needs the page: the sign-out below goes on without it, using the local
        // sync pointer.
        if (self)
            Q_EMIT snackBarRequested(deleted ? QStringLiteral("Google Drive backup deleted")
                                             : QStringLiteral("Could not delete backup — try again later"));
    }
    // After the deletion, which still needed the connection.
    if (sync) {
        auto signingOut = sync->signOut();
        co_await signingOut;
    }
    if (!failure.isEmpty())
        throw std::runtime_error(failure.toStdString());
}

QCoro::Task<void> SyncSectionState::triggerSyncTask()
{
    // m_home is a QPointer and reads null once the home screen is destroyed; the call then ends
    // without touching syncing.
    if (m_syncing || !m_home)
        co_return;
    QPointer<SyncSectionState> self(this);
    setSyncing(true);
    auto running = m_home->performSyncTask(false);
    co_await running;
    if (self)
        setSyncing(false);
}
