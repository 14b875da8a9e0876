#include "app_fixture.h"
#include "services/notes_service.h"
#include "shutdown_signals.h"

#include <QCloseEvent>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

#include <csignal>

Q_IMPORT_QML_PLUGIN(NuvraPlugin)

namespace {

constexpr qint64 kNow = 1717243200LL * 1000000LL; // 2024-06-01T12:00:00Z
constexpr char kStubbornChild[] = "NUVRA_TEST_STUBBORN_CHILD";

// A window whose close never completes, as while the editor waits on a save.
class StubbornWindow : public QWindow
{
public:
    int closeAttempts = 0;

protected:
    void closeEvent(QCloseEvent *event) override
    {
        ++closeAttempts;
        event->ignore();
    }
};

// Run in a child process: a first SIGTERM starts a close that never ends, a second
// one must end the process. Returns only when the process survived it.
int runStubbornChild()
{
    StubbornWindow window;
    window.show();
    ShutdownSignals shutdown;
    ::raise(SIGTERM);
    if (!QTest::qWaitFor([&] { return window.closeAttempts == 1; }))
        return 2;
    ::raise(SIGTERM);
    QTest::qWait(2000);
    return 0;
}

} // namespace

class TestShutdownSignals : public QObject, private AppFixture
{
    Q_OBJECT

    static void type(QWindow *window, const char *text)
    {
        for (; *text; ++text)
            QTest::keyClick(window, *text);
    }

    QQuickItem *currentScreen(QQuickWindow *window)
    {
        auto *stack = window->findChild<QQuickItem *>(QStringLiteral("navigationStack"));
        return stack ? stack->property("currentItem").value<QQuickItem *>() : nullptr;
    }
    QString currentScreenName(QQuickWindow *window)
    {
        QQuickItem *screen = currentScreen(window);
        return screen ? screen->objectName() : QString();
    }

private slots:
    void init() { startApp(kNow); }
    void cleanup() { stopApp(); }

    void signalSavesTheOpenNoteThenClosesTheWindow_data()
    {
        QTest::addColumn<int>("signo");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
    }

    void signalSavesTheOpenNoteThenClosesTheWindow()
    {
        QFETCH(int, signo);
        app.reset(new VelloNotesApp(settings.get(), StartupFlags{false, true}, QString(), t->store.get(), clock));
        QQmlEngine engine;
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt-project.org/imports/Nuvra/qml/Main.qml")));
        std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow *>(
            component.createWithInitialProperties({{QStringLiteral("app"), QVariant::fromValue(app.get())}})));
        QVERIFY2(window, qPrintable(component.errorString()));
        window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        ShutdownSignals shutdown;

        QTRY_COMPARE(currentScreenName(window.get()), QStringLiteral("HomeScreen"));
        QTest::keyClick(window.get(), Qt::Key_N, Qt::ControlModifier);
        QTRY_COMPARE(currentScreenName(window.get()), QStringLiteral("NoteEditorScreen"));
        QQuickItem *editor = currentScreen(window.get());
        // No auto-save may write the words before the signal does.
        editor->property("state").value<QObject *>()->setProperty("autoSaveInterval", 10 * 60 * 1000);
        QTRY_VERIFY(editor->findChild<QQuickItem *>(QStringLiteral("titleField"))->hasActiveFocus());
        type(window.get(), "Groceries");
        QTest::keyClick(window.get(), Qt::Key_Return);
        type(window.get(), "milk and eggs");
        QVERIFY(editor->property("hasUnsavedChanges").toBool());

        ::raise(signo);
        QTRY_VERIFY(!window->isVisible());

        PreferencesStore reread(t->path());
        const QList<Note> notes = await(NotesService(reread, clock).loadAllNotes());
        QCOMPARE(notes.size(), 1);
        QCOMPARE(notes[0].title, QStringLiteral("Groceries"));
        QVERIFY2(notes[0].body.contains(QStringLiteral("milk and eggs")), qPrintable(notes[0].body));
    }

    void secondSignalWhileClosingEndsTheProcess()
    {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kStubbornChild), QStringLiteral("1"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(20000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QCOMPARE(child.exitCode(), SIGTERM);
    }
};

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(kStubbornChild))
        return runStubbornChild();
    QQuickStyle::setStyle(QStringLiteral("Material"));
    TestShutdownSignals test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_shutdown_signals.moc"
