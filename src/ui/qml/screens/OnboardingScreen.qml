import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import Nuvra

// The one-page welcome after the splash: the icon, the name, one line, "Get Started".
Page {
    id: screen
    objectName: "OnboardingScreen"
    required property VelloNotesApp app
    required property SettingsController settings
    readonly property alias state: onboarding

    background: Rectangle { color: Theme.seed }

    OnboardingScreenState {
        id: onboarding
        app: screen.app
        onReplaceRequested: (name, fadeMs) => screen.ApplicationWindow.window.replaceScreen(name, fadeMs)
    }

    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: screen.StackView.status === StackView.Active
        onActivated: startButton.clicked()
    }

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 64, 400)
        spacing: 0

        // A soft halo, so the round icon reads on a background of its own colour.
        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 136
            Layout.preferredHeight: 136
            radius: width / 2
            color: Qt.alpha("white", 0.22)
            Image {
                id: icon
                anchors.centerIn: parent
                width: 120
                height: 120
                source: "qrc:/assets/images/icon.png"
                sourceSize: Qt.size(240, 240)
                fillMode: Image.PreserveAspectCrop
                smooth: true
                layer.enabled: true
                layer.effect: OpacityMask {
                    maskSource: Rectangle { width: icon.width; height: icon.height; radius: width / 2 }
                }
            }
        }
        Label {
            textFormat: Text.PlainText
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 24
            text: "Nuvra Notes"
            color: "white"
            font.pixelSize: 34
            font.weight: Font.Black
        }
        Label {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            Layout.topMargin: 12
            text: "Beautiful, fast, and private note-taking."
            color: "white"
            font.pixelSize: 16
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        Button {
            id: startButton
            objectName: "getStartedButton"
            Layout.fillWidth: true
            Layout.topMargin: 48
            text: "Get Started"
            font.pixelSize: 16
            font.weight: Font.Bold
            font.capitalization: Font.MixedCase
            implicitHeight: 52
            topInset: 0
            bottomInset: 0
            contentItem: Label {
                textFormat: Text.PlainText
                text: startButton.text
                font: startButton.font
                color: Theme.seed
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            background: Rectangle {
                radius: height / 2
                color: startButton.down ? Qt.darker("white", 1.08) : startButton.hovered ? Qt.darker("white", 1.03) : "white"
                border.width: startButton.visualFocus ? 2 : 0
                border.color: Qt.darker(Theme.seed, 1.3)
            }
            onClicked: onboarding.start()
        }
    }
}
