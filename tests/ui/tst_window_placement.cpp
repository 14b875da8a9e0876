/*
 * Checks where the main window appears and what is remembered about it, from the bare calculation
 * up to the real QML window. A WindowState starts in the tracker that follows a window, goes
 * through the settings file, and comes back as the saved value from which the placement is worked
 * out. Screens are passed in as rectangles, primary first, so the expected numbers do not depend
 * on the display of the machine running the tests. The last test watches for the first show event,
 * because a window corrected after it is shown would end up right and still be wrong.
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

// Links the statically built QML module into this executable; without the import the engine could
// not find the types that Main.qml uses.
Q_IMPORT_QML_PLUGIN(NuvraPlugin)

namespace {

// The tests of the real window expect this same size and minimum without passing them in, so a
// change of either in Main.qml has to be followed here.
constexpr QSize kDefault(1100, 760);
constexpr QSize kMinimum(420, 480);
const QRect kFullHd(0, 0, 1920, 1040);   // 1920x1080 less a task bar
const QRect kFullHdAt2x(0, 0, 960, 540); // the same screen at scale factor 2
const QRect kRightScreen(1920, 0, 1280, 1024);
const QString kMainQml = QStringLiteral("qrc:/qt-project.org/imports/Nuvra/qml/Main.qml");

// What the window is like at the moment it is first shown.
struct FirstShow : QObject
{
    QRect geometry;
    Qt::WindowStates states;
    QSize minimumSize;
    // Keeps a later show from overwriting the first values, and tells the test whether there was a
    // show at all.
    bool seen = false;

    // Installed on the application, so it sees the events of each object in the main thread and
    // has to pick out Quick windows by cast. Returning false lets the event go on to its receiver.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *window = qobject_cast<QQuickWindow *>(watched);
        if (window && event->type() == QEvent::Show && !seen) {
            seen = true;
            geometry = window->geometry();
            states = window->windowStates();
            minimumSize = window->minimumSize();
        }
        return false;
    }
};

} // namespace

// QObject has to be the first base for moc. The fixture is a private base that supplies startApp,
// stopApp and the objects they manage.
class TestWindowPlacement : public QObject, private AppFixture
{
    Q_OBJECT

private slots:
    // The style has to be chosen before the first QML that uses Qt Quick Controls is loaded, hence
    // once for the whole class.
    void initTestCase() { QQuickStyle::setStyle(QStringLiteral("Material")); }

    void placesTheWindow_data()
    {
        QTest::addColumn<QList<QRect>>("screens");
        QTest::addColumn<std::optional<WindowState>>("saved");
        QTest::addColumn<WindowPlacement>("expected");

        const std::optional<WindowState> none;
        // Centred: (1920 - 1100) / 2 = 410 and (1040 - 760) / 2 = 140.
        QTest::newRow("first run, large screen: default size, centred")
            << QList{kFullHd} << none << WindowPlacement{{410, 140, 1100, 760}, false, kMinimum};
        // A margin of 32 on each side leaves 960 - 64 = 896 by 540 - 64 = 476. The minimum height
        // of 480 would not allow that, so it drops to 476, while the width of 420 still fits.
        QTest::newRow("first run, scale factor 2: shrunk to fit with a margin, minimum lowered")
            << QList{kFullHdAt2x} << none << WindowPlacement{{32, 32, 896, 476}, false, {420, 476}};
        // The first rectangle counts as the primary, and its origin is added: 1920 + 90 = 2010 and
        // 40 + 112 = 152.
        QTest::newRow("first run: centred on the primary's available area, wherever it is")
            << QList{QRect(1920, 40, 1280, 984), kFullHd} << none
            << WindowPlacement{{2010, 152, 1100, 760}, false, kMinimum};
        QTest::newRow("saved on the primary")
            << QList{kFullHd} << std::optional(WindowState{{100, 80, 800, 600}, false})
            << WindowPlacement{{100, 80, 800, 600}, false, kMinimum};
        QTest::newRow("saved on the second screen")
            << QList{kFullHd, kRightScreen} << std::optional(WindowState{{2000, 100, 900, 700}, false})
            << WindowPlacement{{2000, 100, 900, 700}, false, kMinimum};
        // With no screen under the saved rectangle its size is dropped as well as its position,
        // and the first-run placement applies.
        QTest::newRow("saved on a screen since unplugged")
            << QList{kFullHd} << std::optional(WindowState{{2000, 100, 900, 700}, false})
            << WindowPlacement{{410, 140, 1100, 760}, false, kMinimum};
        QTest::newRow("saved larger than the screen now")
            << QList{kFullHdAt2x} << std::optional(WindowState{{0, 0, 1100, 760}, false})
            << WindowPlacement{{32, 32, 896, 476}, false, {420, 476}};
        // The size fits, so the window is moved just far enough and gets no margin: x becomes 1920
        // - 800 = 1120 and y becomes 0.
        QTest::newRow("saved hanging over an edge: moved inside")
            << QList{kFullHd} << std::optional(WindowState{{1500, -20, 800, 600}, false})
            << WindowPlacement{{1120, 0, 800, 600}, false, kMinimum};
        // Of the width of 900, 120 lies on the left screen and 780 on the right, so x moves to the
        // right screen's edge at 1920.
        QTest::newRow("saved across two screens: onto the one holding most of it")
            << QList{kFullHd, kRightScreen} << std::optional(WindowState{{1800, 100, 900, 700}, false})
            << WindowPlacement{{1920, 100, 900, 700}, false, kMinimum};
        QTest::newRow("saved maximised")
            << QList{kFullHd} << std::optional(WindowState{{100, 80, 800, 600}, true})
            << WindowPlacement{{100, 80, 800, 600}, true, kMinimum};
        // The maximised flag outlives the lost position: the default rectangle becomes the normal
        // geometry to return to.
        QTest::newRow("saved maximised on a screen since unplugged")
            << QList{kFullHd} << std::optional(WindowState{{-1500, 80, 800, 600}, true})
            << WindowPlacement{{410, 140, 1100, 760}, true, kMinimum};
    }

    void placesTheWindow()
    {
        QFETCH(QList<QRect>, screens);
        QFETCH(std::optional<WindowState>, saved);
        QFETCH(WindowPlacement, expected);
        const WindowPlacement placed = placeWindow(saved, screens, kDefault, kMinimum);
        // Compared field by field, so a failure names the part that is off.
        QCOMPARE(placed.geometry, expected.geometry);
        QCOMPARE(placed.maximized, expected.maximized);
        QCOMPARE(placed.minimumSize, expected.minimumSize);
    }

    void stateIsRememberedInTheSettingsFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("window.ini"));
        QVERIFY(!readWindowState(QSettings(path, QSettings::IniFormat)));

        const WindowState state{{-1500, 40, 800, 600}, true}; // on a screen left of the primary
        {
            // The block ends the life of this QSettings, which writes its changes to the file
            // before the next one reads it.
            QSettings settings(path, QSettings::IniFormat);
            writeWindowState(settings, state);
        }
        QCOMPARE(readWindowState(QSettings(path, QSettings::IniFormat)), std::optional(state));

        // One missing key makes the whole state count as absent, so a half-written entry never
        // yields a rectangle with a made-up side.
        QSettings(path, QSettings::IniFormat).remove(QStringLiteral("window/height"));
        QVERIFY(!readWindowState(QSettings(path, QSettings::IniFormat)));
    }

    // The platform reports a maximise as a geometry change followed by the state, as
    // when the user maximises from the title bar.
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

        const QRect maximised = window.screen()->availableGeometry();
        window.setGeometry(maximised);
        // At this point the tracker cannot tell a maximise from an ordinary resize and takes the
        // full area as normal. It therefore has to keep the geometry before it, which the state
        // change below brings back.
        QTRY_COMPARE(tracker.state().normalGeometry, maximised);
        window.setWindowStates(Qt::WindowMaximized);
        QCOMPARE(tracker.state(), (WindowState{moved, true}));
        // Made after the earlier resizes, so the single count belongs to the change that follows.
        QSignalSpy resized(&window, &QWindow::heightChanged);
        window.setGeometry(maximised.adjusted(0, 0, 0, -10)); // the window manager settles it
        // Without waiting for the report, the next check would pass before the tracker had seen
        // the resize it must ignore.
        QTRY_COMPARE(resized.size(), 1);
        QCOMPARE(tracker.state(), (WindowState{moved, true}));

        // Closing hands out the final state once, with the normal geometry and not the maximised
        // one.
        window.close();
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

        // Centred on this screen: (1280 - 1100) / 2 = 90 and (1000 - 760) / 2 = 120.
        QTest::newRow("first run: the size of Main.qml, centred")
            << QList{QRect(0, 0, 1280, 1000)} << std::optional<WindowState>() << QRect(90, 120, 1100, 760)
            << false << kMinimum;
        QTest::newRow("first run on a small screen: shrunk, minimum lowered")
            << QList{kFullHdAt2x} << std::optional<WindowState>() << QRect(32, 32, 896, 476) << false
            << QSize(420, 476);
        // The window is first shown with its normal geometry and the maximised state together, so
        // restoring it later has a rectangle to return to.
        QTest::newRow("saved maximised")
            << QList{QRect(0, 0, 1280, 1000)} << std::optional(WindowState{{100, 80, 800, 600}, true})
            << QRect(100, 80, 800, 600) << true << kMinimum;
    }

    void mainWindowIsPlacedBeforeItIsShown()
    {
        QFETCH(QList<QRect>, screens);
        QFETCH(std::optional<WindowState>, saved);
        QFETCH(QRect, geometry);
        QFETCH(bool, maximized);
        QFETCH(QSize, minimumSize);

        startApp(0);
        // Replaces the fixture's app with one that has other startup flags, over the settings and
        // store that startApp has just made.
        app.reset(new VelloNotesApp(settings.get(), StartupFlags{false, true}, QString(), t->store.get(), clock));
        FirstShow firstShow;
        // In place before the window is created, since createPlacedWindow may already show it.
        qApp->installEventFilter(&firstShow);
        QQmlEngine engine;
        QQmlComponent component(&engine, QUrl(kMainQml));
        std::unique_ptr<QQuickWindow> window(
            createPlacedWindow(component, {{QStringLiteral("app"), QVariant::fromValue(app.get())}}, saved, screens));
        QVERIFY2(window, qPrintable(component.errorString()));
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        qApp->removeEventFilter(&firstShow);

        QVERIFY(firstShow.seen);
        // Checked against the values caught at the first show, not the window's present ones,
        // which the platform may have changed by the time it is exposed.
        QCOMPARE(firstShow.geometry, geometry);
        QCOMPARE(firstShow.states.testFlag(Qt::WindowMaximized), maximized);
        QCOMPARE(firstShow.minimumSize, minimumSize);
        // The window holds the app as a property, so it goes before stopApp ends the app, and
        // before the engine and component declared above it.
        window.reset();
        stopApp();
    }
};

QTEST_MAIN(TestWindowPlacement)
#include "tst_window_placement.moc"
