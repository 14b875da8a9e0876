#include "controllers/settings_controller.h"
#include "controllers/startup_flags.h"
#include "platform/credential_store.h"
#include "platform/debug_log.h"
#include "platform/preferences_store.h"
#include "platform/wait_for.h"
#include "services/settings_service.h"
#include "services/sync_service.h"
#include "shutdown_signals.h"
#include "single_instance.h"
#include "state/vello_notes_app.h"
#include "window_placement.h"
#include "window_state_tracker.h"

#include <QGuiApplication>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QFileInfo>
#include <QSettings>
#include <QtQml/QQmlExtensionPlugin>

#include <memory>

Q_IMPORT_QML_PLUGIN(NuvraPlugin)

int main(int argc, char *argv[])
{
#ifndef Q_OS_WIN
    // The splash video plays through Qt's FFmpeg back end: GStreamer's can hang
    // without a sound server. Windows keeps its native one.
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
#endif
    QGuiApplication app(argc, argv);
    QGuiApplication::setOrganizationName(QStringLiteral("Nuvra"));
    QGuiApplication::setApplicationName(QStringLiteral("Nuvra Notes"));
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/assets/images/icon.png")));
    QQuickStyle::setStyle(QStringLiteral("Material"));
    const QString dataFolder = QFileInfo(PreferencesStore::defaultFilePath()).absolutePath();
    // A GUI build on Windows has no console: the log also goes to nuvra.log there.
    enableLogFile(dataFolder);
    installQtMessageLogging();

    // One copy per data folder: a later launch brings the running one to the front and
    // ends before reading or writing anything.
    SingleInstance instance(dataFolder);
    switch (instance.start()) {
    case SingleInstance::Role::HandedOver:
        return 0;
    case SingleInstance::Role::Unreachable: {
        QQmlApplicationEngine notice;
        notice.load(QUrl(QStringLiteral("qrc:/qt-project.org/imports/Nuvra/qml/AlreadyRunning.qml")));
        QGuiApplication::exec();
        return 1;
    }
    case SingleInstance::Role::Primary:
        break;
    }

    // The one store of the process, read here once; every service gets it handed in.
    PreferencesStore store(PreferencesStore::defaultFilePath());
    SettingsController settings{SettingsService(store)};
    // No screen is built before the stored settings are in.
    waitForTask(settings.loadSettings());
    VelloNotesApp root(&settings, StartupFlags::read(store), store.startupProblem(), &store, Clock::system());
    // The one backup service: Google's addresses and the app's OAuth client come from
    // build and run-time configuration, the tokens from the system's credential store.
    KeychainCredentialStore credentials;
    SyncService sync(store, credentials, GoogleConfig::fromEnvironment(), Clock::system());
    root.setSyncService(&sync);
    root.setRecoveryNotice(store.recoveryNotice());

    QQmlApplicationEngine engine;
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt-project.org/imports/Nuvra/qml/Main.qml")));
    // The window's size and place live in QSettings, apart from the user's data.
    const std::unique_ptr<QQuickWindow> window(
        createPlacedWindow(component, {{QStringLiteral("app"), QVariant::fromValue(&root)}},
                           readWindowState(QSettings()), availableScreenAreas()));
    if (!window) {
        qCritical().noquote() << component.errorString();
        return 1;
    }
    QObject::connect(&instance, &SingleInstance::activationRequested, window.get(), [w = window.get()] {
        if (w->windowStates() & Qt::WindowMinimized)
            w->setWindowStates(w->windowStates() & ~Qt::WindowMinimized);
        w->show();
        w->raise();
        w->requestActivate();
    });
    WindowStateTracker placement(window.get());
    QObject::connect(&placement, &WindowStateTracker::hidden, [](const WindowState &state) {
        QSettings settings;
        writeWindowState(settings, state);
    });
    // SIGTERM, Ctrl+C, a console close or the session's end close the window the
    // normal way, so the editor saves the last words first.
    ShutdownSignals shutdown;
    const int status = QGuiApplication::exec();
    // What could not be written yet is tried once more, else kept in a recovery file.
    store.finalFlush(std::chrono::seconds(5));
    return status;
}
