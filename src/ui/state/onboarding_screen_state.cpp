/*
 * Stores that onboarding is done, then asks for the home screen whether or not the write
 * succeeded. start() launches the coroutine and lets go of its task, which runs on by itself.
 */
#include "onboarding_screen_state.h"

#include "platform/debug_log.h"
#include "platform/preferences_store.h"
#include "vello_notes_app.h"

#include <QPointer>

OnboardingScreenState::OnboardingScreenState(QObject *parent) : QObject(parent) {}

void OnboardingScreenState::start()
{
    auto task = startTask();
    Q_UNUSED(task);
}

QCoro::Task<void> OnboardingScreenState::startTask()
{
    if (m_started || !m_app)
        co_return; // a second press while the write runs
    m_started = true;
    // This object may be destroyed while the write is awaited, so the guard is checked before
    // emitting.
    QPointer<OnboardingScreenState> self(this);
    try {
        auto write = m_app->store().setBool(QStringLiteral("onboarding_complete"), true);
        co_await write;
    } catch (const std::exception &e) {
        // The next start still goes home: the splash was seen.
        debugLog(QStringLiteral("Welcome: onboarding_complete not stored: ") + QString::fromUtf8(e.what()));
    }
    if (self)
        Q_EMIT replaceRequested(QStringLiteral("HomeScreen"), kFadeMs);
}
