import QtQuick
import QtQuick.Controls
import Nuvra

// Stand-in until the splash video is built: shows that the splash comes first.
Page {
    required property VelloNotesApp app
    required property SettingsController settings
    objectName: "SplashScreen"
    Column {
        anchors.centerIn: parent
        spacing: 16
        Image {
            anchors.horizontalCenter: parent.horizontalCenter
            source: "qrc:/assets/images/icon.png"
            width: 96; height: 96
            fillMode: Image.PreserveAspectFit
        }
        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Splash screen"
            font.pixelSize: 20
        }
    }
}
