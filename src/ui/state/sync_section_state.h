#pragma once

#include "models/date_time.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <optional>

class HomeScreenState;
class VelloNotesApp;

// The "Backup & Sync" section of the settings page: the switch that signs in and
// turns the backup on (or asks and turns it off), and the "Sync Now" row. The
// values it shows are the settings controller's; this keeps only what is under way.
class SyncSectionState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("vello_notes_app.h")
    Q_MOC_INCLUDE("home_screen_state.h")
    Q_PROPERTY(VelloNotesApp *app READ app WRITE setApp NOTIFY appChanged REQUIRED)
    // Runs "Sync Now" (its non-silent run) and knows when it has ended.
    Q_PROPERTY(HomeScreenState *home MEMBER m_home NOTIFY homeChanged)
    Q_PROPERTY(bool toggling READ toggling NOTIFY togglingChanged)
    Q_PROPERTY(bool syncing READ syncing NOTIFY syncingChanged)
    // "Last sync: …" without the prefix; follows the clock while the page is open.
    Q_PROPERTY(QString lastSyncText READ lastSyncText NOTIFY lastSyncTextChanged)
    // The section is on screen: only then does "Last sync" follow the clock.
    Q_PROPERTY(bool shown READ shown WRITE setShown NOTIFY shownChanged)
    // The longest wait between two looks at the clock (a changed system clock or a
    // resume shows within it); tests shorten it.
    Q_PROPERTY(int refreshCapMs READ refreshCapMs WRITE setRefreshCapMs NOTIFY refreshCapMsChanged)

public:
    enum class DisableAnswer { None, KeepBackup, DeleteBackup };
    Q_ENUM(DisableAnswer)

    explicit SyncSectionState(QObject *parent = nullptr);

    VelloNotesApp *app() const { return m_app; }
    void setApp(VelloNotesApp *app);
    bool toggling() const { return m_toggling; }
    bool syncing() const { return m_syncing; }
    QString lastSyncText() const;
    bool shown() const { return m_shown; }
    void setShown(bool shown);
    int refreshCapMs() const { return m_refreshCapMs; }
    void setRefreshCapMs(int ms);
    // Microseconds until formatSyncTime's text changes; nullopt when it never will.
    static std::optional<qint64> untilTextChanges(std::optional<DateTime> time, qint64 nowMicros);

    // "Never", "Just now", "5m ago", "3h ago", "2d ago", then "Mar 5, 2024" (the
    // time's own calendar fields); a time in the future is "Just now".
    static QString formatSyncTime(std::optional<DateTime> time, qint64 nowMicros);

    Q_INVOKABLE void handleToggle(bool on);
    Q_INVOKABLE void triggerSync();
    // The "Disable sync?" dialog closed; None when it was dismissed without an answer.
    Q_INVOKABLE void answerDisableDialog(SyncSectionState::DisableAnswer answer);

    QCoro::Task<void> handleToggleTask(bool on);
    QCoro::Task<void> triggerSyncTask();

Q_SIGNALS:
    void appChanged();
    void homeChanged();
    void togglingChanged();
    void syncingChanged();
    void lastSyncTextChanged();
    void shownChanged();
    void refreshCapMsChanged();
    void snackBarRequested(const QString &text);
    // Open "Disable sync?" and answer through answerDisableDialog.
    void disableDialogRequested();
    void disableDialogAnswered(SyncSectionState::DisableAnswer answer);

private:
    QCoro::Task<void> enableSync();
    QCoro::Task<void> disableSync();
    void setToggling(bool on);
    void setSyncing(bool on);
    void scheduleRefresh();

    VelloNotesApp *m_app = nullptr;
    QPointer<HomeScreenState> m_home;
    bool m_toggling = false;
    bool m_syncing = false;
    bool m_shown = false;
    int m_refreshCapMs = 30 * 1000;
    QTimer m_tick;
};
