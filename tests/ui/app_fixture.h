#pragma once

#include "controllers/settings_controller.h"
#include "core/test_support.h"
#include "services/settings_service.h"
#include "state/vello_notes_app.h"

#include <memory>

// What a screen state needs from the app: a fresh preferences file, the settings
// and the root object, on a fixed clock. Built per test, released in reverse order.
struct AppFixture
{
    std::unique_ptr<TempStore> t;
    Clock clock = Clock::fixed(0);
    std::unique_ptr<SettingsController> settings;
    std::unique_ptr<VelloNotesApp> app;

    void startApp(qint64 now)
    {
        t = std::make_unique<TempStore>();
        clock.setFixed(now);
        settings = std::make_unique<SettingsController>(SettingsService(*t->store));
        app = std::make_unique<VelloNotesApp>(settings.get(), StartupFlags{}, QString(), t->store.get(), clock);
    }
    void stopApp()
    {
        app.reset();
        settings.reset();
        t.reset();
    }
};
