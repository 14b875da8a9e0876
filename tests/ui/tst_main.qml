import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtTest
import Nuvra

TestCase {
    id: testCase
    name: "Main"
    when: windowShown

    function createWindow(prefs, raw) {
        const app = fixture.createApp(prefs, raw || "")
        const component = Qt.createComponent("qrc:/qt-project.org/imports/Nuvra/qml/Main.qml")
        compare(component.status, Component.Ready, component.errorString())
        const window = createTemporaryObject(component, testCase, { app: app })
        verify(window)
        return window
    }

    function currentScreen(window) {
        return findChild(window.contentItem, "navigationStack").currentItem
    }

    function test_firstScreen_data() {
        return [
            { tag: "nothing stored", prefs: {}, screen: "SplashScreen" },
            { tag: "splash seen, welcome flag missing", prefs: { has_seen_splash: true }, screen: "HomeScreen" },
            { tag: "splash seen, welcome not done", prefs: { has_seen_splash: true, onboarding_complete: false }, screen: "OnboardingScreen" },
            { tag: "splash not seen", prefs: { has_seen_splash: false, onboarding_complete: true }, screen: "SplashScreen" },
        ]
    }

    function test_firstScreen(data) {
        const window = createWindow(data.prefs)
        compare(window.title, "Nuvra Notes")
        tryVerify(() => currentScreen(window) !== null)
        compare(currentScreen(window).objectName, data.screen)
    }

    function test_themeModeChangeRethemesTheShownWindow() {
        const window = createWindow({ has_seen_splash: true, theme_mode: 1 })
        const screen = currentScreen(window)
        waitForRendering(window.contentItem)
        compare(window.Material.theme, Material.Light)
        compare(screen.Material.theme, Material.Light)
        const lightPixel = grabImage(window.contentItem).pixel(10, window.height - 10)

        window.settings.themeMode = SettingsController.Dark
        // At once for the controls, the background after its 200 ms fade.
        compare(window.Material.theme, Material.Dark)
        compare(screen.Material.theme, Material.Dark)
        tryVerify(() => Qt.colorEqual(window.color, Theme.darkBackground), 2000)
        waitForRendering(window.contentItem)
        const darkPixel = grabImage(window.contentItem).pixel(10, window.height - 10)
        verify(!Qt.colorEqual(lightPixel, darkPixel))
        verify(darkPixel.hslLightness < 0.2, "background is dark: " + darkPixel)
        compare(fixture.storedInt("theme_mode"), 2)

        window.settings.themeMode = SettingsController.Light
        tryVerify(() => Qt.colorEqual(window.color, Theme.lightBackground), 2000)
    }

    function test_appBarIsTheSameDarkBarInBothThemes_data() {
        return [ { tag: "light", mode: 1 }, { tag: "dark", mode: 2 } ]
    }

    function test_appBarIsTheSameDarkBarInBothThemes(data) {
        const window = createWindow({ has_seen_splash: true, theme_mode: data.mode })
        const screen = currentScreen(window)
        waitForRendering(window.contentItem)
        const bar = screen.header
        const pixel = grabImage(bar).pixel(bar.width - 4, bar.height / 2)
        verify(Qt.colorEqual(pixel, Theme.appBar), "app bar colour " + pixel)
        const title = findChild(bar, "appBarTitle")
        compare(title.text, "Nuvra Notes")
        compare(title.font.weight, Font.Black)
        compare(title.font.pixelSize, 22)
        verify(Qt.colorEqual(title.color, "white"))
    }

    function test_unreadableDataIsReportedAtStartup() {
        const window = createWindow({}, "{ this is not json")
        const dialog = findChild(window.contentItem, "startupProblemDialog") || findChild(window, "startupProblemDialog")
        verify(dialog)
        tryVerify(() => dialog.opened)
        verify(window.app.startupProblem.indexOf("unreadable") >= 0)
    }
}
