#include "controllers/settings_controller.h"
#include "local_only_network_access.h"
#include "controllers/startup_flags.h"
#include "platform/debug_log.h"
#include "platform/decode_hold.h"
#include "platform/preferences_store.h"
#include "platform/wait_for.h"
#include "state/glow_image_provider.h"
#include "state/vello_notes_app.h"

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QMimeData>
#include <QMutex>
#include <QTcpServer>
#include <QTcpSocket>
#include <QJsonObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtQml/QQmlExtensionPlugin>
#include <QtQuickTest>

Q_IMPORT_QML_PLUGIN(NuvraPlugin)

// Builds what main() builds, on a throw-away preferences file, for the QML tests.
class Fixture : public QObject
{
    Q_OBJECT

public:
    // prefs: the preferences file's content; raw (when given) is written instead, as is.
    Q_INVOKABLE QObject *createApp(const QVariantMap &prefs, const QString &raw = QString())
    {
        DecodeHold::release(); // a test that failed while holding it does not hold up the next
        auto *dir = new QTemporaryDir;
        m_dirs.emplace_back(dir);
        const QString path = dir->filePath(QStringLiteral("preferences.json"));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        // The first-use tour would cover the screen under test: it counts as done
        // unless a test names coach_marks_complete itself (null: leave it out).
        QVariantMap values = prefs;
        const QString tourKey = QStringLiteral("coach_marks_complete");
        if (!values.contains(tourKey))
            values.insert(tourKey, true);
        else if (values.value(tourKey).isNull())
            values.remove(tourKey);
        file.write(raw.isEmpty() ? QJsonDocument(QJsonObject::fromVariantMap(values)).toJson() : raw.toUtf8());
        file.close();

        m_store = new PreferencesStore(path, this);
        auto *settings = new SettingsController(SettingsService(*m_store), this);
        waitForTask(settings->loadSettings());
        return new VelloNotesApp(settings, StartupFlags::read(*m_store), m_store->startupProblem(), m_store, Clock::system(), this);
    }

    // Stored lists wait to be decoded in the background until released: a screen stays
    // in its loading state for as long as a test looks at it.
    Q_INVOKABLE void holdDecoding() { DecodeHold::hold(); }
    Q_INVOKABLE void releaseDecoding() { DecodeHold::release(); }

    // A small picture file for the background, in a folder of its own; its path.
    Q_INVOKABLE QString writePicture()
    {
        auto *dir = new QTemporaryDir;
        m_dirs.emplace_back(dir);
        const QString path = dir->filePath(QStringLiteral("picture.png"));
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(QColor(30, 120, 200));
        image.save(path);
        return path;
    }

    // An integer of the last created app's preferences, once written to disk.
    Q_INVOKABLE QVariant storedInt(const QString &key)
    {
        waitForTask(m_store->flush());
        PreferencesStore reread(m_store->filePath());
        const auto value = reread.getInt(key);
        return value ? QVariant(*value) : QVariant();
    }

    // The notes text of the last created app, once written to disk.
    Q_INVOKABLE QString storedNotes()
    {
        waitForTask(m_store->flush());
        PreferencesStore reread(m_store->filePath());
        return reread.getString(QStringLiteral("notes")).value_or(QString());
    }

    // The folders text of the last created app, once written to disk.
    Q_INVOKABLE QString storedFolders()
    {
        waitForTask(m_store->flush());
        PreferencesStore reread(m_store->filePath());
        return reread.getString(QStringLiteral("folders")).value_or(QStringLiteral("[]"));
    }

    // A second start over the last created app's preferences file, as the next launch.
    Q_INVOKABLE QObject *restartApp()
    {
        waitForTask(m_store->flush());
        m_store = new PreferencesStore(m_store->filePath(), this);
        auto *settings = new SettingsController(SettingsService(*m_store), this);
        waitForTask(settings->loadSettings());
        return new VelloNotesApp(settings, StartupFlags::read(*m_store), m_store->startupProblem(), m_store, Clock::system(), this);
    }

    // A boolean of the last created app's preferences, once written to disk.
    Q_INVOKABLE QVariant storedFlag(const QString &key)
    {
        waitForTask(m_store->flush());
        PreferencesStore reread(m_store->filePath());
        const auto value = reread.getBool(key);
        return value ? QVariant(*value) : QVariant();
    }

    // Whether the last created app's preferences file holds the key, once written.
    Q_INVOKABLE bool storedHas(const QString &key)
    {
        waitForTask(m_store->flush());
        PreferencesStore reread(m_store->filePath());
        return reread.contains(key);
    }

    // The clipboard as another program would fill it.
    Q_INVOKABLE void setClipboard(const QString &html, const QString &text)
    {
        auto *data = new QMimeData;
        if (!html.isEmpty())
            data->setHtml(html);
        data->setText(text);
        QGuiApplication::clipboard()->setMimeData(data);
    }

    // A loopback server that only counts who connects: a picture's address to watch.
    Q_INVOKABLE int startWatchedServer()
    {
        m_watched.reset(new QTcpServer);
        m_connections = 0;
        QObject::connect(m_watched.get(), &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_watched->nextPendingConnection()) {
                ++m_connections;
                socket->close();
                socket->deleteLater();
            }
        });
        m_watched->listen(QHostAddress::LocalHost, 0);
        return m_watched->serverPort();
    }
    Q_INVOKABLE int watchedConnections() const { return m_connections; }

    // What QML asked of the network since the last call: the engines' guard refused it.
    Q_INVOKABLE QStringList takeRefusedRequests()
    {
        QMutexLocker lock(&m_refusedLock);
        return std::exchange(m_refused, {});
    }
    // Called from QML's loader threads as well.
    void noteRefused(const QUrl &url)
    {
        QMutexLocker lock(&m_refusedLock);
        m_refused.append(url.toString());
    }

    // What a screen reader is told about an item: its role, name, description, actions
    // and the accessible objects beneath it (ignored ones left out, as a reader sees them).
    Q_INVOKABLE QVariantMap accessibleNode(QObject *item)
    {
        QAccessible::setActive(true);
        return describe(QAccessible::queryAccessibleInterface(item), 0);
    }
    // Runs an action by name ("Press", "Toggle"...) as an assistive tool would.
    Q_INVOKABLE bool accessibleAction(QObject *item, const QString &name)
    {
        QAccessible::setActive(true);
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(item);
        QAccessibleActionInterface *actions = iface ? iface->actionInterface() : nullptr;
        if (!actions || !actions->actionNames().contains(name))
            return false;
        actions->doAction(name);
        return true;
    }

    // The debug log since the last call.
    Q_INVOKABLE QStringList takeDebugLog()
    {
        setDebugLogSink([this](const QString &line) { m_log.append(line); });
        return std::exchange(m_log, {});
    }

private:
    static QVariantMap describe(QAccessibleInterface *iface, int depth)
    {
        QVariantMap node;
        if (!iface || !iface->isValid())
            return node;
        node[QStringLiteral("role")] = int(iface->role());
        node[QStringLiteral("name")] = iface->text(QAccessible::Name);
        node[QStringLiteral("description")] = iface->text(QAccessible::Description);
        node[QStringLiteral("selectable")] = bool(iface->state().selectable);
        node[QStringLiteral("selected")] = bool(iface->state().selected);
        node[QStringLiteral("focusable")] = bool(iface->state().focusable);
        if (QAccessibleActionInterface *actions = iface->actionInterface())
            node[QStringLiteral("actions")] = actions->actionNames();
        QVariantList children;
        if (depth < 12) {
            for (int i = 0; i < iface->childCount(); ++i)
                children.append(describe(iface->child(i), depth + 1));
        }
        node[QStringLiteral("children")] = children;
        return node;
    }

    std::unique_ptr<QTcpServer> m_watched;
    int m_connections = 0;
    QStringList m_log;
    QMutex m_refusedLock;
    QStringList m_refused;
    std::vector<std::unique_ptr<QTemporaryDir>> m_dirs;
    PreferencesStore *m_store = nullptr;
};

class Setup : public QObject
{
    Q_OBJECT

public slots:
    void applicationAvailable()
    {
        QQuickStyle::setStyle(QStringLiteral("Material"));
        QQuickWindow::setTextRenderType(QQuickWindow::NativeTextRendering); // as the app
#ifndef Q_OS_WIN
        // As the app: Qt's FFmpeg media back end needs no sound server. Windows keeps
        // its native one, the only one there.
        if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
            qputenv("QT_MEDIA_BACKEND", "ffmpeg");
#endif
    }
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->rootContext()->setContextProperty(QStringLiteral("fixture"), &m_fixture);
        engine->setNetworkAccessManagerFactory(&m_network); // as the app
        // The module's plugin adds this to the first engine of a process only (Qt runs a
        // linked-in plugin's initializeEngine once), and each test file has its own.
        if (!engine->imageProvider(QStringLiteral("glow")))
            engine->addImageProvider(QStringLiteral("glow"), new GlowImageProvider);
    }

private:
    Fixture m_fixture;
    LocalOnlyNetworkAccess m_network{[this](const QUrl &url) { m_fixture.noteRefused(url); }};
};

QUICK_TEST_MAIN_WITH_SETUP(nuvra_qml, Setup)
#include "tst_qml.moc"
