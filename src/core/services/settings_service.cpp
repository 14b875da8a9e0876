/*
 * Loads all the settings in one pass and writes them back one key at a time. Each key is spelled
 * out both in loadSettings and in its save method, so the two must change together or a saved
 * value is no longer found. Numbers pass through in both directions without a range check.
 */
#include "settings_service.h"

#include "platform/debug_log.h"
#include "platform/preferences_store.h"

namespace {

// Turns only a PreferenceTypeError into nullopt; any other exception reaches the caller. A
// mistyped value and an absent one look the same afterwards.
template<class T, class Read>
std::optional<T> readLenient(const QString &key, Read read)
{
    try {
        return read(key);
    } catch (const PreferenceTypeError &e) {
        debugLog(QStringLiteral("Settings: %1; the default is used").arg(QString::fromStdString(e.what())));
        return std::nullopt;
    }
}

} // namespace

SettingsService::SettingsService(PreferencesStore &store) : m_store(store) {}

QCoro::Task<StoredSettings> SettingsService::loadSettings()
{
    auto str = [this](const char *key) {
        return readLenient<QString>(QLatin1String(key), [this](const QString &k) { return m_store.getString(k); });
    };
    // The fallback covers absent and mistyped values alike: text stored under "font_size" loads as
    // 1, while a stored 99 stays 99. The fallbacks passed below match the initializers in
    // StoredSettings.
    auto integer = [this](const char *key, qint64 fallback) {
        return readLenient<qint64>(QLatin1String(key), [this](const QString &k) { return m_store.getInt(k); }).value_or(fallback);
    };
    auto boolean = [this](const char *key) {
        return readLenient<bool>(QLatin1String(key), [this](const QString &k) { return m_store.getBool(k); }).value_or(false);
    };
    StoredSettings s;
    s.backgroundImagePath = str("background_image_path");
    s.fontSize = integer("font_size", 1);
    s.glassCards = boolean("glass_cards");
    s.lastSyncTime = str("last_sync_time");
    s.pin = str("app_pin");
    s.sortOrder = integer("sort_order", 0);
    s.syncEmail = str("sync_email");
    s.syncEnabled = boolean("sync_enabled");
    s.themeMode = integer("theme_mode", 0);
    s.viewMode = integer("view_mode", 0);
    co_return s;
}

QCoro::Task<void> SettingsService::saveThemeMode(int index)
{
    return m_store.setInt(QStringLiteral("theme_mode"), index);
}

QCoro::Task<void> SettingsService::saveFontSizeOption(int index)
{
    return m_store.setInt(QStringLiteral("font_size"), index);
}

QCoro::Task<void> SettingsService::saveSortOrder(int index)
{
    return m_store.setInt(QStringLiteral("sort_order"), index);
}

QCoro::Task<void> SettingsService::saveViewMode(int index)
{
    return m_store.setInt(QStringLiteral("view_mode"), index);
}

QCoro::Task<void> SettingsService::saveGlassCards(bool on)
{
    return m_store.setBool(QStringLiteral("glass_cards"), on);
}

QCoro::Task<void> SettingsService::saveSyncEnabled(bool on)
{
    return m_store.setBool(QStringLiteral("sync_enabled"), on);
}

// No value removes the key, so the next load gives nullopt. An empty string is still a value and
// is stored as one.
QCoro::Task<void> SettingsService::saveOptionalString(const QString &key, const std::optional<QString> &value)
{
    return value ? m_store.setString(key, *value) : m_store.remove(key);
}

QCoro::Task<void> SettingsService::saveBackgroundImagePath(const std::optional<QString> &path)
{
    return saveOptionalString(QStringLiteral("background_image_path"), path);
}

// Written exactly as given, so the caller must hash the PIN first.
QCoro::Task<void> SettingsService::savePin(const std::optional<QString> &storedForm)
{
    return saveOptionalString(QStringLiteral("app_pin"), storedForm);
}

QCoro::Task<void> SettingsService::saveSyncEmail(const std::optional<QString> &email)
{
    return saveOptionalString(QStringLiteral("sync_email"), email);
}

QCoro::Task<void> SettingsService::saveLastSyncTime(const std::optional<DateTime> &time)
{
    // Converted to UTC before formatting: 14:00 at +02:00 is stored as 12:00 UTC. The explicit
    // optional is needed because a plain QString and nullopt have no common type for the
    // conditional.
    return saveOptionalString(QStringLiteral("last_sync_time"),
                              time ? std::optional<QString>(time->toUtc().toIso8601()) : std::nullopt);
}
