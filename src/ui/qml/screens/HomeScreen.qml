import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nuvra

// Stand-in until the home screen is built: the app bar and the screen's name.
Page {
    objectName: "HomeScreen"
    required property SettingsController settings

    header: AppBar {
        title: "Nuvra Notes"
        leading: Image {
            source: "qrc:/assets/images/logo.png"
            Layout.preferredHeight: 30
            Layout.preferredWidth: 30
            fillMode: Image.PreserveAspectFit
        }
    }
    Label {
        anchors.centerIn: parent
        text: "Home screen"
        font.pixelSize: 20
    }
}
