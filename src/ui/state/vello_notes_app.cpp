#include "vello_notes_app.h"

VelloNotesApp::VelloNotesApp(SettingsController *settings, StartupFlags flags,
                             QString startupProblem, PreferencesStore *store, Clock clock,
                             QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_flags(flags)
    , m_startupProblem(std::move(startupProblem))
    , m_store(store)
    , m_clock(std::move(clock))
{
}
