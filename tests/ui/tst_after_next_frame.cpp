#include "after_next_frame.h"

#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <memory>

class TestAfterNextFrame : public QObject
{
    Q_OBJECT

private slots:
    // Waits for a frame asked for after the call, runs once, and never for a window gone.
    void runsOnceAfterTheNextFrame()
    {
        QQuickWindow window;
        window.resize(200, 150);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QSignalSpy frames(&window, &QQuickWindow::frameSwapped);
        do {
            frames.clear();
        } while (frames.wait(300)); // idle: no frame pending

        int runs = 0;
        afterNextFrame(&window, [&runs] { ++runs; });
        QTest::qWait(200);
        QCOMPARE(runs, 0); // no frame, nothing run
        window.update();
        QTRY_COMPARE(runs, 1);
        window.update();
        QVERIFY(frames.wait(5000));
        QTest::qWait(50);
        QCOMPARE(runs, 1);

        auto gone = std::make_unique<QQuickWindow>();
        gone->resize(200, 150);
        gone->show();
        QVERIFY(QTest::qWaitForWindowExposed(gone.get()));
        bool ranForGone = false;
        afterNextFrame(gone.get(), [&ranForGone] { ranForGone = true; });
        gone.reset();
        QTest::qWait(100);
        QVERIFY(!ranForGone);
    }
};

QTEST_MAIN(TestAfterNextFrame)
#include "tst_after_next_frame.moc"
