/*
 * Reads two stored booleans and maps them to the name of the first screen, with the splash taking
 * precedence over the other two.
 */
#include "startup_flags.h"

#include "platform/debug_log.h"
#include "platform/preferences_store.h"

namespace {

// A value of the wrong type is logged and treated like an absent one, so each caller's value_or
// default covers both cases.
std::optional<bool> readFlag(const PreferencesStore &store, const char *key)
{
    try {
        return store.getBool(QLatin1String(key));
    } catch (const PreferenceTypeError &e) {
        debugLog(QStringLiteral("Startup: %1; taken as missing").arg(QString::fromStdString(e.what())));
        return std::nullopt;
    }
}

} // namespace

QString StartupFlags::firstScreen() const
{
    if (showSplash)
        return QStringLiteral("SplashScreen");
    return onboardingComplete ? QStringLiteral("HomeScreen") : QStringLiteral("OnboardingScreen");
}

StartupFlags StartupFlags::read(const PreferencesStore &store)
{
    const bool hasSeenSplash = readFlag(store, "has_seen_splash").value_or(false);
    StartupFlags flags;
    flags.showSplash = !hasSeenSplash;
    // With has_seen_splash true, a missing value leads to HomeScreen, while a stored false leads
    // to OnboardingScreen.
    flags.onboardingComplete = readFlag(store, "onboarding_complete").value_or(hasSeenSplash);
    return flags;
}
