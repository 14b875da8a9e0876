import QtQuick
import QtQuick.Controls
import Nuvra

// Stand-in until the welcome screen is built.
Page {
    required property VelloNotesApp app
    required property SettingsController settings
    objectName: "OnboardingScreen"
    Label {
        anchors.centerIn: parent
        text: "Welcome screen"
        font.pixelSize: 20
    }
}
