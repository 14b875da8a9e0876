#include "vello_notes_app.h"

#include "note_editor_state.h"

#include "nuvra_version.h"
#include "platform/debug_log.h"
#include "platform/preferences_store.h"
#include "services/note_history.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>

VelloNotesApp::VelloNotesApp(SettingsController *settings, StartupFlags flags,
                             QString startupProblem, PreferencesStore *store, Clock clock,
                             QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_flags(flags)
    , m_startupProblem(std::move(startupProblem))
    , m_store(store)
    , m_clock(std::move(clock))
    , m_history(new NoteHistory(NoteHistory::pathBeside(store->filePath()), m_clock, this))
{
    m_history->attachTo(*store);
    // Not every loss of focus: only the states in which the user has left the app.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationHidden || state == Qt::ApplicationSuspended)
            Q_EMIT becameHidden();
    });
}

NoteEditorState *VelloNotesApp::openEditor() const
{
    return static_cast<NoteEditorState *>(m_openEditor.data());
}

void VelloNotesApp::keepOpenWordsForEnd()
{
    if (NoteEditorState *editor = openEditor())
        editor->keepUntitledWords();
}

void VelloNotesApp::setOpenEditor(NoteEditorState *editor)
{
    m_openEditor = editor;
}

QString VelloNotesApp::version()
{
    return QStringLiteral(NUVRA_VERSION);
}

QString VelloNotesApp::fixedPitchFamily()
{
    // The family the system's fixed font resolves to, its style hint included: a plain
    // family name in QML carries no hint.
    return QFontInfo(QFontDatabase::systemFont(QFontDatabase::FixedFont)).family();
}

QString VelloNotesApp::qtVersion()
{
    return QString::fromLatin1(qVersion());
}

QString VelloNotesApp::dataFilePath() const
{
    return QDir::toNativeSeparators(QFileInfo(m_store->filePath()).absoluteFilePath());
}

QUrl VelloNotesApp::dataFolderUrl() const
{
    return QUrl::fromLocalFile(QFileInfo(m_store->filePath()).absolutePath());
}

bool VelloNotesApp::openDataFolder() const
{
    const bool started = QDesktopServices::openUrl(dataFolderUrl());
    if (!started)
        debugLog(QStringLiteral("VelloNotesApp: no file manager opened %1").arg(dataFolderUrl().toString()));
    return started;
}
