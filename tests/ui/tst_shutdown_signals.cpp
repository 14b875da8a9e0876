#include "app_fixture.h"
#include "services/notes_service.h"
#include "shutdown_signals.h"
#include "state/note_editor_state.h"

#include <QCloseEvent>
#include <QDir>
#include <QTextCursor>
#include <QTextDocument>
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

    std::unique_ptr<QQuickWindow> openWindow()
    {
        app.reset(new VelloNotesApp(settings.get(), StartupFlags{false, true}, QString(), t->store.get(), clock));
        auto *component = new QQmlComponent(&m_engine, QUrl(QStringLiteral("qrc:/qt-project.org/imports/Nuvra/qml/Main.qml")), this);
        std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow *>(
            component->createWithInitialProperties({{QStringLiteral("app"), QVariant::fromValue(app.get())}})));
        if (!window) {
            qWarning() << component->errorString();
            return window;
        }
        window->requestActivate();
        QTest::qWaitForWindowActive(window.get());
        return window;
    }

    static QObject *editorState(QQuickItem *editor) { return editor->property("state").value<QObject *>(); }
    // Typed at the end of the body, wherever the keyboard focus is.
    static void appendToBody(QQuickItem *editor, const char *text)
    {
        auto *state = qobject_cast<NoteEditorState *>(editorState(editor));
        QTextCursor cursor(state->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(QString::fromUtf8(text));
    }

    // A new note with a title and words typed, not yet saved.
    QQuickItem *openEditorWithWords(QQuickWindow *window, const char *title, const char *words)
    {
        if (!QTest::qWaitFor([&] { return currentScreenName(window) == QStringLiteral("HomeScreen"); }))
            return nullptr;
        QTest::keyClick(window, Qt::Key_N, Qt::ControlModifier);
        if (!QTest::qWaitFor([&] { return currentScreenName(window) == QStringLiteral("NoteEditorScreen"); }))
            return nullptr;
        QQuickItem *editor = currentScreen(window);
        // No auto-save may write the words before the close does.
        editorState(editor)->setProperty("autoSaveInterval", 10 * 60 * 1000);
        QTest::qWaitFor([&] { return editor->findChild<QQuickItem *>(QStringLiteral("titleField"))->hasActiveFocus(); });
        type(window, title);
        QTest::keyClick(window, Qt::Key_Return);
        type(window, words);
        return editor->property("hasUnsavedChanges").toBool() ? editor : nullptr;
    }

    // The preferences folder becomes a plain file, so every write fails; and back.
    void breakDisk()
    {
        const QString dir = t->dir.path();
        QVERIFY(QDir().rename(dir, dir + QStringLiteral(".away")));
        QFile blocker(dir);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    void mendDisk()
    {
        const QString dir = t->dir.path();
        QVERIFY(QFile::remove(dir));
        QVERIFY(QDir().rename(dir + QStringLiteral(".away"), dir));
    }

    QList<Note> stored()
    {
        PreferencesStore reread(t->path());
        return await(NotesService(reread, clock).loadAllNotes());
    }
    QStringList storedTitles()
    {
        QStringList titles;
        for (const Note &n : stored())
            titles << n.title;
        return titles;
    }
    QString storedBodies()
    {
        QString bodies;
        for (const Note &n : stored())
            bodies += n.body;
        return bodies;
    }

    QQmlEngine m_engine;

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

    // The close button, a signal and the session's end all close the window; the close
    // waits for the editor to save the last words.
    void closingSavesTheOpenNoteFirst_data()
    {
        QTest::addColumn<int>("signo"); // 0: the close button
        QTest::newRow("close button") << 0;
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
    }

    void closingSavesTheOpenNoteFirst()
    {
        QFETCH(int, signo);
        auto window = openWindow();
        ShutdownSignals shutdown;
        QVERIFY(window);
        QVERIFY(openEditorWithWords(window.get(), "Groceries", "milk and eggs"));

        if (signo)
            ::raise(signo);
        else
            window->close();
        QTRY_VERIFY(!window->isVisible());
        QCOMPARE(storedTitles(), QStringList{QStringLiteral("Groceries")});
        QVERIFY2(storedBodies().contains(QStringLiteral("milk and eggs")), qPrintable(storedBodies()));
    }

    // A save that fails keeps the window open once; closing again closes. A later
    // successful save makes the next close save first again, and a Back after a held
    // close never closes the window.
    void failedSaveHoldsTheWindowOnce()
    {
        auto window = openWindow();
        QVERIFY(window);
        QQuickItem *editor = openEditorWithWords(window.get(), "Groceries", "milk");
        QVERIFY(editor);
        auto *guard = window->findChild<QObject *>(QStringLiteral("closeGuard"));
        QVERIFY(guard);

        breakDisk();
        window->close();
        QTRY_VERIFY(!guard->property("holding").toBool());
        QVERIFY(window->isVisible());
        QCOMPARE(currentScreenName(window.get()), QStringLiteral("NoteEditorScreen"));

        // The disk is back and an auto-save succeeds: the exception is over.
        mendDisk();
        editorState(editor)->setProperty("autoSaveInterval", 50);
        appendToBody(editor, " and eggs");
        QTRY_VERIFY(!editor->property("hasUnsavedChanges").toBool());
        editorState(editor)->setProperty("autoSaveInterval", 10 * 60 * 1000);
        appendToBody(editor, " and bread");
        breakDisk();
        window->close();
        QTRY_VERIFY(!guard->property("holding").toBool());
        QVERIFY2(window->isVisible(), "held again after a successful save");

        // Back, with the disk mended: the editor saves and closes, the window stays.
        mendDisk();
        QTest::keyClick(window.get(), Qt::Key_Escape);
        QTRY_COMPARE(currentScreenName(window.get()), QStringLiteral("HomeScreen"));
        QTest::qWait(200);
        QVERIFY(window->isVisible());
        QVERIFY2(storedBodies().contains(QStringLiteral("milk and eggs and bread")), qPrintable(storedBodies()));

        // Held once per failure: the second close after a failure closes.
        auto *stack = window->findChild<QQuickItem *>(QStringLiteral("navigationStack"));
        QTRY_VERIFY(!stack->property("busy").toBool());
        QTest::keyClick(window.get(), Qt::Key_N, Qt::ControlModifier);
        QTRY_COMPARE(currentScreenName(window.get()), QStringLiteral("NoteEditorScreen"));
        editor = currentScreen(window.get());
        editorState(editor)->setProperty("autoSaveInterval", 10 * 60 * 1000);
        QTRY_VERIFY(editor->findChild<QQuickItem *>(QStringLiteral("titleField"))->hasActiveFocus());
        type(window.get(), "Second");
        breakDisk();
        window->close();
        QTRY_VERIFY(!guard->property("holding").toBool());
        QVERIFY(window->isVisible());
        window->close();
        QTRY_VERIFY(!window->isVisible());
        mendDisk();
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
