import QtQuick
import QtQuick.Controls
import QtTest
import Nuvra

TestCase {
    id: testCase
    name: "FirstRun"
    when: windowShown

    function createWindow(app) {
        const component = Qt.createComponent("qrc:/qt-project.org/imports/Nuvra/qml/Main.qml")
        compare(component.status, Component.Ready, component.errorString())
        const window = createTemporaryObject(component, testCase, { app: app })
        window.requestActivate()
        tryCompare(window, "active", true)
        return window
    }

    function screenOf(window) { return findChild(window.contentItem, "navigationStack").currentItem }
    function waitForScreen(window, name, timeout) {
        tryVerify(() => screenOf(window).objectName === name, timeout || 5000, "waiting for " + name)
        tryCompare(findChild(window.contentItem, "navigationStack"), "busy", false)
        return screenOf(window)
    }

    function test_firstLaunchRunsSplashWelcomeThenHome() {
        const window = createWindow(fixture.createApp({}))
        compare(screenOf(window).objectName, "SplashScreen")
        tryCompare(findChild(screenOf(window), "splashPlayer"), "playbackState", 1) // the video plays
        // The video (2.5 s) ends well before the 6 s limit.
        const welcome = waitForScreen(window, "OnboardingScreen", 5500)
        compare(findChild(window.contentItem, "navigationStack").depth, 1)
        compare(fixture.storedFlag("has_seen_splash"), true)
        compare(fixture.storedFlag("onboarding_complete"), undefined)
        keyClick(Qt.Key_Return) // presses "Get Started"
        waitForScreen(window, "HomeScreen")
        compare(fixture.storedFlag("onboarding_complete"), true)

        const next = createWindow(fixture.restartApp())
        compare(screenOf(next).objectName, "HomeScreen")
    }

    function test_quittingOnTheWelcomeScreenGoesHomeNextTime() {
        const app = fixture.createApp({})
        app.splashVideo = "qrc:/no/such/video.mp4" // fast way past the splash
        const window = createWindow(app)
        waitForScreen(window, "OnboardingScreen")
        window.destroy()
        const next = createWindow(fixture.restartApp())
        compare(screenOf(next).objectName, "HomeScreen")
        compare(fixture.storedFlag("onboarding_complete"), undefined)
    }

    function test_badVideoIsLoggedAndSkipped_data() {
        return [
            { tag: "missing", video: "qrc:/no/such/video.mp4" },
            { tag: "not a video", video: Qt.resolvedUrl("../data/not-a-video.mp4") },
        ]
    }

    function test_badVideoIsLoggedAndSkipped(data) {
        fixture.takeDebugLog()
        const app = fixture.createApp({ onboarding_complete: true })
        app.splashVideo = data.video
        const window = createWindow(app)
        const started = Date.now()
        waitForScreen(window, "HomeScreen", 5000)
        verify(Date.now() - started < 5000, "left before the time limit")
        const errors = fixture.takeDebugLog().filter(line => line.startsWith("Splash error: "))
        compare(errors.length, 1, JSON.stringify(errors))
        compare(fixture.storedFlag("has_seen_splash"), true)
    }

    function test_welcomeScreen() {
        const window = createWindow(fixture.createApp({ has_seen_splash: true, onboarding_complete: false }))
        const welcome = waitForScreen(window, "OnboardingScreen")
        const button = findChild(welcome, "getStartedButton")
        compare(button.text, "Get Started")
        mouseClick(button)
        waitForScreen(window, "HomeScreen")
        compare(fixture.storedFlag("onboarding_complete"), true)
    }
}
