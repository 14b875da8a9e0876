#pragma once

#include "models/date_time.h"
#include "services/settings_service.h"

#include <QDateTime>
#include <QObject>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <optional>

// The one observable settings model of the process. Setters change the value,
// notify, then persist; QML binds to the properties and writes them directly,
// C++ callers await the setters to also wait for the write.
class SettingsController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(ThemeMode themeMode READ themeMode WRITE requestThemeMode NOTIFY themeModeChanged)
    Q_PROPERTY(FontSizeOption fontSizeOption READ fontSizeOption WRITE requestFontSizeOption NOTIFY fontSizeOptionChanged)
    Q_PROPERTY(SortOrder sortOrder READ sortOrder WRITE requestSortOrder NOTIFY sortOrderChanged)
    Q_PROPERTY(ViewMode viewMode READ viewMode WRITE requestViewMode NOTIFY viewModeChanged)
    Q_PROPERTY(QString backgroundImagePath READ backgroundImagePathText WRITE requestBackgroundImage NOTIFY backgroundImagePathChanged)
    // The picture as a URL for an Image, from the stored path of any platform; writing
    // a picked file's URL stores its local path.
    Q_PROPERTY(QUrl backgroundImageUrl READ backgroundImageUrl WRITE requestBackgroundImageUrl NOTIFY backgroundImagePathChanged)
    // The file name: the last part of the path split at "/" and "\".
    Q_PROPERTY(QString backgroundImageName READ backgroundImageName NOTIFY backgroundImagePathChanged)
    Q_PROPERTY(bool glassCards READ glassCards WRITE requestGlassCards NOTIFY glassCardsChanged)
    Q_PROPERTY(bool hasPin READ hasPin NOTIFY pinChanged)
    Q_PROPERTY(bool pinUsable READ pinUsable NOTIFY pinChanged)
    Q_PROPERTY(bool syncEnabled READ syncEnabled WRITE requestSyncEnabled NOTIFY syncEnabledChanged)
    Q_PROPERTY(QString syncEmail READ syncEmailText NOTIFY syncEmailChanged)
    Q_PROPERTY(QDateTime lastSyncTime READ lastSyncTimeValue NOTIFY lastSyncTimeChanged)
    Q_PROPERTY(SyncStatus syncStatus READ syncStatus NOTIFY syncStatusChanged)
    Q_PROPERTY(QString syncError READ syncErrorText NOTIFY syncStatusChanged)

public:
    enum class ThemeMode { System, Light, Dark };
    Q_ENUM(ThemeMode)
    enum class FontSizeOption { Small, Medium, Large };
    Q_ENUM(FontSizeOption)
    enum class SortOrder { NewestFirst, OldestFirst, Alphabetical, ByColor };
    Q_ENUM(SortOrder)
    enum class ViewMode { Cards, List };
    Q_ENUM(ViewMode)
    enum class SyncStatus { Idle, Syncing, Success, Error };
    Q_ENUM(SyncStatus)

    explicit SettingsController(SettingsService service, QObject *parent = nullptr);

    // Replaces the built-in defaults with the stored values, clamped, and notifies once.
    QCoro::Task<void> loadSettings();

    ThemeMode themeMode() const { return m_themeMode; }
    FontSizeOption fontSizeOption() const { return m_fontSizeOption; }
    SortOrder sortOrder() const { return m_sortOrder; }
    ViewMode viewMode() const { return m_viewMode; }
    std::optional<QString> backgroundImagePath() const { return m_backgroundImagePath; }
    QUrl backgroundImageUrl() const;
    QString backgroundImageName() const;
    bool glassCards() const { return m_glassCards; }
    std::optional<QString> pin() const { return m_pin; } // the stored (hashed) form
    bool hasPin() const { return m_pin.has_value(); }
    // False when a PIN is set but its stored record cannot be checked (changed outside
    // the app): no entry can match it, so the PIN must be set again.
    bool pinUsable() const;
    bool syncEnabled() const { return m_syncEnabled; }
    std::optional<QString> syncEmail() const { return m_syncEmail; }
    std::optional<DateTime> lastSyncTime() const { return m_lastSyncTime; } // local time
    SyncStatus syncStatus() const { return m_syncStatus; }
    std::optional<QString> syncError() const { return m_syncError; }

    QCoro::Task<void> setThemeMode(ThemeMode mode);
    QCoro::Task<void> setFontSizeOption(FontSizeOption option);
    QCoro::Task<void> setSortOrder(SortOrder order);
    QCoro::Task<void> setViewMode(ViewMode mode);
    QCoro::Task<void> setBackgroundImage(std::optional<QString> path);
    QCoro::Task<void> setGlassCards(bool on);
    // A four-digit PIN is stored only as its salted hash, made off the UI thread; none
    // removes it. When calls overlap, the last one called wins.
    QCoro::Task<void> setPin(std::optional<QString> pin);
    QCoro::Task<void> setSyncEnabled(bool on);
    QCoro::Task<void> setSyncEmail(std::optional<QString> email);
    QCoro::Task<void> setLastSyncTime(std::optional<DateTime> time);
    // In memory only.
    Q_INVOKABLE void setSyncStatus(SettingsController::SyncStatus status, const QString &error = QString());
    void setSyncStatus(SyncStatus status, std::optional<QString> error);

    // Checks off the UI thread; false when the stored PIN changed meanwhile or this
    // object is gone. A matching PIN of the old plain form is replaced by its hash
    // (persisted afterwards).
    QCoro::Task<bool> verifyPinTask(QString candidate);

Q_SIGNALS:
    void themeModeChanged();
    void fontSizeOptionChanged();
    void sortOrderChanged();
    void viewModeChanged();
    void backgroundImagePathChanged();
    void glassCardsChanged();
    void pinChanged();
    void syncEnabledChanged();
    void syncEmailChanged();
    void lastSyncTimeChanged();
    void syncStatusChanged();
    // After every notification (load or any setter).
    void changed();
    // A change made from QML could not be saved; the value stays changed in memory.
    void persistFailed(const QString &message);

private:
    // QML-facing writers: change and notify now, report a failed write through persistFailed.
    void requestThemeMode(ThemeMode mode);
    void requestFontSizeOption(FontSizeOption option);
    void requestSortOrder(SortOrder order);
    void requestViewMode(ViewMode mode);
    void requestBackgroundImage(const QString &path);
    void requestBackgroundImageUrl(const QUrl &url);
    void requestGlassCards(bool on);
    void requestSyncEnabled(bool on);
    QCoro::Task<void> reportFailure(QCoro::Task<void> write);

    QString backgroundImagePathText() const { return m_backgroundImagePath.value_or(QString()); }
    QString syncEmailText() const { return m_syncEmail.value_or(QString()); }
    QString syncErrorText() const { return m_syncError.value_or(QString()); }
    QDateTime lastSyncTimeValue() const;

    SettingsService m_service;
    ThemeMode m_themeMode = ThemeMode::Light;
    FontSizeOption m_fontSizeOption = FontSizeOption::Medium;
    SortOrder m_sortOrder = SortOrder::NewestFirst;
    ViewMode m_viewMode = ViewMode::Cards;
    std::optional<QString> m_backgroundImagePath;
    bool m_glassCards = false;
    std::optional<QString> m_pin;
    quint64 m_pinWrites = 0; // setPin calls so far: an overtaken hash is dropped
    bool m_syncEnabled = false;
    std::optional<QString> m_syncEmail;
    std::optional<DateTime> m_lastSyncTime;
    SyncStatus m_syncStatus = SyncStatus::Idle;
    std::optional<QString> m_syncError;
};
