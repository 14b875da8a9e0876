/*
 * Gives the settings page a starting folder for its picture picker and replays the walkthrough.
 * The invokable starts a coroutine and drops its handle; the coroutine resets the tour's stored
 * state, then emits walkthroughReady whether or not the write succeeded.
 */
#include "settings_screen_state.h"

#include "coach_mark_controller.h"
#include "platform/debug_log.h"
#include "vello_notes_app.h"

#include <QDir>
#include <QPointer>
#include <QStandardPaths>

#include <exception>

SettingsScreenState::SettingsScreenState(QObject *parent) : QObject(parent) {}

QUrl SettingsScreenState::picturesFolder()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // A location can be named without existing on disk, so both cases fall back to the home
    // folder.
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::homePath();
    return QUrl::fromLocalFile(folder);
}

void SettingsScreenState::replayWalkthrough()
{
    auto task = replayWalkthroughTask();
    Q_UNUSED(task);
}

QCoro::Task<void> SettingsScreenState::replayWalkthroughTask()
{
    if (!m_app)
        co_return;
    QPointer<SettingsScreenState> self(this);
    try {
        auto resetting = CoachMarkController::reset(m_app->store());
        co_await resetting;
    } catch (const std::exception &e) {
        // The flag is gone in memory all the same; the tour still runs now.
        debugLog(QStringLiteral("Tour: could not be reset on disk: ") + QString::fromUtf8(e.what()));
    }
    if (self)
        Q_EMIT walkthroughReady();
}
