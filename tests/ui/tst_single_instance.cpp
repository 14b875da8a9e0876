#include "single_instance.h"
#include "file_mode.h"

#include "platform/preferences_store.h"
#include "platform/wait_for.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLockFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <optional>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace std::chrono_literals;
using Role = SingleInstance::Role;

namespace {

// The name copies once listened on: in the temporary folder every user shares.
QString sharedTemporaryName(const QString &folder)
{
    const QByteArray key = QCryptographicHash::hash(QDir::cleanPath(folder).toUtf8(), QCryptographicHash::Sha256);
    return QStringLiteral("nuvra-notes-") + QString::fromLatin1(key.toHex().left(24));
}

// A later launch, as another process would start it: it blocks while it asks, so it
// runs on a thread of its own while this one answers from its event loop.
Role launchLater(const QString &folder, std::chrono::milliseconds answerWait = 3s)
{
    QThread asker;
    Role answer = Role::Primary;
    QObject::connect(&asker, &QThread::started, [&] {
        SingleInstance later(folder);
        answer = later.start(answerWait);
        asker.quit();
    });
    asker.start();
    if (!QTest::qWaitFor([&] { return asker.isFinished(); }, 20000))
        qFatal("the later launch did not end");
    return answer;
}

// A listener of another user's that answers every launch as a running copy would.
class Squatter : public QLocalServer
{
public:
    int connections = 0;
    Squatter()
    {
        connect(this, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket *socket = nextPendingConnection()) {
                ++connections;
                socket->write("shown\n");
                socket->flush();
            }
        });
    }
};

QString preferencesText(const QString &folder)
{
    QFile file(folder + QStringLiteral("/preferences.json"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

// One running copy per data folder: the first owns it, a later launch hands over to it,
// a crashed copy's lock is taken over, and a copy that holds the folder without
// answering is reported.
class TestSingleInstance : public QObject
{
    Q_OBJECT

    QTemporaryDir m_runtime; // made 0700, as a session's runtime folder is

private slots:
    void initTestCase()
    {
        QVERIFY(m_runtime.isValid());
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
    }

    void laterLaunchHandsOverToTheRunningCopy()
    {
        QTemporaryDir dir;
        SingleInstance first(dir.path());
        QCOMPARE(first.start(), Role::Primary);
        COMPARE_MODE(first.lockPath(), 0600);
        QSignalSpy activated(&first, &SingleInstance::activationRequested);

        // The second launch blocks while it asks, so the first answers from a thread
        // of its own here as it would from its event loop in another process.
        QThread asker;
        Role answer = Role::Primary;
        QObject::connect(&asker, &QThread::started, [&] {
            SingleInstance second(dir.path());
            answer = second.start(3s);
            asker.quit();
        });
        asker.start();
        QTRY_VERIFY(asker.isFinished());
        QCOMPARE(answer, Role::HandedOver);
        QCOMPARE(activated.count(), 1);
        // The first still owns the folder.
        QLockFile probe(first.lockPath());
        QVERIFY(!probe.tryLock(0));
    }

    // A copy still starting keeps a later launch waiting, and answers it once it can.
    void laterLaunchWaitsWhileTheCopyStarts()
    {
        QTemporaryDir dir;
        SingleInstance first(dir.path());
        QCOMPARE(first.start(), Role::Primary);
        first.setAnswering(false);
        QSignalSpy activated(&first, &SingleInstance::activationRequested);

        QThread asker;
        std::atomic<bool> asked = false;
        Role answer = Role::Primary;
        QObject::connect(&asker, &QThread::started, [&] {
            SingleInstance second(dir.path());
            answer = second.start(5s);
            asked = true;
            asker.quit();
        });
        asker.start();
        QTest::qWait(500); // its question has come by now, and is not answered
        QVERIFY(!asked);
        QCOMPARE(activated.count(), 0);

        first.setAnswering(true);
        QTRY_VERIFY(asker.isFinished());
        QCOMPARE(answer, Role::HandedOver);
        QCOMPARE(activated.count(), 1);
    }

    void otherFolderIsAnotherCopy()
    {
        QTemporaryDir a, b;
        SingleInstance first(a.path());
        SingleInstance second(b.path());
        QCOMPARE(first.start(), Role::Primary);
        QCOMPARE(second.start(), Role::Primary);
    }

    // A crashed copy's lock is taken over however it names its owner: by an id no process
    // has, by an id the system has given again to a live process of the same program
    // (Windows does so at once), or by its host in other letters than the system gives
    // now (Windows host names have no fixed case).
    void crashedCopysLockIsTakenOver_data()
    {
        QTest::addColumn<QString>("owner");
        QTest::newRow("an id no process has") << "gone";
        QTest::newRow("its id given again, to this process") << "reused";
        QTest::newRow("its host in other letters") << "host case";
    }
    void crashedCopysLockIsTakenOver()
    {
        QFETCH(QString, owner);
        // This process's own lock says how the system names a lock's owner.
        QTemporaryDir scratch;
        QLockFile probe(scratch.filePath(QStringLiteral("probe.lock")));
        QVERIFY(probe.tryLock(0));
        qint64 pid = 0;
        QString host, program;
        QVERIFY(probe.getLockInfo(&pid, &host, &program));
        if (owner != "reused")
            pid = 2147483646; // cannot be running
        if (owner == "host case") {
            const QString other = host == host.toLower() ? host.toUpper() : host.toLower();
            if (other == host)
                QSKIP("this host's name has no letters");
            host = other;
        }

        QTemporaryDir dir;
        QFile lock(dir.filePath(QStringLiteral("nuvra.lock")));
        QVERIFY(lock.open(QIODevice::WriteOnly));
        lock.write(QByteArray::number(pid) + '\n' + program.toUtf8() + '\n' + host.toUtf8() + '\n');
        lock.close();
        SingleInstance again(dir.path());
        QCOMPARE(again.start(), Role::Primary);
        QSignalSpy activated(&again, &SingleInstance::activationRequested);
        QCOMPARE(launchLater(dir.path()), Role::HandedOver);
        QCOMPARE(activated.count(), 1);
    }

    // Two spellings of one folder are one copy's. On Windows letters in another case and
    // a short (8.3) name spell the same folder; on Unix another case is another folder.
    void folderSpeltAnotherWay_data()
    {
        QTest::addColumn<QString>("spelling");
        QTest::addColumn<bool>("sameFolder");
#ifdef Q_OS_WIN
        QTest::newRow("letters in another case") << "case" << true;
        QTest::newRow("its short name") << "short" << true;
#else
        QTest::newRow("letters in another case") << "case" << false;
#endif
    }
    void folderSpeltAnotherWay()
    {
        QFETCH(QString, spelling);
        QFETCH(bool, sameFolder);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("Nuvra Notes data"));
        SingleInstance first(folder);
        QCOMPARE(first.start(), Role::Primary);
        QSignalSpy activated(&first, &SingleInstance::activationRequested);

        QString other = dir.filePath(QStringLiteral("nUVRA nOTES DATA"));
#ifdef Q_OS_WIN
        if (spelling == "short") {
            wchar_t buffer[MAX_PATH];
            const DWORD size = GetShortPathNameW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(folder).utf16()),
                                                 buffer, MAX_PATH);
            QVERIFY(size > 0 && size < MAX_PATH);
            other = QString::fromWCharArray(buffer, int(size));
            if (QFileInfo(other).fileName() == QFileInfo(folder).fileName())
                QSKIP("this file system gives no short names");
        }
#endif
        QCOMPARE(launchLater(other), sameFolder ? Role::HandedOver : Role::Primary);
        QCOMPARE(activated.count(), sameFolder ? 1 : 0);
    }

    void silentHolderIsUnreachable()
    {
        QTemporaryDir dir;
        // The folder is held (by this live process) but nobody listens: a hung copy.
        QLockFile held(dir.filePath(QStringLiteral("nuvra.lock")));
        QVERIFY(held.tryLock(0));
        SingleInstance later(dir.path());
        QCOMPARE(later.start(300ms), Role::Unreachable);
    }

    // Another user of the machine listens first under the name in the shared temporary
    // folder. No launch may take its answer for a running copy's, and the running copy
    // still listens (where only this user can).
    void anotherUsersListenerIsNeverAsked()
    {
        QTemporaryDir dir;
        Squatter squatter;
        QLocalServer::removeServer(sharedTemporaryName(dir.path()));
        QVERIFY(squatter.listen(sharedTemporaryName(dir.path())));

        {
            // The folder is held by a copy that does not answer: the launch must say so,
            // not end believing the squatter brought a copy to the front.
            QLockFile held(dir.filePath(QStringLiteral("nuvra.lock")));
            QVERIFY(held.tryLock(0));
            QCOMPARE(launchLater(dir.path(), 500ms), Role::Unreachable);
        }

        SingleInstance first(dir.path());
        QCOMPARE(first.start(), Role::Primary);
#ifndef Q_OS_WIN
        QVERIFY2(first.serverName().startsWith(m_runtime.path() + QLatin1Char('/')), qPrintable(first.serverName()));
#endif
        QSignalSpy activated(&first, &SingleInstance::activationRequested);
        QCOMPARE(launchLater(dir.path()), Role::HandedOver);
        QCOMPARE(activated.count(), 1);
        QCOMPARE(squatter.connections, 0);
    }

    // Without XDG_RUNTIME_DIR the socket goes to a folder of the user's own in the
    // temporary folder, used only when it is theirs and closed to others.
    void socketFolderWithoutRuntimeDirectory_data()
    {
        QTest::addColumn<QString>("found");
        QTest::addColumn<bool>("used");
        QTest::newRow("none yet") << "none" << true;
        QTest::newRow("own and private") << "private" << true;
        QTest::newRow("open to others") << "open" << false;
        QTest::newRow("a link to a private folder") << "link" << false;
        QTest::newRow("another user's") << "other user" << false;
    }
    void socketFolderWithoutRuntimeDirectory()
    {
        QFETCH(QString, found);
        QFETCH(bool, used);
#ifdef Q_OS_WIN
        QSKIP("a socket folder is Unix's");
#else
        if (found == "other user" && ::geteuid() != 0)
            QSKIP("making another user's folder needs root");
        QTemporaryDir tmp, dir, elsewhere;
        const QString own = tmp.filePath(QStringLiteral("nuvra-notes-%1").arg(::geteuid()));
        if (found == "private" || found == "open" || found == "other user") {
            QVERIFY(QDir().mkdir(own));
            QVERIFY(::chmod(QFile::encodeName(own).constData(), found == "open" ? 0777 : 0700) == 0);
        }
        if (found == "other user")
            QVERIFY(::chown(QFile::encodeName(own).constData(), 65534, 65534) == 0);
        if (found == "link")
            QVERIFY(QFile::link(elsewhere.path(), own));

        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        const QByteArray temporary = qgetenv("TMPDIR");
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", QFile::encodeName(tmp.path()));
        std::optional<SingleInstance> first(std::in_place, dir.path());
        const Role role = first->start();
        const QString name = first->serverName();
        const Role later = launchLater(dir.path(), 500ms);
        first.reset();
        qputenv("XDG_RUNTIME_DIR", runtime);
        qputenv("TMPDIR", temporary);

        QCOMPARE(role, Role::Primary);
        if (used) {
            QVERIFY2(name.startsWith(own + QLatin1Char('/')), qPrintable(name));
            COMPARE_MODE(own, 0700);
            QCOMPARE(later, Role::HandedOver);
        } else {
            // Nowhere safe to listen: later launches are told a copy runs.
            QVERIFY2(name.isEmpty(), qPrintable(name));
            QCOMPARE(later, Role::Unreachable);
        }
#endif
    }

    // The data folder deleted while the app runs takes the lock with it. The next write
    // makes the folder again and takes a fresh lock, so a later launch still hands over.
    void writeTakesTheLockAgain_data()
    {
        QTest::addColumn<bool>("wholeFolder");
        QTest::newRow("folder deleted") << true;
        QTest::newRow("lock removed") << false;
    }
    void writeTakesTheLockAgain()
    {
#ifdef Q_OS_WIN
        QSKIP("a held lock file cannot be deleted there, nor its folder");
#endif
        QFETCH(bool, wholeFolder);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("notes"));
        SingleInstance first(folder);
        QCOMPARE(first.start(), Role::Primary);
        PreferencesStore store(folder + QStringLiteral("/preferences.json"));
        store.setWriteGuard(first.writeGuard());
        waitForTask(store.setString(QStringLiteral("note"), QStringLiteral("before")));

        if (wholeFolder)
            QVERIFY(QDir(folder).removeRecursively());
        else
            QVERIFY(QFile::remove(first.lockPath()));
        waitForTask(store.setString(QStringLiteral("note"), QStringLiteral("after")));

        QVERIFY(preferencesText(folder).contains(QStringLiteral("after")));
        COMPARE_MODE(folder, 0700);
        COMPARE_MODE(first.lockPath(), 0600);
        QLockFile probe(first.lockPath());
        QVERIFY(!probe.tryLock(0));
        QSignalSpy activated(&first, &SingleInstance::activationRequested);
        QCOMPARE(launchLater(folder), Role::HandedOver);
        QCOMPARE(activated.count(), 1);
    }

    // Another copy started on the emptied folder before this one wrote: what it keeps
    // there is never written over, not even after it ends, and this copy's changes go
    // to a recovery file at exit.
    void writeIsRefusedOnceAnotherCopyHasTheFolder()
    {
#ifdef Q_OS_WIN
        QSKIP("a held lock file cannot be deleted there, nor its folder");
#endif
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("notes"));
        auto first = std::make_unique<SingleInstance>(folder);
        QCOMPARE(first->start(), Role::Primary);
        PreferencesStore store(folder + QStringLiteral("/preferences.json"));
        store.setWriteGuard(first->writeGuard());
        waitForTask(store.setString(QStringLiteral("note"), QStringLiteral("mine")));

        QVERIFY(QDir(folder).removeRecursively());
        QVERIFY(QDir().mkpath(folder));
        auto other = std::make_unique<QLockFile>(first->lockPath());
        QVERIFY(other->tryLock(0));
        QFile theirs(folder + QStringLiteral("/preferences.json"));
        QVERIFY(theirs.open(QIODevice::WriteOnly));
        theirs.write("{\"note\": \"theirs\"}");
        theirs.close();

        const auto refusal = [&](const QString &value) {
            try {
                waitForTask(store.setString(QStringLiteral("note"), value));
            } catch (const PreferenceWriteError &e) {
                return QString::fromUtf8(e.what());
            }
            return QString();
        };
        const QString expected = QStringLiteral("Another copy of Nuvra Notes is now using %1").arg(QDir::toNativeSeparators(folder));
        QString error = refusal(QStringLiteral("mine again"));
        QVERIFY2(error.contains(expected), qPrintable(error));
        other.reset(); // that copy ends
        error = refusal(QStringLiteral("mine once more"));
        QVERIFY2(error.contains(expected), qPrintable(error));
        QCOMPARE(preferencesText(folder), QStringLiteral("{\"note\": \"theirs\"}"));

        // Ending leaves a lock that is not its own alone.
        QLockFile next(first->lockPath());
        QVERIFY(next.tryLock(0));
        first.reset();
        QVERIFY(QFile::exists(next.fileName()));

        QVERIFY(!store.finalFlush(1s));
        QCOMPARE(preferencesText(folder), QStringLiteral("{\"note\": \"theirs\"}"));
        const QStringList recovery = QDir(folder).entryList({QStringLiteral("preferences.unsaved-*.json")}, QDir::Files);
        QCOMPARE(recovery.size(), 1);
    }

    // The socket's folder may be cleaned away while the app runs: the next write has it
    // listen again.
    void socketComesBackWithTheNextWrite()
    {
#ifdef Q_OS_WIN
        QSKIP("a pipe has no file to lose");
#endif
        QTemporaryDir dir;
        SingleInstance first(dir.path());
        QCOMPARE(first.start(), Role::Primary);
        QVERIFY(QFile::remove(first.serverName()));
        QCOMPARE(first.writeGuard()(), QString());
        QTRY_VERIFY(QFile::exists(first.serverName()));
        QCOMPARE(launchLater(dir.path()), Role::HandedOver);
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"
