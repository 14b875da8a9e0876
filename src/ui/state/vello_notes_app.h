#pragma once

#include "controllers/settings_controller.h"
#include "controllers/startup_flags.h"
#include "models/date_time.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <chrono>

class PreferencesStore;
class SyncScheduler;
class NoteHistory;
class SyncService;
class NoteEditorState;
Q_MOC_INCLUDE("services/sync_service.h")

// The root object handed to Main.qml: the settings controller, the first-run flags,
// and what screens build their own services from (the one preferences store and
// the clock), all fixed for the life of the process. Screens receive it as `app`.
class VelloNotesApp : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created at start-up")
    Q_PROPERTY(SettingsController *settings READ settings CONSTANT)
    Q_PROPERTY(bool showSplash READ showSplash CONSTANT)
    Q_PROPERTY(bool onboardingComplete READ onboardingComplete CONSTANT)
    Q_PROPERTY(QString firstScreen READ firstScreen CONSTANT)
    Q_PROPERTY(QString startupProblem READ startupProblem CONSTANT)
    // Where changes that could not be saved last time were kept; empty when none.
    Q_PROPERTY(QString recoveryNotice READ recoveryNotice CONSTANT)
    Q_PROPERTY(SyncService *sync READ syncService CONSTANT)
    // The splash's logo video; tests point it elsewhere.
    Q_PROPERTY(QUrl splashVideo READ splashVideo WRITE setSplashVideo NOTIFY splashVideoChanged)
    // For the About dialog.
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(QString qtVersion READ qtVersion CONSTANT)
    // The system's fixed-pitch family, for paths and stored text: Windows has no family
    // named "monospace" and falls back to a proportional one.
    Q_PROPERTY(QString fixedPitchFamily READ fixedPitchFamily CONSTANT)
    Q_PROPERTY(QString dataFilePath READ dataFilePath CONSTANT)
    Q_PROPERTY(QUrl dataFolderUrl READ dataFolderUrl CONSTANT)

public:
    VelloNotesApp(SettingsController *settings, StartupFlags flags, QString startupProblem,
                  PreferencesStore *store, Clock clock, QObject *parent = nullptr);

    PreferencesStore &store() const { return *m_store; }
    const Clock &clock() const { return m_clock; }
    // Earlier versions of the notes, beside the preferences file; read on first use.
    NoteHistory &noteHistory() const { return *m_history; }

    SettingsController *settings() const { return m_settings; }
    bool showSplash() const { return m_flags.showSplash; }
    bool onboardingComplete() const { return m_flags.onboardingComplete; }
    QString firstScreen() const { return m_flags.firstScreen(); }
    // A plain message for the user about stored data that could not be read.
    QString startupProblem() const { return m_startupProblem; }
    QString recoveryNotice() const { return m_recoveryNotice; }
    void setRecoveryNotice(const QString &notice) { m_recoveryNotice = notice; }
    // The one backup service of the process; null where a test builds no backup.
    SyncService *syncService() const { return m_sync; }
    void setSyncService(SyncService *sync) { m_sync = sync; }
    // The note editor on screen, if any (one at a time): closing the window waits for it.
    NoteEditorState *openEditor() const;
    // The app is asked to end with nobody to answer: the open editor keeps even words
    // that have no title yet.
    void keepOpenWordsForEnd();
    void setOpenEditor(NoteEditorState *editor);
    QUrl splashVideo() const { return m_splashVideo; }
    void setSplashVideo(const QUrl &url)
    {
        m_splashVideo = url;
        Q_EMIT splashVideoChanged();
    }

    static QString version();
    static QString qtVersion();
    static QString fixedPitchFamily();
    // The notes file as the system writes paths (backslashes on Windows).
    QString dataFilePath() const;
    QUrl dataFolderUrl() const;
    // Shows the folder in the system's file manager; false when none could be started.
    Q_INVOKABLE bool openDataFolder() const;

    // What backs up the home screen's changes; null while there is no home screen.
    void setSyncScheduler(SyncScheduler *scheduler);
    // How long the app may take, at its end, for the last backup.
    static constexpr std::chrono::milliseconds kQuitBackupLimit = std::chrono::seconds(5);
    // The app ends (the window closed, a request to end): one last backup run when
    // backup is on and something is not backed up yet, for at most `limit`, running
    // events meanwhile. A run still going then is left to the end of the process: only a
    // finished run changes the stores. True when everything is backed up.
    bool backUpBeforeQuit(std::chrono::milliseconds limit = kQuitBackupLimit);

    // Locked notes opened through the lock check in this run, by id: only their bodies
    // are searched beside the other notes'. Kept in memory only, so every run starts
    // with none.
    const QSet<QString> &unlockedNotes() const { return m_unlockedNotes; }
    void noteUnlocked(const QString &noteId)
    {
        if (noteId.isEmpty() || m_unlockedNotes.contains(noteId))
            return;
        m_unlockedNotes.insert(noteId);
        Q_EMIT unlockedNotesChanged(noteId);
    }

    // The window was minimised: as the application being hidden, it starts a backup run.
    Q_INVOKABLE void reportWindowMinimized() { Q_EMIT becameHidden(); }
    // The home screen has its notes in its list: notesListed, the first time only.
    void reportNotesListed()
    {
        if (m_notesListed)
            return;
        m_notesListed = true;
        Q_EMIT notesListed();
    }

Q_SIGNALS:
    void splashVideoChanged();
    // The application was hidden or suspended, or its window minimised.
    void becameHidden();
    void notesListed();
    // The notes were changed by something that outlives the screens (the Undo of a snack
    // bar, tapped after its screen had gone): every list screen reloads, the one shown
    // and those beneath it.
    void notesChangedOutsideScreens();
    void unlockedNotesChanged(const QString &noteId);

private:
    SettingsController *m_settings;
    StartupFlags m_flags;
    QString m_startupProblem;
    QString m_recoveryNotice;
    PreferencesStore *m_store;
    Clock m_clock;
    NoteHistory *m_history;
    SyncService *m_sync = nullptr;
    bool m_notesListed = false;
    QSet<QString> m_unlockedNotes;
    QPointer<QObject> m_openEditor;
    QPointer<SyncScheduler> m_syncScheduler;
    QUrl m_splashVideo{QStringLiteral("qrc:/assets/videos/Animated%20Logo.mp4")};
};
