/*
 * Keeps the settings in memory for the bindings and hands changes on to SettingsService to be
 * stored. The usual setter assigns its member, emits that member's signal and then changed(), and
 * only afterwards starts and awaits the save, so readers see the new value at once. The request
 * functions start these setters through reportFailure, which turns an exception into
 * persistFailed. The PIN is hashed and checked on a worker thread, so setPin and verifyPinTask
 * look again at the object and the PIN state once the worker is done.
 */
#include "settings_controller.h"

#include "platform/debug_log.h"
#include "services/pin_hash.h"

#include <QDir>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>

#include <QPointer>

// Each task is made in a statement of its own and then awaited: g++ 12 may destroy
// temporaries of a co_await expression (arguments, lambdas) twice.

#include <algorithm>

namespace {

// Brings a stored number into the range of an enum whose values run from 0 to last without gaps.
// With last = ViewMode::List (1), a stored 7 gives List and -3 gives Cards. The clamp is done in
// qint64, before the cast could cut a large number short.
template<class E>
E clampIndex(qint64 stored, E last)
{
    return E(std::clamp<qint64>(stored, 0, qint64(last)));
}

} // namespace

SettingsController::SettingsController(SettingsService service, QObject *parent)
    : QObject(parent), m_service(std::move(service))
{
}

QCoro::Task<void> SettingsController::loadSettings()
{
    const StoredSettings s = co_await m_service.loadSettings();
    m_themeMode = clampIndex(s.themeMode, ThemeMode::Dark);
    m_fontSizeOption = clampIndex(s.fontSize, FontSizeOption::Large);
    m_sortOrder = clampIndex(s.sortOrder, SortOrder::ByColor);
    m_viewMode = clampIndex(s.viewMode, ViewMode::List);
    m_backgroundImagePath = s.backgroundImagePath;
    m_glassCards = s.glassCards;
    m_pin = s.pin;
    // The unusable record is kept, not dropped: hasPin() stays true while pinUsable() is false, so
    // a damaged PIN does not count as no PIN.
    if (m_pin && !PinHash::isUsable(*m_pin))
        debugLog(QStringLiteral("SettingsController.loadSettings: the stored PIN cannot be checked; it must be set again"));
    m_syncEnabled = s.syncEnabled;
    m_syncEmail = s.syncEmail;
    m_lastSyncTime.reset();
    if (s.lastSyncTime) {
        if (const auto parsed = DateTime::parse(*s.lastSyncTime))
            m_lastSyncTime = parsed->toLocal();
    }
    // The signals start only after every loaded member is assigned, so a slot that reads several
    // settings never sees old and new ones mixed.
    Q_EMIT themeModeChanged();
    Q_EMIT fontSizeOptionChanged();
    Q_EMIT sortOrderChanged();
    Q_EMIT viewModeChanged();
    Q_EMIT backgroundImagePathChanged();
    Q_EMIT glassCardsChanged();
    Q_EMIT pinChanged();
    Q_EMIT syncEnabledChanged();
    Q_EMIT syncEmailChanged();
    Q_EMIT lastSyncTimeChanged();
    Q_EMIT changed();
}

// An unchanged value is not filtered out: it notifies and saves again. If the save throws, the
// exception reaches whoever awaits the task, and the member keeps the new value.
QCoro::Task<void> SettingsController::setThemeMode(ThemeMode mode)
{
    m_themeMode = mode;
    Q_EMIT themeModeChanged();
    Q_EMIT changed();
    auto task = m_service.saveThemeMode(int(mode));
    co_await task;
}

QCoro::Task<void> SettingsController::setFontSizeOption(FontSizeOption option)
{
    m_fontSizeOption = option;
    Q_EMIT fontSizeOptionChanged();
    Q_EMIT changed();
    auto task = m_service.saveFontSizeOption(int(option));
    co_await task;
}

QCoro::Task<void> SettingsController::setSortOrder(SortOrder order)
{
    m_sortOrder = order;
    Q_EMIT sortOrderChanged();
    Q_EMIT changed();
    auto task = m_service.saveSortOrder(int(order));
    co_await task;
}

QCoro::Task<void> SettingsController::setViewMode(ViewMode mode)
{
    m_viewMode = mode;
    Q_EMIT viewModeChanged();
    Q_EMIT changed();
    auto task = m_service.saveViewMode(int(mode));
    co_await task;
}

QCoro::Task<void> SettingsController::setBackgroundImage(std::optional<QString> path)
{
    if (path && path->isEmpty())
        path.reset(); // none is stored by removing the key, never as an empty text
    m_backgroundImagePath = path;
    Q_EMIT backgroundImagePathChanged();
    Q_EMIT changed();
    auto task = m_service.saveBackgroundImagePath(path);
    co_await task;
}

QCoro::Task<void> SettingsController::setGlassCards(bool on)
{
    m_glassCards = on;
    Q_EMIT glassCardsChanged();
    Q_EMIT changed();
    auto task = m_service.saveGlassCards(on);
    co_await task;
}

QCoro::Task<void> SettingsController::setPin(std::optional<QString> pin)
{
    if (pin && !PinHash::isLegacyPlain(*pin))
        throw std::invalid_argument("a PIN is four decimal digits");
    // Numbers the call, removals included. If call 1 is still hashing when call 2 arrives,
    // m_pinWrites is 2 and call 1 returns without storing anything; a removal likewise cannot be
    // undone by a hash that finishes after it.
    const quint64 write = ++m_pinWrites;
    std::optional<QString> stored;
    if (pin) {
        QPointer<SettingsController> self(this);
        auto hashing = QtConcurrent::run([pin = *pin] { return PinHash::hash(pin); });
        stored = co_await hashing;
        if (!self || write != m_pinWrites)
            co_return; // a later setPin decides
    }
    m_pin = std::move(stored);
    Q_EMIT pinChanged();
    Q_EMIT changed();
    auto task = m_service.savePin(m_pin);
    co_await task;
}

QCoro::Task<void> SettingsController::setSyncEnabled(bool on)
{
    m_syncEnabled = on;
    Q_EMIT syncEnabledChanged();
    Q_EMIT changed();
    auto task = m_service.saveSyncEnabled(on);
    co_await task;
}

QCoro::Task<void> SettingsController::setSyncEmail(std::optional<QString> email)
{
    if (email && email->isEmpty())
        email.reset();
    m_syncEmail = email;
    Q_EMIT syncEmailChanged();
    Q_EMIT changed();
    auto task = m_service.saveSyncEmail(email);
    co_await task;
}

QCoro::Task<void> SettingsController::setLastSyncTime(std::optional<DateTime> time)
{
    m_lastSyncTime = time ? std::optional<DateTime>(time->toLocal()) : std::nullopt;
    Q_EMIT lastSyncTimeChanged();
    Q_EMIT changed();
    auto task = m_service.saveLastSyncTime(time);
    co_await task;
}

void SettingsController::setSyncStatus(SyncStatus status, const QString &error)
{
    // The argument must be an optional: a plain QString would select this overload again and
    // recurse without end.
    setSyncStatus(status, error.isEmpty() ? std::nullopt : std::optional<QString>(error));
}

void SettingsController::setSyncStatus(SyncStatus status, std::optional<QString> error)
{
    m_syncStatus = status;
    m_syncError = std::move(error);
    Q_EMIT syncStatusChanged();
    Q_EMIT changed();
}

bool SettingsController::pinUsable() const
{
    return m_pin && PinHash::isUsable(*m_pin);
}

QCoro::Task<bool> SettingsController::verifyPinTask(QString candidate)
{
    if (!m_pin)
        co_return false;
    // A copy, because m_pin may change during the wait. The comparison afterwards also catches a
    // removal, as an empty optional differs from any string.
    const QString stored = *m_pin;
    QPointer<SettingsController> self(this);
    auto checking = QtConcurrent::run([stored, candidate] { return PinHash::verify(stored, candidate); });
    const bool ok = co_await checking;
    // Fail closed when the PIN was changed or removed during the check.
    if (!self || m_pin != stored)
        co_return false;
    // Not awaited, so the caller gets its answer without waiting for the new hash; a failed save
    // is reported through persistFailed.
    if (ok && PinHash::isLegacyPlain(stored))
        reportFailure(setPin(candidate)); // the plain form goes at the first successful check
    co_return ok;
}

QDateTime SettingsController::lastSyncTimeValue() const
{
    if (!m_lastSyncTime)
        return {};
    return QDateTime::fromMSecsSinceEpoch(m_lastSyncTime->instantMillis());
}

// A QCoro task starts running when it is made, so write is already under way here. Callers drop
// the task this returns, and the coroutine still runs to its end. The exception may arrive after
// the controller is gone, hence the QPointer.
QCoro::Task<void> SettingsController::reportFailure(QCoro::Task<void> write)
{
    QPointer<SettingsController> self(this);
    try {
        co_await write;
    } catch (const std::exception &e) {
        const QString message = QString::fromStdString(e.what());
        debugLog(QStringLiteral("Settings could not be saved: ") + message);
        if (self)
            Q_EMIT self->persistFailed(message);
    }
}

void SettingsController::requestThemeMode(ThemeMode mode) { reportFailure(setThemeMode(mode)); }
void SettingsController::requestFontSizeOption(FontSizeOption option) { reportFailure(setFontSizeOption(option)); }
void SettingsController::requestSortOrder(SortOrder order) { reportFailure(setSortOrder(order)); }
void SettingsController::requestViewMode(ViewMode mode) { reportFailure(setViewMode(mode)); }
void SettingsController::requestBackgroundImage(const QString &path)
{
    reportFailure(setBackgroundImage(path.isEmpty() ? std::nullopt : std::optional<QString>(path)));
}
void SettingsController::requestBackgroundImageUrl(const QUrl &url)
{
    // A URL that is not a local file becomes an empty path and so removes the picture.
    requestBackgroundImage(url.isLocalFile() ? QDir::toNativeSeparators(url.toLocalFile()) : QString());
}

QUrl SettingsController::backgroundImageUrl() const
{
    if (!m_backgroundImagePath || m_backgroundImagePath->isEmpty())
        return {};
    QString path = *m_backgroundImagePath;
    // A drive path ("C:\Users\me\beach.jpg") is a local file on every platform; as
    // plain URL text its drive would become a host.
    const bool drivePath = path.size() >= 3 && path.at(0).isLetter() && path.at(1) == u':'
                           && (path.at(2) == u'\\' || path.at(2) == u'/');
    if (drivePath) {
        path.replace(u'\\', u'/');
        path.prepend(u'/');
    }
#ifdef Q_OS_WIN
    path = QDir::fromNativeSeparators(path);
#endif
    return QUrl::fromLocalFile(path);
}

QString SettingsController::backgroundImageName() const
{
    if (!m_backgroundImagePath)
        return {};
    const QString &path = *m_backgroundImagePath;
    // Without a separator both searches give -1, so mid(0) returns the whole text. For
    // C:\Users\me\beach.jpg cut is 11 and the name starts at 12.
    const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return path.mid(cut + 1);
}

void SettingsController::requestGlassCards(bool on) { reportFailure(setGlassCards(on)); }
void SettingsController::requestSyncEnabled(bool on) { reportFailure(setSyncEnabled(on)); }
