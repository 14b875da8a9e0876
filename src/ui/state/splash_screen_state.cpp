/*
 * Leaves the splash screen for the next one. Both navigateHome and failed lead to
 * navigateHomeTask, which sets m_navigated, stores has_seen_splash, reads onboarding_complete and
 * emits replaceRequested. Storage errors are logged and do not stop the move.
 */
#include "splash_screen_state.h"

#include "platform/debug_log.h"
#include "platform/preferences_store.h"
#include "vello_notes_app.h"

#include <QPointer>

SplashScreenState::SplashScreenState(QObject *parent) : QObject(parent) {}

void SplashScreenState::navigateHome()
{
    auto task = navigateHomeTask();
    Q_UNUSED(task);
}

void SplashScreenState::failed(const QString &error)
{
    if (m_navigated)
        return; // the player reports one failure in more than one way
    debugLog(QStringLiteral("Splash error: ") + error);
    navigateHome();
}

QCoro::Task<void> SplashScreenState::navigateHomeTask()
{
    if (m_navigated || !m_app)
        co_return;
    // Set before the first wait, so a second trigger that arrives while the write is pending
    // returns at the check above.
    m_navigated = true;
    Q_EMIT navigatedChanged();
    QPointer<SplashScreenState> self(this);
    PreferencesStore &store = m_app->store();
    try {
        auto write = store.setBool(QStringLiteral("has_seen_splash"), true);
        co_await write;
    } catch (const std::exception &e) {
        // Not fatal: the splash simply shows again at the next start.
        debugLog(QStringLiteral("Splash: has_seen_splash not stored: ") + QString::fromUtf8(e.what()));
    }
    if (!self)
        co_return;
    bool onboarded = false; // missing counts as not done here
    try {
        // A value that is absent or cannot be read leads to OnboardingScreen.
        onboarded = store.getBool(QStringLiteral("onboarding_complete")).value_or(false);
    } catch (const std::exception &e) {
        debugLog(QStringLiteral("Splash: ") + QString::fromUtf8(e.what()));
    }
    Q_EMIT replaceRequested(onboarded ? QStringLiteral("HomeScreen") : QStringLiteral("OnboardingScreen"), kFadeMs);
}
