#include "command_line.h"
#include "after_next_frame.h"
#include "expose_filter.h"
#include "local_only_network_access.h"
#include "controllers/settings_controller.h"
#include "controllers/startup_flags.h"
#include "platform/credential_store.h"
#include "platform/debug_log.h"
#include "platform/preferences_store.h"
#include "platform/private_folder.h"
#include "platform/wait_for.h"
#include "services/settings_service.h"
#include "services/sync_service.h"
#include "shutdown_signals.h"
#include "single_instance.h"
#include "state/vello_notes_app.h"
#include "window_placement.h"
#include "window_state_tracker.h"
#include "nuvra_version.h"

#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QOpenGLContext>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>
#include <QtQml/QQmlExtensionPlugin>

#include <cstdio>
#include <future>
#include <thread>
#include <vector>
#include <memory>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#include <shobjidl.h>
#endif

Q_IMPORT_QML_PLUGIN(NuvraPlugin)

namespace {

// The window's size and place: beside the notes for a data folder of the user's choice
// (a portable copy leaves nothing on the machine), else the per-user settings.
std::unique_ptr<QSettings> windowSettings(const QString &chosenDataFolder)
{
    if (chosenDataFolder.isEmpty())
        return std::make_unique<QSettings>();
    return std::make_unique<QSettings>(chosenDataFolder + QStringLiteral("/window.ini"), QSettings::IniFormat);
}

QIcon appIcon()
{
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/packaging/icons/hicolor/%1x%1/apps/" NUVRA_APP_ID ".png").arg(size));
    return icon;
}

// Loads the OpenGL driver by making a context the way the render thread makes its
// own, so it can load on a thread beside the UI thread's work.
void loadGraphicsDriver()
{
    QOpenGLContext context;
    context.create();
}

int run(int argc, char *argv[])
{
    const LaunchOptions options = parseLaunchOptions(rawArguments(argc, argv));
    switch (options.action) {
    case LaunchOptions::Action::ShowHelp:
        showLaunchText(launchHelpText(), false);
        return 0;
    case LaunchOptions::Action::ShowVersion:
        showLaunchText(launchVersionText(), false);
        return 0;
    case LaunchOptions::Action::Fail:
        showLaunchText(options.error + QStringLiteral("\nTry NuvraNotes --help.\n"), true);
        return 2;
    case LaunchOptions::Action::Run:
        break;
    }
#ifdef Q_OS_WIN
    // The same id as the installer's Start-menu shortcut, so a pinned icon and the
    // running window are one taskbar button.
    SetCurrentProcessExplicitAppUserModelID(L"Nuvra.NuvraNotes");
#endif
#ifndef Q_OS_WIN
    // The splash video plays through Qt's FFmpeg back end: GStreamer's can hang
    // without a sound server. Windows keeps its native one.
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
#endif
    // The app's images are a few small icons: Qt Quick's default texture atlas, 2048 by
    // 1024 pixels (8 MB, in main memory under a software renderer), stays nearly empty.
    // Images that do not fit get textures of their own, as larger ones always do.
    if (qEnvironmentVariableIsEmpty("QSG_ATLAS_WIDTH") && qEnvironmentVariableIsEmpty("QSG_ATLAS_HEIGHT")) {
        qputenv("QSG_ATLAS_WIDTH", "512");
        qputenv("QSG_ATLAS_HEIGHT", "512");
    }
    // Under Mesa's software renderer LLVM optimised every new shader variant, most of
    // the first frames' time at each start, for shaders that draw a few flat colours,
    // text and icons. Without its passes they compile in a fraction of the time and draw
    // no slower here. Hardware drivers ignore the variable.
    if (qEnvironmentVariableIsEmpty("GALLIVM_PERF"))
        qputenv("GALLIVM_PERF", "nopt");
    QGuiApplication app(argc, argv);
    QGuiApplication::setOrganizationName(QStringLiteral("Nuvra"));
    QGuiApplication::setApplicationName(QStringLiteral("Nuvra Notes"));
    QGuiApplication::setApplicationVersion(QStringLiteral(NUVRA_VERSION));
    // Wayland's app id and the installed desktop file's name.
    QGuiApplication::setDesktopFileName(QStringLiteral(NUVRA_APP_ID));
    QGuiApplication::setWindowIcon(appIcon());
    QQuickStyle::setStyle(QStringLiteral("Material"));
    // Text is drawn as the system draws it, from hinted glyphs the font engine rasterises
    // once, as in other desktop apps. Qt Quick's default, distance fields, suits text that
    // is scaled or turned, which this app never shows; under a software renderer it cost
    // shaders of its own and, for every new glyph, a field computed while a frame waited.
    QQuickWindow::setTextRenderType(QQuickWindow::NativeTextRendering);
    const QString preferencesPath = options.dataFolder.isEmpty()
                                        ? PreferencesStore::defaultFilePath()
                                        : options.dataFolder + QStringLiteral("/preferences.json");
    const QString dataFolder = QFileInfo(preferencesPath).absolutePath();
    // The notes are the user's alone; the default folder is the app's own, so one made
    // open by an older version is closed too.
    makePrivateFolder(dataFolder, options.dataFolder.isEmpty());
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
        LocalOnlyNetworkAccess noticeNetwork;
        QQmlApplicationEngine notice;
        notice.setNetworkAccessManagerFactory(&noticeNetwork);
        notice.load(QUrl(QStringLiteral("qrc:/qt-project.org/imports/Nuvra/qml/AlreadyRunning.qml")));
        QGuiApplication::exec();
        return 1;
    }
    case SingleInstance::Role::Primary:
        break;
    }
    instance.setAnswering(false); // until the window is there

    // Three things at once before the window: the file is read and checked on one
    // thread, the graphics driver loads on another, and QML's loader thread loads the
    // first screens' types. The loader needs this thread for modules' plugins, so this
    // thread runs events until all three are done.
    QEventLoop starting;
    int loading = 0; // jobs still running; counted on this thread only
    const auto oneLoaded = [&] {
        if (--loading == 0)
            starting.quit();
    };
    std::promise<PreferencesStore::FileContents> read;
    std::future<PreferencesStore::FileContents> contents = read.get_future();
    ++loading;
    std::thread reader([&] {
        try {
            read.set_value(PreferencesStore::readFile(preferencesPath));
        } catch (...) {
            read.set_exception(std::current_exception());
        }
        QMetaObject::invokeMethod(&starting, oneLoaded, Qt::QueuedConnection);
    });
    std::unique_ptr<QThread> driver;
    if (QQuickWindow::graphicsApi() == QSGRendererInterface::OpenGL) {
        ++loading;
        driver.reset(QThread::create([&] {
            loadGraphicsDriver();
            QMetaObject::invokeMethod(&starting, oneLoaded, Qt::QueuedConnection);
        }));
        driver->start();
    }
    // Outlives the engine. QML loads nothing from the network: markup in a note that
    // names a picture's address is turned away here, whatever shows it.
    LocalOnlyNetworkAccess localOnly;
    auto engine = std::make_unique<QQmlApplicationEngine>();
    engine->setNetworkAccessManagerFactory(&localOnly);
    const QUrl mainUrl(QStringLiteral("qrc:/qt-project.org/imports/Nuvra/qml/Main.qml"));
    // The home screen is what nearly every start shows, after the splash at the first.
    std::vector<std::unique_ptr<QQmlComponent>> preloads;
    for (const QUrl &url : {mainUrl, QUrl(QStringLiteral("qrc:/qt-project.org/imports/Nuvra/qml/screens/HomeScreen.qml"))}) {
        auto *component = preloads.emplace_back(std::make_unique<QQmlComponent>(engine.get(), url, QQmlComponent::Asynchronous)).get();
        if (!component->isLoading())
            continue;
        ++loading;
        QObject::connect(component, &QQmlComponent::statusChanged, &starting, oneLoaded, Qt::SingleShotConnection);
    }
    if (loading > 0)
        starting.exec();
    reader.join();
    if (driver)
        driver->wait();

    // The one store of the process, read here once; every service gets it handed in.
    PreferencesStore store(preferencesPath, contents.get());
    // Should the folder be deleted while the app runs, its lock goes with it: each write
    // takes the lock again first, or is refused once another copy has the folder.
    store.setWriteGuard(instance.writeGuard());
    // Words that cannot be written beside the notes (a read-only mount, a full disk)
    // are kept in one of the user's own folders, on another disk if there is one.
    store.setFallbackRecoveryFolders({QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation),
                                      QDir::homePath(), QDir::tempPath()});
    // The home screen's start-up purge rewrites the whole collection. With few cores its
    // encoding would take one from the first frames, so no write starts until the first
    // notes are drawn, or a second has passed.
    std::shared_ptr<void> startupWrites = store.holdWrites(std::chrono::seconds(1));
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

    auto component = std::make_unique<QQmlComponent>(engine.get(), mainUrl);
    preloads.clear();
    // The window's size and place live apart from the user's data (see windowSettings).
    std::unique_ptr<QQuickWindow> window(
        createPlacedWindow(*component, {{QStringLiteral("app"), QVariant::fromValue(&root)}},
                           readWindowState(*windowSettings(options.dataFolder)), availableScreenAreas()));
    if (!window) {
        qCritical().noquote() << component->errorString();
        return 1;
    }
    // What QML makes asynchronously (a list's rows beyond the screen, say) is made in
    // the window's idle time between frames. An engine that did not load the window
    // itself has no controller for that, and made all of it at once.
    engine->setIncubationController(window->incubationController());
    QObject::connect(&instance, &SingleInstance::activationRequested, window.get(), [w = window.get()] {
        if (w->windowStates() & Qt::WindowMinimized)
            w->setWindowStates(w->windowStates() & ~Qt::WindowMinimized);
        w->show();
        w->raise();
        w->requestActivate();
    });
    new ExposeFilter(window.get()); // owned by the window
    QObject::connect(
        &root, &VelloNotesApp::notesListed, window.get(),
        [w = window.get(), &startupWrites] { afterNextFrame(w, [&startupWrites] { startupWrites.reset(); }); },
        Qt::SingleShotConnection);
    WindowStateTracker placement(window.get());
    QObject::connect(&placement, &WindowStateTracker::hidden, [&options](const WindowState &state) {
        writeWindowState(*windowSettings(options.dataFolder), state);
    });
    // SIGTERM, Ctrl+C, a console close or the session's end close the window the
    // normal way, so the editor hands the store its last words, and end once the
    // store has written them (or kept them in a recovery file).
    ShutdownSignals shutdown(store);
    QObject::connect(&shutdown, &ShutdownSignals::ending, &root, &VelloNotesApp::keepOpenWordsForEnd);
    instance.setAnswering(true);
    const int status = QGuiApplication::exec();
    // The editor's last words are in the store by now: what is not backed up yet goes
    // out once more, for a few seconds at most.
    root.backUpBeforeQuit();
    // What could not be written yet is tried once more, else kept in a recovery file
    // (a request to end has done that already, unless that last run brought changes).
    // Ending with words kept nowhere says so.
    const bool kept = (ShutdownSignals::kept() && !store.hasUnsavedChanges())
                      || ShutdownSignals::keepUnsaved(store, std::chrono::seconds(5));
    // The screens and their engine go before the objects they show.
    window.reset();
    component.reset();
    engine.reset();
    return kept ? status : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    // Everything the app holds is written and closed once run() returns: its objects,
    // the application's included, are gone by then.
    return ShutdownSignals::endProcess(run(argc, argv));
}
