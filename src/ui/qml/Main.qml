import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Window
import Nuvra

ApplicationWindow {
    id: window
    required property VelloNotesApp app
    readonly property SettingsController settings: app.settings
    // The theme in force: system mode follows the operating system.
    readonly property bool isDark: Material.theme === Material.Dark

    title: "Nuvra Notes"
    // Texts are shown as written: no capitals forced on buttons.
    font.capitalization: Font.MixedCase
    width: 1100
    height: 760
    minimumWidth: 420
    minimumHeight: 480
    visible: true
    onVisibilityChanged: (visibility) => { if (visibility === Window.Minimized) app.reportWindowMinimized() }

    Material.theme: settings.themeMode === SettingsController.Dark ? Material.Dark
                  : settings.themeMode === SettingsController.Light ? Material.Light
                  : Material.System
    Material.accent: isDark ? Theme.darkPrimary : Theme.lightPrimary
    Material.primary: Theme.appBar
    Material.background: isDark ? Theme.darkBackground : Theme.lightBackground
    color: isDark ? Theme.darkBackground : Theme.lightBackground
    Behavior on color { ColorAnimation { duration: Theme.themeAnimationMs } }

    // Closing the window with unsaved words in the editor saves them first (or asks,
    // when the note has no title); a failed save keeps the window open once.
    WindowCloseGuard {
        objectName: "closeGuard"
        window: window
        app: window.app
    }

    // The splash and welcome screens replace themselves, fading the next one in.
    property int replaceFadeMs: 0
    function replaceScreen(name, fadeMs) {
        replaceFadeMs = fadeMs
        stack.replace(Qt.resolvedUrl("screens/" + name + ".qml"), { app: window.app, settings: window.settings })
    }

    StackView {
        id: stack
        objectName: "navigationStack"
        anchors.fill: parent
        replaceEnter: Transition {
            NumberAnimation { property: "opacity"; from: 0; to: 1; duration: window.replaceFadeMs; easing.type: Easing.OutCubic }
        }
        replaceExit: Transition {
            PauseAnimation { duration: window.replaceFadeMs }
        }
        Component.onCompleted: {
            // The one tooltip that every ToolTip.text shows, made by the style: its text
            // is shown as written, as every other text of the app.
            ToolTip.toolTip.contentItem.textFormat = Text.PlainText
            const name = window.app.firstScreen
            push(Qt.resolvedUrl("screens/" + name + ".qml"), { app: window.app, settings: window.settings }, StackView.Immediate)
        }
    }

    Dialog {
        id: startupProblemDialog
        objectName: "startupProblemDialog"
        anchors.centerIn: parent
        width: Math.min(window.width - 48, 480)
        modal: true
        title: "Saved data could not be read"
        standardButtons: Dialog.Ok
        Label {
            textFormat: Text.PlainText
            width: parent.width
            wrapMode: Text.Wrap
            text: window.app.startupProblem
        }
        Component.onCompleted: if (window.app.startupProblem !== "") open()
    }

    Dialog {
        objectName: "recoveryNoticeDialog"
        anchors.centerIn: parent
        width: Math.min(window.width - 48, 520)
        modal: true
        title: "Unsaved changes were kept"
        standardButtons: Dialog.Ok
        Label {
            textFormat: Text.PlainText
            width: parent.width
            wrapMode: Text.Wrap
            text: window.app.recoveryNotice
        }
        Component.onCompleted: if (window.app.recoveryNotice !== "") open()
    }

    // A setting changed from a screen that could not be written stays changed in memory.
    Connections {
        target: window.settings
        function onPersistFailed(message) { window.showSnackBar("The setting could not be saved: " + message) }
    }

    // Screens report through ApplicationWindow.window.showSnackBar(text[, actionText, onAction,
    // onDropped]); onDropped runs when the message goes without its action.
    function showSnackBar(text, actionText, onAction, onDropped) { snackBarHost.show(text, actionText, onAction, onDropped) }
    SnackBarHost {
        id: snackBarHost
        objectName: "snackBarHost"
        anchors.fill: parent
        z: 1000
    }
}
