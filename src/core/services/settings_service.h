#pragma once

#include "models/date_time.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class PreferencesStore;

// The settings as stored, before the controller clamps and converts them.
struct StoredSettings
{
    std::optional<QString> backgroundImagePath;
    qint64 fontSize = 1;
    bool glassCards = false;
    std::optional<QString> lastSyncTime;
    std::optional<QString> pin;
    qint64 sortOrder = 0;
    std::optional<QString> syncEmail;
    bool syncEnabled = false;
    qint64 themeMode = 0;
    qint64 viewMode = 0;
};

// Maps the user's settings to preference keys. Every save is in memory when the call
// returns; its task completes when the write has completed and fails with
// PreferenceWriteError when it did not.
class SettingsService
{
public:
    explicit SettingsService(PreferencesStore &store);

    // A key holding a value of another type (a hand-edited file, say) is logged and
    // read as absent, so one bad value cannot keep the app from starting.
    QCoro::Task<StoredSettings> loadSettings();

    QCoro::Task<void> saveThemeMode(int index);
    QCoro::Task<void> saveFontSizeOption(int index);
    QCoro::Task<void> saveSortOrder(int index);
    QCoro::Task<void> saveViewMode(int index);
    QCoro::Task<void> saveBackgroundImagePath(const std::optional<QString> &path);
    QCoro::Task<void> saveGlassCards(bool on);
    QCoro::Task<void> savePin(const std::optional<QString> &storedForm);
    QCoro::Task<void> saveSyncEnabled(bool on);
    QCoro::Task<void> saveSyncEmail(const std::optional<QString> &email);
    QCoro::Task<void> saveLastSyncTime(const std::optional<DateTime> &time);

private:
    QCoro::Task<void> saveOptionalString(const QString &key, const std::optional<QString> &value);

    PreferencesStore &m_store;
};
