#pragma once

#include <QString>

class PreferencesStore;

// The two first-run flags, read once at start-up, and the first screen they choose.
struct StartupFlags
{
    bool showSplash = true;
    bool onboardingComplete = false;

    // "SplashScreen", "HomeScreen" or "OnboardingScreen".
    QString firstScreen() const;

    // A missing has_seen_splash counts as false; a missing onboarding_complete
    // counts as has_seen_splash (installations from before the welcome screen).
    static StartupFlags read(const PreferencesStore &store);
};
