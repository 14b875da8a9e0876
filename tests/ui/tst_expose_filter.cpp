#include "expose_filter.h"

#include <QExposeEvent>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

namespace {

// Counts the expose events that get past the filters installed after it.
class ExposeCounter : public QObject
{
public:
    int count = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Expose)
            ++count;
        return false;
    }
};

} // namespace

// A repeated expose at the same size becomes an ordinary frame; the others reach the
// window and its render loop as before.
class TestExposeFilter : public QObject
{
    Q_OBJECT

private slots:
    void repeatedExposeBecomesAnUpdate()
    {
        QQuickWindow window;
        window.resize(300, 200);
        ExposeCounter counter;
        window.installEventFilter(&counter);
        new ExposeFilter(&window); // runs before the counter: installed later
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(counter.count >= 1); // the first expose went through
        const QRegion all(QRect(QPoint(), window.size()));

        // Idle first: no frame pending that the one asked for could be mistaken for.
        QSignalSpy frames(&window, &QQuickWindow::frameSwapped);
        do {
            frames.clear();
        } while (frames.wait(300));
        int passed = counter.count;
        QExposeEvent again(all);
        QCoreApplication::sendEvent(&window, &again);
        QCOMPARE(counter.count, passed);
        QVERIFY(frames.wait(5000)); // still drawn, as a frame of its own

        // A new size: its frame is drawn before the window goes on, as Qt does.
        window.resize(320, 220);
        QTRY_COMPARE(window.size(), QSize(320, 220));
        QExposeEvent resized(QRegion(QRect(QPoint(), window.size())));
        QCoreApplication::sendEvent(&window, &resized);
        QCOMPARE(counter.count, passed + 1);
        passed = counter.count;

        // Hidden and shown again: the expose that shows it goes through.
        window.hide();
        QTRY_VERIFY(!window.isExposed());
        QTest::qWait(50);
        passed = counter.count;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(counter.count > passed);
    }
};

QTEST_MAIN(TestExposeFilter)
#include "tst_expose_filter.moc"
