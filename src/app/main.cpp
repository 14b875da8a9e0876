#include "controllers/settings_controller.h"
#include "controllers/startup_flags.h"
#include "platform/credential_store.h"
#include "platform/preferences_store.h"
#include "platform/wait_for.h"
#include "services/settings_service.h"
#include "services/sync_service.h"
#include "state/vello_notes_app.h"

#include <QGuiApplication>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(NuvraPlugin)

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setOrganizationName(QStringLiteral("Nuvra"));
    QGuiApplication::setApplicationName(QStringLiteral("Nuvra Notes"));
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/assets/images/icon.png")));
    QQuickStyle::setStyle(QStringLiteral("Material"));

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

    QQmlApplicationEngine engine;
    engine.setInitialProperties({{QStringLiteral("app"), QVariant::fromValue(&root)}});
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app,
        [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/qt-project.org/imports/Nuvra/qml/Main.qml")));
    return QGuiApplication::exec();
}
