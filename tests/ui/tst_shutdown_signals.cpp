#include "app_fixture.h"
#include "platform/wait_for.h"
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
#include <cstdio>
#include <iostream>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#else
#include <unistd.h>
#endif

Q_IMPORT_QML_PLUGIN(NuvraPlugin)

namespace {

constexpr qint64 kNow = 1717243200LL * 1000000LL; // 2024-06-01T12:00:00Z
constexpr char kStubbornChild[] = "NUVRA_TEST_STUBBORN_CHILD";
constexpr char kEditorChild[] = "NUVRA_TEST_EDITOR_CHILD";
constexpr char kChildTitle[] = "NUVRA_TEST_EDITOR_TITLE";

// Requests to end from outside: signals on Unix; on Windows the session's end, as at
// a sign-out: each window is asked whether the session may end, then told that it
// ends. (A console's events need a console shared with the child, which a test run
// need not have.)
#ifdef Q_OS_UNIX
constexpr int kTerminate = SIGTERM;
constexpr char kTerminateName[] = "SIGTERM";
int sendSignal(qint64 pid, int signo)
{
    return ::kill(pid_t(pid), signo);
}
// The same request from within the process.
void requestEndHere(int signo)
{
    ::raise(signo);
}
bool runningAsRoot()
{
    return ::geteuid() == 0;
}
#else
constexpr int kTerminate = 1;
constexpr char kTerminateName[] = "end of session";

BOOL CALLBACK askToEndSession(HWND window, LPARAM pid)
{
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != DWORD(pid) || !IsWindowVisible(window))
        return TRUE;
    DWORD_PTR mayEnd = FALSE;
    // Windows gives a window five seconds to answer.
    if (!SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 5000, &mayEnd))
        mayEnd = FALSE;
    // A refusal is followed by word that the session goes on.
    SendMessageTimeoutW(window, WM_ENDSESSION, mayEnd ? TRUE : FALSE, ENDSESSION_LOGOFF, SMTO_NORMAL, 5000, nullptr);
    return TRUE;
}

int sendSignal(qint64 pid, int)
{
    EnumWindows(askToEndSession, LPARAM(pid));
    return 0;
}
// Asked, then told that the session goes on: told that it ends, Qt would end this
// test's event loops.
void requestEndHere(int)
{
    EnumWindows([](HWND window, LPARAM self) -> BOOL {
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == DWORD(self) && IsWindowVisible(window)) {
            SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
            SendMessageW(window, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF);
        }
        return TRUE;
    }, LPARAM(GetCurrentProcessId()));
}
bool runningAsRoot()
{
    return false;
}
#endif

// The platform the children show their windows on: on Windows a real one, since the
// session's end reaches a program through its windows.
void setChildPlatform(QProcessEnvironment &env)
{
#ifdef Q_OS_WIN
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
#else
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
#endif
}

// A window whose close never completes, and that is asked to end once more while it
// is closing, as by a second signal while the editor waits on a save.
class StubbornWindow : public QWindow
{
public:
    int closeAttempts = 0;

protected:
    void closeEvent(QCloseEvent *event) override
    {
        if (++closeAttempts == 1)
            requestEndHere(kTerminate);
        event->ignore();
    }
};

// Run in a child process on the preferences file in `folder`: a change not yet
// written, then SIGTERM, and a second one while the window is closing. Ends with the
// event loop's status once the change is on disk; the second signal must not cut that.
int runStubbornChild(const QString &folder)
{
    PreferencesStore store(folder + QStringLiteral("/preferences.json"));
    const auto held = store.holdWrites(std::chrono::minutes(10));
    auto change = store.setString(QStringLiteral("draft"), QStringLiteral("milk and eggs"));
    StubbornWindow window;
    window.show();
    ShutdownSignals shutdown(store);
#ifdef Q_OS_WIN
    // The session's end reaches a window its event loop shows.
    QMetaObject::invokeMethod(&window, [] { requestEndHere(kTerminate); }, Qt::QueuedConnection);
#else
    requestEndHere(kTerminate);
#endif
    const int status = QGuiApplication::exec();
    return window.closeAttempts == 1 ? status : 3;
}

// Makes a file that no write on this machine may replace, root's included, in one of
// a few ways; error tells why the way is not available here. Undone when destroyed.
struct Unwritable
{
    QString path;
    QString means;
    QString error;

    Unwritable(const QString &file, const QString &how) : path(file), means(how)
    {
        if (means == QStringLiteral("immutable file")) {
            if (!run(QStringLiteral("chattr"), {QStringLiteral("+i"), path}))
                error = QStringLiteral("chattr +i does not work here");
        } else if (means == QStringLiteral("read-only mount")) {
            if (!run(QStringLiteral("mount"), {QStringLiteral("--bind"), QStringLiteral("-o"), QStringLiteral("ro"), path, path}))
                error = QStringLiteral("no read-only bind mount here (it needs root)");
        } else if (runningAsRoot()) {
            error = QStringLiteral("root writes over read-only files");
        } else {
            QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
        }
        if (!error.isEmpty())
            return;
        QFile probe(path);
        if (probe.open(QIODevice::WriteOnly | QIODevice::Append))
            error = means + QStringLiteral(" did not stop writes here");
    }
    ~Unwritable()
    {
        if (means == QStringLiteral("immutable file"))
            run(QStringLiteral("chattr"), {QStringLiteral("-i"), path});
        else if (means == QStringLiteral("read-only mount"))
            run(QStringLiteral("umount"), {path});
        else
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    }
    static bool run(const QString &program, const QStringList &arguments)
    {
        QProcess process;
        process.start(program, arguments);
        return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit
               && process.exitCode() == 0;
    }
};

// A small file system of its own at `path`, which can be made read-only and back.
struct OwnMount
{
    QString path;
    bool mounted = false;

    explicit OwnMount(const QString &folder) : path(folder)
    {
        mounted = QDir().mkpath(path)
                  && Unwritable::run(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"),
                                                               QStringLiteral("-o"), QStringLiteral("size=1m"),
                                                               QStringLiteral("tmpfs"), path});
    }
    ~OwnMount()
    {
        if (mounted)
            Unwritable::run(QStringLiteral("umount"), {path});
    }
    bool setReadOnly(bool readOnly)
    {
        return Unwritable::run(QStringLiteral("mount"),
                               {QStringLiteral("-o"), readOnly ? QStringLiteral("remount,ro") : QStringLiteral("remount,rw"), path});
    }
};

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
    static QQuickItem *openEditorWithWords(QQuickWindow *window, const char *title, const char *words)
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

    // Home screen straight away, no tour: the state the editor children start in.
    static constexpr char kSeed[] = "{\n  \"coach_marks_complete\": true,\n  \"has_seen_splash\": true,\n"
                                    "  \"onboarding_complete\": true\n}\n";
    static bool writeSeed(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(kSeed) == qint64(sizeof kSeed - 1);
    }
    static void startEditorChild(QProcess &child, const QString &folder, const char *title = "Groceries")
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kEditorChild), folder);
        env.insert(QString::fromLatin1(kChildTitle), QString::fromUtf8(title));
        setChildPlatform(env);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted());
    }

    static QQuickItem *currentScreen(QQuickWindow *window)
    {
        auto *stack = window->findChild<QQuickItem *>(QStringLiteral("navigationStack"));
        return stack ? stack->property("currentItem").value<QQuickItem *>() : nullptr;
    }
    static QString currentScreenName(QQuickWindow *window)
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
        QTest::newRow(kTerminateName) << kTerminate;
#ifdef Q_OS_UNIX
        QTest::newRow("SIGINT") << SIGINT;
#endif
    }

    void closingSavesTheOpenNoteFirst()
    {
        QFETCH(int, signo);
        auto window = openWindow();
        ShutdownSignals shutdown(*t->store);
        QVERIFY(window);
        QVERIFY(openEditorWithWords(window.get(), "Groceries", "milk and eggs"));

        if (signo)
            requestEndHere(signo);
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
        // Once the words are written and the screens have settled, a close the Back
        // had wrongly let through would have happened.
        QTRY_VERIFY2(storedBodies().contains(QStringLiteral("milk and eggs and bread")), qPrintable(storedBodies()));
        auto *stack = window->findChild<QQuickItem *>(QStringLiteral("navigationStack"));
        QTRY_VERIFY(!stack->property("busy").toBool());
        QVERIFY(!guard->property("holding").toBool());
        QVERIFY(window->isVisible());

        // Held once per failure: the second close after a failure closes.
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

    // A request to end with nowhere to write, not even a recovery file, leaves the window
    // open with the words, and on Windows holds the session's end back; once the disk is
    // back the next request writes them and ends.
    void requestWithNowhereToWriteKeepsTheWindow()
    {
        auto window = openWindow();
        ShutdownSignals shutdown(*t->store);
        QVERIFY(window);
        QVERIFY(openEditorWithWords(window.get(), "Groceries", "milk and eggs"));
        QSignalSpy ending(&shutdown, &ShutdownSignals::ending);
        const auto requestEnd = [&] {
#ifdef Q_OS_WIN
            // What Windows asks each window at a sign-out: may the session end? A refusal
            // is followed by word that it goes on.
            const HWND hwnd = HWND(window->winId());
            const bool mayEnd = SendMessageW(hwnd, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF) != FALSE;
            if (!mayEnd)
                SendMessageW(hwnd, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF);
            return mayEnd;
#else
            requestEndHere(kTerminate);
            return true;
#endif
        };

        breakDisk();
        const bool mayEnd = requestEnd();
        QTRY_COMPARE(ending.count(), 1); // and the end has run: it runs on this thread
        QVERIFY(!ShutdownSignals::kept());
        QVERIFY(window->isVisible());
#ifdef Q_OS_WIN
        QVERIFY2(!mayEnd, "the session may end with the words kept nowhere");
#else
        Q_UNUSED(mayEnd); // a signal has no answer
#endif
        QCOMPARE(currentScreenName(window.get()), QStringLiteral("NoteEditorScreen"));

        mendDisk();
        QVERIFY(requestEnd());
        QTRY_VERIFY(ShutdownSignals::kept());
        QVERIFY2(storedBodies().contains(QStringLiteral("milk and eggs")), qPrintable(storedBodies()));
    }

    // Closing again after a failed save closes, and hands the store what was typed
    // since the failure, which it keeps when it cannot write it.
    void closingAfterAFailedSaveKeepsWhatWasTypedSince()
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
        appendToBody(editor, " and bread");
        window->close();
        QTRY_VERIFY(!window->isVisible());
        const QList<Note> held = await(NotesService(*t->store, clock).loadAllNotes());
        QCOMPARE(held.size(), 1);
        QVERIFY2(held.first().body.contains(QStringLiteral("milk and bread")), qPrintable(held.first().body));
        mendDisk();
    }

    // A second signal while the window is still closing waits until the store has
    // written what it holds, and the process then ends normally.
    void secondSignalWhileEndingWaitsForTheWords()
    {
        QTemporaryDir folder;
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kStubbornChild), folder.path());
        setChildPlatform(env);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(20000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        PreferencesStore reread(folder.filePath(QStringLiteral("preferences.json")));
        QCOMPARE(reread.getString(QStringLiteral("draft")), std::optional<QString>(QStringLiteral("milk and eggs")));
    }

    // The app in a process of its own with a note being typed and a preferences file
    // that nothing on this machine may replace: a shutdown signal (also twice, as a
    // logout sends them) ends it normally once the typed words are in a recovery file
    // beside the untouched stored file.
    void signalWhileSavesFailKeepsTheWords_data()
    {
        QTest::addColumn<QString>("means");
        QTest::addColumn<QList<int>>("signalsSent");
        for (const char *means : {"immutable file", "read-only mount", "read-only file"}) {
            QTest::addRow("%s, %s", means, kTerminateName) << QString::fromLatin1(means) << QList<int>{kTerminate};
            // The second once the editor's save has failed, as a logout's follows.
            QTest::addRow("%s, %s twice", means, kTerminateName) << QString::fromLatin1(means)
                                                                 << QList<int>{kTerminate, kTerminate};
#ifdef Q_OS_UNIX
            QTest::addRow("%s, SIGINT", means) << QString::fromLatin1(means) << QList<int>{SIGINT};
#endif
        }
    }

    void signalWhileSavesFailKeepsTheWords()
    {
        QFETCH(QString, means);
        QFETCH(QList<int>, signalsSent);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("preferences.json"));
        QVERIFY(writeSeed(path));
        Unwritable unwritable(path, means);
        if (!unwritable.error.isEmpty())
            QSKIP(qPrintable(unwritable.error));

        QProcess child;
        startEditorChild(child, folder.path());
        QByteArray out;
        QByteArray err;
        QTRY_VERIFY_WITH_TIMEOUT((out += child.readAllStandardOutput()).contains("typed"), 30000);
        QVERIFY2(!out.contains("failed"), out.constData());

        const qint64 pid = child.processId();
        QCOMPARE(sendSignal(pid, signalsSent.first()), 0);
        for (int signo : signalsSent.sliced(1)) {
            QTRY_VERIFY_WITH_TIMEOUT((err += child.readAllStandardError()).contains("the note could not be saved")
                                         || child.state() == QProcess::NotRunning,
                                     20000);
            sendSignal(pid, signo); // may come after the end
        }
        QVERIFY(child.state() == QProcess::NotRunning || child.waitForFinished(20000));
        err += child.readAllStandardError();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit, err.constData());
        QCOMPARE(child.exitCode(), 0);

        QFile stored(path);
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QCOMPARE(stored.readAll(), QByteArray(kSeed));
        const QStringList recovery = QDir(folder.path()).entryList({QStringLiteral("preferences.unsaved-*.json")});
        QCOMPARE(recovery.size(), 1);
        PreferencesStore kept(folder.filePath(recovery.first()));
        const QList<Note> notes = await(NotesService(kept, clock).loadAllNotes());
        QCOMPARE(notes.size(), 1);
        QCOMPARE(notes.first().title, QStringLiteral("Groceries"));
        QVERIFY2(notes.first().body.contains(QStringLiteral("milk and eggs")), qPrintable(notes.first().body));
    }

    // Nobody is there to answer "discard?" when the session ends: words typed without a
    // title are saved under "Untitled" instead of being dropped.
    void signalKeepsWordsWithoutATitle()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("preferences.json"));
        QVERIFY(writeSeed(path));
        QProcess child;
        startEditorChild(child, folder.path(), "");
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += child.readAllStandardOutput()).contains("typed"), 30000);
        QVERIFY2(!out.contains("failed"), out.constData());
        QCOMPARE(sendSignal(child.processId(), kTerminate), 0);
        QVERIFY(child.waitForFinished(20000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        PreferencesStore reread(path);
        const QList<Note> notes = await(NotesService(reread, clock).loadAllNotes());
        QCOMPARE(notes.size(), 1);
        QCOMPARE(notes.first().title, QStringLiteral("Untitled"));
        QVERIFY2(notes.first().body.contains(QStringLiteral("milk and eggs")), qPrintable(notes.first().body));
    }

    // With nowhere to write, not even beside the file, a signal leaves the app open
    // with the words; once the folder can be written again the next signal saves them.
    void signalWithNowhereToWriteKeepsTheAppOpen()
    {
        QTemporaryDir folder;
        OwnMount data(folder.filePath(QStringLiteral("data")));
        if (!data.mounted)
            QSKIP("no file system of its own here (mounting needs root)");
        const QString path = data.path + QStringLiteral("/preferences.json");
        QVERIFY(writeSeed(path));
        QVERIFY(data.setReadOnly(true));

        QProcess child;
        startEditorChild(child, data.path);
        QByteArray out;
        QByteArray err;
        QTRY_VERIFY_WITH_TIMEOUT((out += child.readAllStandardOutput()).contains("typed"), 30000);
        QVERIFY2(!out.contains("failed"), out.constData());
        const qint64 pid = child.processId();
        QCOMPARE(sendSignal(pid, kTerminate), 0);
        QTRY_VERIFY_WITH_TIMEOUT((err += child.readAllStandardError()).contains("the app stays open"), 20000);
        QCOMPARE(child.state(), QProcess::Running);

        QVERIFY(data.setReadOnly(false));
        QCOMPARE(sendSignal(pid, kTerminate), 0);
        QVERIFY(child.waitForFinished(20000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        PreferencesStore reread(path);
        const QList<Note> notes = await(NotesService(reread, clock).loadAllNotes());
        QCOMPARE(notes.size(), 1);
        QVERIFY2(notes.first().body.contains(QStringLiteral("milk and eggs")), qPrintable(notes.first().body));
    }

public:
    // The child of signalWhileSavesFailKeepsTheWords: the app as main() builds it, on the
    // preferences file in `folder`, with a new note typed; prints "typed" once it is.
    static int runEditorChild(const QString &folder)
    {
        PreferencesStore store(folder + QStringLiteral("/preferences.json"));
        SettingsController settings{SettingsService(store)};
        waitForTask(settings.loadSettings());
        VelloNotesApp root(&settings, StartupFlags::read(store), store.startupProblem(), &store, Clock::system());
        QQmlEngine engine;
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt-project.org/imports/Nuvra/qml/Main.qml")));
        std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow *>(
            component.createWithInitialProperties({{QStringLiteral("app"), QVariant::fromValue(&root)}})));
        if (!window) {
            qWarning() << component.errorString();
            return 2;
        }
        ShutdownSignals shutdown(store);
        QObject::connect(&shutdown, &ShutdownSignals::ending, &root, &VelloNotesApp::keepOpenWordsForEnd);
        window->requestActivate();
        QTest::qWaitForWindowActive(window.get());
        const QByteArray title = qEnvironmentVariableIsSet(kChildTitle) ? qgetenv(kChildTitle) : QByteArray("Groceries");
        const bool typed = openEditorWithWords(window.get(), title.constData(), "milk and eggs");
        std::cout << (typed ? "typed" : "failed") << std::endl;
        const int status = QGuiApplication::exec();
        const bool kept = ShutdownSignals::kept() || ShutdownSignals::keepUnsaved(store, std::chrono::seconds(5));
        window.reset();
        return kept ? status : 1;
    }
};

namespace {

int run(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(kStubbornChild))
        return runStubbornChild(qEnvironmentVariable(kStubbornChild));
    QQuickStyle::setStyle(QStringLiteral("Material"));
    if (qEnvironmentVariableIsSet(kEditorChild))
        return TestShutdownSignals::runEditorChild(qEnvironmentVariable(kEditorChild));
    TestShutdownSignals test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

} // namespace

int main(int argc, char *argv[])
{
    // As the app ends: these processes all show a window.
    return ShutdownSignals::endProcess(run(argc, argv));
}

#include "tst_shutdown_signals.moc"
