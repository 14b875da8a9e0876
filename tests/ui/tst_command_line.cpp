#include "command_line.h"
#include "file_mode.h"

#include "nuvra_version.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

using Action = LaunchOptions::Action;

namespace {

QProcessEnvironment appEnvironment(const QTemporaryDir &dir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
#ifdef Q_OS_WIN
    // A real window: QProcess::terminate() asks a program to end by closing its
    // windows, which the offscreen platform does not make.
    env.remove("QT_QPA_PLATFORM");
#else
    env.insert("QT_QPA_PLATFORM", "offscreen");
#endif
    env.insert("XDG_DATA_HOME", dir.filePath("xdg-data"));
    env.insert("XDG_CONFIG_HOME", dir.filePath("xdg-config"));
    return env;
}

// A launch on the folder a running copy has: true when it handed over and ended. The
// copy answers from its event loop, so on a slow machine a launch may come too early:
// that one reports the folder busy and is ended here, and the next tries again.
bool launchHandsOver(const QProcessEnvironment &env, const QString &folder, int attempts)
{
    for (int attempt = 0; attempt < attempts; ++attempt) {
        QProcess second;
        second.setProcessEnvironment(env);
        second.start(NUVRA_APP_BINARY, {"--data-folder", folder});
        if (second.waitForFinished(10000))
            return second.exitStatus() == QProcess::NormalExit && second.exitCode() == 0;
        second.kill();
        second.waitForFinished();
    }
    return false;
}

} // namespace

// The launch options as parsed, and as the real program acts on them.
class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void parsing_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<Action>("action");
        QTest::addColumn<QString>("error");

        QTest::newRow("none") << QStringList{} << Action::Run << QString();
        QTest::newRow("--help") << QStringList{"--help"} << Action::ShowHelp << QString();
        QTest::newRow("-h") << QStringList{"-h"} << Action::ShowHelp << QString();
        QTest::newRow("--version") << QStringList{"--version"} << Action::ShowVersion << QString();
        QTest::newRow("-v") << QStringList{"-v"} << Action::ShowVersion << QString();
        QTest::newRow("help wins over a bad folder") << QStringList{"--data-folder=", "--help"}
                                                     << Action::ShowHelp << QString();
        // QGuiApplication takes these itself.
        QTest::newRow("Qt's -platform") << QStringList{"-platform", "offscreen"} << Action::Run << QString();
        QTest::newRow("Qt's -style=") << QStringList{"-style=Fusion", "-reverse"} << Action::Run << QString();
        QTest::newRow("unknown option") << QStringList{"--frobnicate"} << Action::Fail << "Unknown option 'frobnicate'.";
        QTest::newRow("stray argument") << QStringList{"notes.txt"} << Action::Fail
                                        << "Unexpected argument 'notes.txt'.";
        // Nothing after the option is one error and an empty value after = is another, so the two
        // have different texts.
        QTest::newRow("folder missing its value") << QStringList{"--data-folder"} << Action::Fail
                                                  << "Missing value after '--data-folder'.";
        QTest::newRow("empty folder") << QStringList{"--data-folder="} << Action::Fail
                                      << "--data-folder needs a folder.";
        QTest::newRow("two folders") << QStringList{"--data-folder", "a", "--data-folder", "b"} << Action::Fail
                                     << "--data-folder is given more than once.";
    }

    void parsing()
    {
        QFETCH(QStringList, arguments);
        QFETCH(Action, action);
        QFETCH(QString, error);
        // The list starts with the program name, as main() receives it; the rows hold what
        // follows.
        const LaunchOptions options = parseLaunchOptions(QStringList{"NuvraNotes"} + arguments);
        QCOMPARE(options.action, action);
        QCOMPARE(options.error, error);
    }

    void dataFolderIsMadeAbsoluteAndCreated()
    {
        QTemporaryDir dir;
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
        const LaunchOptions options = parseLaunchOptions({"NuvraNotes", "--data-folder", "portable/../my notes/"});
        QDir::setCurrent(before);
        QCOMPARE(options.action, Action::Run);
        QCOMPARE(options.dataFolder, QDir(dir.path()).filePath("my notes"));
        QVERIFY(QFileInfo(options.dataFolder).isDir());
        COMPARE_MODE(options.dataFolder, 0700); // the notes are the user's alone
    }

    void dataFolderThatIsAFileFails()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath("preferences.json");
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        const LaunchOptions options = parseLaunchOptions({"NuvraNotes", "--data-folder", file});
        QCOMPARE(options.action, Action::Fail);
        QVERIFY2(options.error.contains("it is a file, not a folder"), qPrintable(options.error));
        // A refused folder is not handed on, so a caller cannot end up using it.
        QVERIFY(options.dataFolder.isEmpty());
    }

    // The real program: what a terminal shows, and that exit codes tell success from failure.
    void programPrintsAndExits_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        // An out that ends in a newline is compared whole; other text need just occur, so the help
        // may grow around the fragment. An empty err leaves that stream uncompared.
        QTest::newRow("--version") << QStringList{"--version"} << 0 << "Nuvra Notes " NUVRA_VERSION "\n" << "";
        QTest::newRow("--help") << QStringList{"--help"} << 0 << "--data-folder <folder>" << "";
        QTest::newRow("bad option") << QStringList{"--frobnicate"} << 2 << ""
                                    << "Unknown option 'frobnicate'.\nTry NuvraNotes --help.\n";
    }

    void programPrintsAndExits()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QProcess app;
        // No display at all: these must not need one.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        app.setProcessEnvironment(env);
        app.start(NUVRA_APP_BINARY, arguments);
        QVERIFY(app.waitForFinished(10000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), exitCode);
        const QString stdOut = QString::fromLocal8Bit(app.readAllStandardOutput());
        const QString stdErr = QString::fromLocal8Bit(app.readAllStandardError());
        if (out.endsWith('\n'))
            QCOMPARE(stdOut, out);
        else
            QVERIFY2(stdOut.contains(out), qPrintable(stdOut));
        if (!err.isEmpty())
            QCOMPARE(stdErr, err);
    }

    // Everything the app keeps goes to the chosen folder, nothing to the per-user ones.
    void programKeepsEverythingInTheDataFolder()
    {
        QTemporaryDir dir;
        // Outside ASCII, as many users' folders are: the command line must reach the
        // program whole (on Windows its ANSI code page would lose these letters).
        const QString portable = dir.filePath(QStringLiteral(u"Notizen Grüße ノート"));
        QVERIFY(QDir().mkpath(portable));
        // A collection of one note, the intro and tour done, so the home screen opens.
        const QByteArray notes = QJsonDocument(QJsonArray{QJsonObject{
            {"id", "n1"}, {"title", "Kept here"}, {"body", "words"},
            {"lastEdited", "2026-01-02T03:04:05.000"}, {"colorIndex", 0}, {"isArchived", false},
            {"isPinned", false}, {"isLocked", false}, {"deletedAt", QJsonValue::Null},
            {"tags", QJsonArray{}}, {"folderId", QJsonValue::Null}}}).toJson(QJsonDocument::Compact);
        QFile prefs(portable + "/preferences.json");
        QVERIFY(prefs.open(QIODevice::WriteOnly));
        prefs.write(QJsonDocument(QJsonObject{{"has_seen_splash", true}, {"onboarding_complete", true},
                                              {"coach_marks_complete", true},
                                              {"notes", QString::fromUtf8(notes)}})
                        .toJson());
        prefs.close();

        const QProcessEnvironment env = appEnvironment(dir);
        QProcess app;
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(NUVRA_APP_BINARY, {"--data-folder", portable});
        QVERIFY(app.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(portable + "/nuvra.lock"), 30000);

        // A second launch on the same folder hands over to the first and ends.
        QVERIFY(launchHandsOver(env, portable, 6));
        QCOMPARE(app.state(), QProcess::Running);

        app.terminate();
        QVERIFY(app.waitForFinished(20000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);

        QVERIFY(QFile::exists(portable + "/window.ini"));
        QVERIFY(!QFile::exists(portable + "/nuvra.lock"));
        QVERIFY(!QDir(dir.filePath("xdg-data")).exists());
        QVERIFY(!QDir(dir.filePath("xdg-config") + "/Nuvra").exists());
        QVERIFY(prefs.open(QIODevice::ReadOnly));
        const QJsonObject stored = QJsonDocument::fromJson(prefs.readAll()).object();
        QVERIFY(stored.value("notes").toString().contains("Kept here"));
    }

    // The data folder deleted under a running copy takes its lock along. A later launch
    // must still hand over to that copy, not start a second one on the same folder:
    // the two would write over each other's notes.
    void programStaysOneCopyWhenItsFolderIsDeleted()
    {
#ifdef Q_OS_WIN
        QSKIP("a held lock file cannot be deleted there, nor its folder");
#endif
        QTemporaryDir dir;
        const QString folder = dir.filePath("made by the app");
        const QProcessEnvironment env = appEnvironment(dir);
        QProcess app;
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(NUVRA_APP_BINARY, {"--data-folder", folder});
        QVERIFY(app.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(folder + "/nuvra.lock"), 30000);
        COMPARE_MODE(folder, 0700);
        COMPARE_MODE(folder + "/nuvra.lock", 0600);
        QVERIFY(launchHandsOver(env, folder, 6)); // it answers now

        QVERIFY(QDir(folder).removeRecursively());
        QVERIFY(launchHandsOver(env, folder, 1));
        QCOMPARE(app.state(), QProcess::Running);
        COMPARE_MODE(folder, 0700); // made again by that launch

        app.terminate();
        QVERIFY(app.waitForFinished(20000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
    }
};

// A core application is enough: the test itself shows nothing, and the program runs in processes
// of its own.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_command_line.moc"
