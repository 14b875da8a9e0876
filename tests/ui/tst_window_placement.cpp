/*
 * Checks where a window opens and which geometry is remembered for the next run. The pure
 * calculation, placeWindow(), is driven from a table of screens, saved states and frame margins,
 * and the saved state is written to an ini file and read back. A real window then goes through
 * moving, maximising and closing while WindowStateTracker follows it. Last, the real Main.qml
 * window is created through createPlacedWindow(), and an application-wide event filter records
 * what it was like at its first show event, so a window that is corrected only after showing
 * fails.
 */
#include "app_fixture.h"
#include "window_placement.h"
#include "window_state_tracker.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSettings>
#include <QSignalSpy>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

// Links in the static QML plugin. Without a reference to it the linker may drop it, and its QML
// types would not be registered.
Q_IMPORT_QML_PLUGIN(NuvraPlugin)

namespace {

// Main.qml has to agree with these two sizes: createPlacedWindow() is not passed them, yet its
// result is compared with values worked out from them.
constexpr QSize kDefault(1100, 760);
constexpr QSize kMinimum(420, 480);
const QRect kFullHd(0, 0, 1920, 1040);   // 1920x1080 less a task bar
const QRect kFullHdAt2x(0, 0, 960, 540); // the same screen at scale factor 2
// Starts at x = 1920, exactly where kFullHd ends, so a window can straddle the two without a gap.
const QRect kRightScreen(1920, 0, 1280, 1024);
const QString kMainQml = QStringLiteral("qrc:/qt-project.org/imports/Nuvra/qml/Main.qml");

// What the window is like at the moment it is first shown.
struct FirstShow : QObject
{
    QRect geometry;
    QRect frameGeometry;
    Qt::WindowStates states;
    QSize minimumSize;
    bool seen = false;

    // Installed on the application, this sees events for its objects of every kind, hence the cast
    // and the seen flag that keeps later shows from overwriting the first. Returning false lets
    // the event travel on, so the window behaves as it would unobserved.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *window = qobject_cast<QQuickWindow *>(watched);
        if (window && event->type() == QEvent::Show && !seen) {
            seen = true;
            geometry = window->geometry();
            frameGeometry = window->frameGeometry();
            states = window->windowStates();
            minimumSize = window->minimumSize();
        }
        return false;
    }
};

} // namespace

// QObject has to be the first base, as moc requires. Qt Test runs each private slot as a test,
// except that initTestCase() runs once before the others and a slot ending in _data fills the
// table for the slot it is named after.
class TestWindowPlacement : public QObject, private AppFixture
{
    Q_OBJECT

private slots:
    // The style has to be chosen before any QML that imports Qt Quick Controls is loaded, so it is
    // set ahead of all tests.
    void initTestCase() { QQuickStyle::setStyle(QStringLiteral("Material")); }

    void placesTheWindow_data()
    {
        QTest::addColumn<QList<QRect>>("screens");
        QTest::addColumn<std::optional<WindowState>>("saved");
        QTest::addColumn<WindowPlacement>("expected");
        QTest::addColumn<QMargins>("frame");

        // Typed as the column is: Qt Test checks the type of each value streamed into a row, so a
        // bare std::nullopt would not do.
        const std::optional<WindowState> none;
        const QMargins noFrame;
        // The order is left, top, right, bottom. Expected geometries exclude the frame, so with
        // this one a window flush with the top of the screen has y = 31.
        const QMargins titleBar(8, 31, 8, 8); // Windows 10 at 100%
        // Centred means half the spare room on each side: (1920 - 1100) / 2 = 410 and (1040 - 760)
        // / 2 = 140.
        QTest::newRow("first run, large screen: default size, centred")
            << QList{kFullHd} << none << WindowPlacement{{410, 140, 1100, 760}, false, kMinimum} << noFrame;
        // 960 - 2 * 32 = 896 and 540 - 2 * 32 = 476. That height is below the usual minimum of
        // 480, so the minimum height drops to 476 with it, while the minimum width of 420 still
        // fits and stays.
        QTest::newRow("first run, scale factor 2: shrunk to fit with a margin, minimum lowered")
            << QList{kFullHdAt2x} << none << WindowPlacement{{32, 32, 896, 476}, false, {420, 476}} << noFrame;
        // The first screen in the list counts as the primary. Its origin is added to the centring:
        // 1920 + (1280 - 1100) / 2 = 2010 and 40 + (984 - 760) / 2 = 152.
        QTest::newRow("first run: centred on the primary's available area, wherever it is")
            << QList{QRect(1920, 40, 1280, 984), kFullHd} << none
            << WindowPlacement{{2010, 152, 1100, 760}, false, kMinimum} << noFrame;
        QTest::newRow("saved on the primary")
            << QList{kFullHd} << std::optional(WindowState{{100, 80, 800, 600}, false})
            << WindowPlacement{{100, 80, 800, 600}, false, kMinimum} << noFrame;
        QTest::newRow("saved on the second screen")
            << QList{kFullHd, kRightScreen} << std::optional(WindowState{{2000, 100, 900, 700}, false})
            << WindowPlacement{{2000, 100, 900, 700}, false, kMinimum} << noFrame;
        // The saved rectangle touches no screen in the list, so its size is dropped along with its
        // position and the result is that of a first run.
        QTest::newRow("saved on a screen since unplugged")
            << QList{kFullHd} << std::optional(WindowState{{2000, 100, 900, 700}, false})
            << WindowPlacement{{410, 140, 1100, 760}, false, kMinimum} << noFrame;
        QTest::newRow("saved larger than the screen now")
            << QList{kFullHdAt2x} << std::optional(WindowState{{0, 0, 1100, 760}, false})
            << WindowPlacement{{32, 32, 896, 476}, false, {420, 476}} << noFrame;
        // The size is kept and only the position moves: x becomes 1920 - 800 = 1120, and y rises
        // from -20 to 0.
        QTest::newRow("saved hanging over an edge: moved inside")
            << QList{kFullHd} << std::optional(WindowState{{1500, -20, 800, 600}, false})
            << WindowPlacement{{1120, 0, 800, 600}, false, kMinimum} << noFrame;
        // Of the 900 pixels of width, 120 lie on the left screen and 780 on the right one, so x
        // moves to 1920. The y of 100 already fits and is kept.
        QTest::newRow("saved across two screens: onto the one holding most of it")
            << QList{kFullHd, kRightScreen} << std::optional(WindowState{{1800, 100, 900, 700}, false})
            << WindowPlacement{{1920, 100, 900, 700}, false, kMinimum} << noFrame;
        QTest::newRow("saved maximised")
            << QList{kFullHd} << std::optional(WindowState{{100, 80, 800, 600}, true})
            << WindowPlacement{{100, 80, 800, 600}, true, kMinimum} << noFrame;
        // The position is lost but the maximised flag survives, so restoring the window later
        // gives the centred default size.
        QTest::newRow("saved maximised on a screen since unplugged")
            << QList{kFullHd} << std::optional(WindowState{{-1500, 80, 800, 600}, true})
            << WindowPlacement{{410, 140, 1100, 760}, true, kMinimum} << noFrame;
        QTest::newRow("saved at the top edge, with a title bar: the title bar stays on the screen")
            << QList{kFullHd} << std::optional(WindowState{{100, 0, 800, 600}, false})
            << WindowPlacement{{100, 31, 800, 600}, false, kMinimum} << titleBar;
        // The right and bottom borders count as well: 1920 - 800 - 8 = 1112 and 1040 - 600 - 8 =
        // 432.
        QTest::newRow("saved hanging over the bottom right, with a frame: the frame inside")
            << QList{kFullHd} << std::optional(WindowState{{1500, 800, 800, 600}, false})
            << WindowPlacement{{1112, 432, 800, 600}, false, kMinimum} << titleBar;
        // Inside the frame 1904 x 1001 is left, too little for the saved size. The default is
        // centred in that area: 8 + (1904 - 1100) / 2 = 410 and 31 + (1001 - 760) / 2 = 151,
        // rounded down.
        QTest::newRow("saved as large as the screen, with a frame: the default, inside the frame")
            << QList{kFullHd} << std::optional(WindowState{{0, 0, 1920, 1040}, false})
            << WindowPlacement{{410, 151, 1100, 760}, false, kMinimum} << titleBar;
        // The frame's outer edge starts at 39 - 8 = 31 and 62 - 31 = 31, and ends 31 short of the
        // right and bottom edges. The minimum height again follows the shrunken height.
        QTest::newRow("first run, scale factor 2, with a frame: shrunk to fit with it")
            << QList{kFullHdAt2x} << none << WindowPlacement{{39, 62, 882, 439}, false, {420, 439}} << titleBar;
    }

    void placesTheWindow()
    {
        QFETCH(QList<QRect>, screens);
        QFETCH(std::optional<WindowState>, saved);
        QFETCH(WindowPlacement, expected);
        QFETCH(QMargins, frame);
        const WindowPlacement placed = placeWindow(saved, screens, kDefault, kMinimum, frame);
        QCOMPARE(placed.geometry, expected.geometry);
        QCOMPARE(placed.maximized, expected.maximized);
        QCOMPARE(placed.minimumSize, expected.minimumSize);
    }

    void stateIsRememberedInTheSettingsFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("window.ini"));
        // A file without an entry has to read as no state, which placeWindow() treats as a first
        // run, and not as an empty rectangle.
        QVERIFY(!readWindowState(QSettings(path, QSettings::IniFormat)));

        const WindowState state{{-1500, 40, 800, 600}, true}; // on a screen left of the primary
        {
            // The inner scope destroys this object, which writes its changes out before the next
            // one reads the same path.
            QSettings settings(path, QSettings::IniFormat);
            writeWindowState(settings, state);
        }
        QCOMPARE(readWindowState(QSettings(path, QSettings::IniFormat)), std::optional(state));

        // A partial entry has to count as none at all. One missing key is enough to discard the
        // rest.
        QSettings(path, QSettings::IniFormat).remove(QStringLiteral("window/height"));
        QVERIFY(!readWindowState(QSettings(path, QSettings::IniFormat)));
    }

    // Maximised as the user does it, the normal geometry is kept, and remembered on close.
    void keepsTheNormalGeometryWhileMaximised()
    {
        QWindow window;
        const QRect normal(60, 50, 500, 400);
        window.setGeometry(normal);
        WindowStateTracker tracker(&window);
        QSignalSpy hidden(&tracker, &WindowStateTracker::hidden);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // Each step waits for the platform's report, which the tracker follows.
        const QRect moved(80, 70, 520, 410);
        window.setGeometry(moved);
        QTRY_COMPARE(tracker.state(), (WindowState{moved, false}));

#ifdef Q_OS_WIN
        // The system commands the title bar's buttons send: Windows then reports the
        // maximise and the restore as it does for the user.
        const auto command = [&window](WPARAM which) {
            // Posted, not sent, so the command is handled when the event loop runs inside the
            // waiting checks that follow.
            PostMessageW(reinterpret_cast<HWND>(window.winId()), WM_SYSCOMMAND, which, 0);
        };
        command(SC_MAXIMIZE);
        QTRY_VERIFY(window.windowStates().testFlag(Qt::WindowMaximized));
        // The new state can be reported before the new size. Waiting for both makes sure the
        // tracker has had its chance to take the maximised size for the normal one.
        QTRY_VERIFY(window.geometry() != moved);
        QCOMPARE(tracker.state(), (WindowState{moved, true}));
        command(SC_RESTORE);
        QTRY_COMPARE(window.geometry(), moved);
        QTRY_COMPARE(tracker.state(), (WindowState{moved, false}));
        // Maximised once more so that the close below happens in that state.
        command(SC_MAXIMIZE);
        QTRY_COMPARE(tracker.state(), (WindowState{moved, true}));
#else
        // X11 reports a maximise as a geometry change followed by the state, as when the
        // user maximises from the title bar; the window manager may settle it later.
        const QRect maximised = window.screen()->availableGeometry();
        window.setGeometry(maximised);
        // At this point the tracker cannot tell a maximise from an ordinary resize, so it does
        // take the large rectangle as normal.
        QTRY_COMPARE(tracker.state().normalGeometry, maximised);
        window.setWindowStates(Qt::WindowMaximized);
        // No waiting here: within the call above the tracker has to go back to the geometry it
        // held before the last change.
        QCOMPARE(tracker.state(), (WindowState{moved, true}));
        QSignalSpy resized(&window, &QWindow::heightChanged);
        // Ten pixels shorter while still maximised. The spy proves that the change arrived, so the
        // next check shows the tracker ignored it and was not merely early.
        window.setGeometry(maximised.adjusted(0, 0, 0, -10));
        QTRY_COMPARE(resized.size(), 1);
        QCOMPARE(tracker.state(), (WindowState{moved, true}));
#endif

        window.close();
        // Closing has to report exactly once, and before close() returns, since nothing waits
        // here. The signal's argument carries the normal geometry together with the maximised
        // flag.
        QCOMPARE(hidden.size(), 1);
        QCOMPARE(hidden[0][0].value<WindowState>(), (WindowState{moved, true}));
    }

    void mainWindowIsPlacedBeforeItIsShown_data()
    {
        QTest::addColumn<QList<QRect>>("screens");
        QTest::addColumn<std::optional<WindowState>>("saved");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<bool>("maximized");
        QTest::addColumn<QSize>("minimumSize");

        // (1280 - 1100) / 2 = 90 and (1000 - 760) / 2 = 120.
        QTest::newRow("first run: the size of Main.qml, centred")
            << QList{QRect(0, 0, 1280, 1000)} << std::optional<WindowState>() << QRect(90, 120, 1100, 760)
            << false << kMinimum;
        QTest::newRow("first run on a small screen: shrunk, minimum lowered")
            << QList{kFullHdAt2x} << std::optional<WindowState>() << QRect(32, 32, 896, 476) << false
            << QSize(420, 476);
        // The expected geometry is the normal rectangle although the window is maximised: at the
        // first show event the maximised size has not been applied yet.
        QTest::newRow("saved maximised")
            << QList{QRect(0, 0, 1280, 1000)} << std::optional(WindowState{{100, 80, 800, 600}, true})
            << QRect(100, 80, 800, 600) << true << kMinimum;
        // The y of 0 holds only where the window has no frame. With one, the test below replaces
        // it.
        QTest::newRow("saved at the top edge: below it by the title bar, where there is one")
            << QList{QRect(0, 0, 1280, 1000)} << std::optional(WindowState{{100, 0, 800, 600}, false})
            << QRect(100, 0, 800, 600) << false << kMinimum;
    }

    void mainWindowIsPlacedBeforeItIsShown()
    {
        QFETCH(QList<QRect>, screens);
        QFETCH(std::optional<WindowState>, saved);
        QFETCH(QRect, geometry);
        QFETCH(bool, maximized);
        QFETCH(QSize, minimumSize);

        startApp(0);
        app.reset(new VelloNotesApp(settings.get(), StartupFlags{false, true}, QString(), t->store.get(), clock));
        FirstShow firstShow;
        // Has to be in place before the window is created, because nothing in this test calls
        // show() and the event would otherwise be missed.
        qApp->installEventFilter(&firstShow);
        QQmlEngine engine;
        QQmlComponent component(&engine, QUrl(kMainQml));
        std::unique_ptr<QQuickWindow> window(
            createPlacedWindow(component, {{QStringLiteral("app"), QVariant::fromValue(app.get())}}, saved, screens));
        QVERIFY2(window, qPrintable(component.errorString()));
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        qApp->removeEventFilter(&firstShow);

        QVERIFY(firstShow.seen);
        // Where the system frames the window before it shows (Windows), the frame is
        // kept on the screen too, which moves and may shrink the inside: the window then
        // gets what the placement gives with that frame.
        const QMargins frame = window->frameMargins();
        // Without a frame the values from the table stand. The maximised flag is taken from the
        // table in both cases.
        if (!frame.isNull()) {
            const WindowPlacement framed = placeWindow(saved, screens, kDefault, kMinimum, frame);
            geometry = framed.geometry;
            minimumSize = framed.minimumSize;
        }
        QCOMPARE(firstShow.geometry, geometry);
        QVERIFY2(screens.first().contains(firstShow.frameGeometry),
                 qPrintable(QStringLiteral("frame at %1,%2 %3x%4")
                                .arg(firstShow.frameGeometry.x()).arg(firstShow.frameGeometry.y())
                                .arg(firstShow.frameGeometry.width()).arg(firstShow.frameGeometry.height())));
        QCOMPARE(firstShow.states.testFlag(Qt::WindowMaximized), maximized);
        QCOMPARE(firstShow.minimumSize, minimumSize);
        // The window goes first because its QML was handed a plain pointer to app, which has to
        // stay valid for as long as the window lives.
        window.reset();
        stopApp();
    }
};

// The moc include after this is needed because the class with Q_OBJECT is defined in a source file
// and not in a header.
QTEST_MAIN(TestWindowPlacement)
#include "tst_window_placement.moc"
