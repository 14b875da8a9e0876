#include "vello_notes_app.h"

#include "note_editor_state.h"

#include "controllers/sync_scheduler.h"
#include "nuvra_version.h"
#include "platform/debug_log.h"
#include "platform/preferences_store.h"
#include "services/sync_service.h"
#include "services/note_history.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QEventLoop>
#include <QTimer>

#include <memory>
#include <optional>

namespace {

// Ends the waiting loop once the run is over, if the loop still waits.
QCoro::Task<void> quitWhenDone(QCoro::Task<bool> run, std::shared_ptr<std::optional<bool>> result,
                               QPointer<QEventLoop> loop)
{
    const bool backedUp = co_await run;
    *result = backedUp;
    if (loop)
        loop->quit();
}

} // namespace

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
    // The pointer is held as a plain QObject, but only setOpenEditor fills it, with a
    // NoteEditorState, so the cast holds. The result is null once that editor has been destroyed.
    return static_cast<NoteEditorState *>(m_openEditor.data());
}

void VelloNotesApp::keepOpenWordsForEnd()
{
    if (NoteEditorState *editor = openEditor())
        editor->keepUntitledWords();
}

void VelloNotesApp::setSyncScheduler(SyncScheduler *scheduler)
{
    m_syncScheduler = scheduler;
}

bool VelloNotesApp::backUpBeforeQuit(std::chrono::milliseconds limit)
{
    if (!m_syncScheduler)
        return false;
    // A run that starts from here stops itself in time, uploading nothing more, and
    // then changes nothing here; a sign-in still restoring is not waited for longer.
    if (m_sync && m_settings->syncEnabled() && m_syncScheduler->hasUnsyncedChanges()) {
        m_sync->setRunTimeLimit(limit);
        m_sync->setRestoreTimeLimit(limit / 2);
    }
    QEventLoop loop;
    auto result = std::make_shared<std::optional<bool>>();
    auto run = m_syncScheduler->runBeforeQuit();
    auto waiting = quitWhenDone(std::move(run), result, &loop);
    if (!result->has_value()) {
        // Offline or slow: the end does not wait past the limit.
        QTimer::singleShot(limit, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (!result->has_value()) {
        debugLog(QStringLiteral("The last backup did not finish in time; the app ends without it"));
        return false;
    }
    if (!**result)
        debugLog(QStringLiteral("The last backup did not finish; the app ends without it"));
    return **result;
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
    // Unlike absoluteFilePath above, absolutePath drops the file name: /a/b.json gives /a.
    return QUrl::fromLocalFile(QFileInfo(m_store->filePath()).absolutePath());
}

bool VelloNotesApp::openDataFolder() const
{
    const bool started = QDesktopServices::openUrl(dataFolderUrl());
    if (!started)
        debugLog(QStringLiteral("VelloNotesApp: no file manager opened %1").arg(dataFolderUrl().toString()));
    return started;
}
