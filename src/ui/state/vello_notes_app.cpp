#include "vello_notes_app.h"

VelloNotesApp::VelloNotesApp(SettingsController *settings, StartupFlags flags,
                             QString startupProblem, QObject *parent)
    : QObject(parent), m_settings(settings), m_flags(flags), m_startupProblem(std::move(startupProblem))
{
}
