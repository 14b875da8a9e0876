#include "single_instance.h"

#include <QFile>
#include <QLockFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <chrono>

using namespace std::chrono_literals;
using Role = SingleInstance::Role;

// One running copy per data folder: the first owns it, a later launch hands over to it,
// a crashed copy's lock is taken over, and a copy that holds the folder without
// answering is reported.
class TestSingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void laterLaunchHandsOverToTheRunningCopy()
    {
        QTemporaryDir dir;
        SingleInstance first(dir.path());
        QCOMPARE(first.start(), Role::Primary);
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

    void crashedCopysLockIsTakenOver()
    {
        QTemporaryDir dir;
        // A lock whose owner is gone: a process id that cannot be running.
        QFile lock(dir.filePath(QStringLiteral("nuvra.lock")));
        QVERIFY(lock.open(QIODevice::WriteOnly));
        lock.write("2147483646\nNuvraNotes\n" + QSysInfo::machineHostName().toUtf8() + "\n");
        lock.close();
        SingleInstance again(dir.path());
        QCOMPARE(again.start(), Role::Primary);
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
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"
