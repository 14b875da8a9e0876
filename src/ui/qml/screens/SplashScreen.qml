import QtQuick
import QtQuick.Controls
import QtMultimedia
import Nuvra

// The first launch's logo video, letter-boxed on black. It leaves when the video ends,
// after the time limit, or at once when the video cannot be played, exactly once.
Page {
    id: screen
    objectName: "SplashScreen"
    required property VelloNotesApp app
    required property SettingsController settings
    property url source: app.splashVideo
    property int timeLimit: 6000
    readonly property alias state: splash

    background: Rectangle { color: "white" }

    SplashScreenState {
        id: splash
        app: screen.app
        onReplaceRequested: (name, fadeMs) => screen.ApplicationWindow.window.replaceScreen(name, fadeMs)
    }

    Rectangle {
        anchors.fill: parent
        color: "black"
        VideoOutput {
            id: video
            objectName: "splashVideo"
            anchors.fill: parent
            fillMode: VideoOutput.PreserveAspectFit
        }
    }

    // No audio output: the splash must play on a machine without a sound device.
    MediaPlayer {
        id: player
        objectName: "splashPlayer"
        videoOutput: video
        onMediaStatusChanged: {
            if (mediaStatus === MediaPlayer.EndOfMedia)
                splash.navigateHome()
            else if (mediaStatus === MediaPlayer.InvalidMedia) // after errorOccurred, whose text says more
                Qt.callLater(() => splash.failed(errorString !== "" ? errorString : "the video cannot be played"))
        }
        onErrorOccurred: (error, errorString) => splash.failed(errorString)
    }

    Timer {
        interval: screen.timeLimit
        running: true
        onTriggered: splash.navigateHome()
    }

    Component.onCompleted: {
        player.source = screen.source
        player.play()
    }
}
