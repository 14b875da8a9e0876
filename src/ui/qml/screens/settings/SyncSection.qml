import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Controls.Material
import QtQuick.Layouts
import Nuvra

// "Backup & Sync": the Google Drive switch and, while it is on, "Sync Now" with the
// state of the last run. SyncSectionState does the work; this shows it.
ColumnLayout {
    id: section
    required property VelloNotesApp app
    required property HomeScreenState home
    readonly property SettingsController settings: app.settings
    readonly property alias state: sync
    readonly property bool dialogOpen: disableDialog.visible
    readonly property bool runUnderway: settings.syncStatus === SettingsController.Syncing || sync.syncing
    // The page is the current one (the settings page sets it).
    property bool pageShown: true
    readonly property var hostWindow: section.Window.window
    readonly property bool onScreen: pageShown && visible && hostWindow !== null
                                     && hostWindow.visibility !== Window.Minimized && hostWindow.visibility !== Window.Hidden
    spacing: 0

    SyncSectionState {
        id: sync
        app: section.app
        home: section.home
        shown: section.onScreen
        onSnackBarRequested: (text) => section.ApplicationWindow.window.showSnackBar(text)
        onDisableDialogRequested: disableDialog.open()
    }

    SwitchTile {
        id: switchRow
        objectName: "syncSwitchTile"
        text: "Google Drive Backup"
        subtitle: section.settings.syncEnabled
                  ? (section.settings.syncEmail !== "" ? section.settings.syncEmail : "Enabled")
                  : "Back up notes to your Google Drive"
        iconName: "cloud-sync"
        leadingItem: sync.toggling ? spinner24 : null
        isOn: section.settings.syncEnabled
        busy: sync.toggling
        onSwitched: (on) => sync.handleToggle(on)
    }
    Component {
        id: spinner24
        BusyIndicator {
            objectName: "toggleSpinner"
            implicitWidth: 24
            implicitHeight: 24
            padding: 0
            running: true
        }
    }

    SettingsTile {
        id: syncNowRow
        objectName: "syncNowTile"
        visible: section.settings.syncEnabled
        text: "Sync Now"
        subtitle: "Last sync: " + sync.lastSyncText
        enabled: !section.runUnderway
        leadingItem: section.runUnderway ? runSpinner
                   : section.settings.syncStatus === SettingsController.Error ? errorIcon
                   : section.settings.syncStatus === SettingsController.Success ? successIcon
                   : null
        iconName: "sync"
        onClicked: sync.triggerSync()
    }
    Component {
        id: runSpinner
        Item {
            objectName: "syncRunningIndicator"
            implicitWidth: 24
            implicitHeight: 24
            BusyIndicator {
                anchors.centerIn: parent
                width: 16
                height: 16
                padding: 0
                running: true
            }
        }
    }
    Component {
        id: errorIcon
        Item {
            objectName: "syncErrorIndicator"
            implicitWidth: 24
            implicitHeight: 24
            readonly property string tip: section.settings.syncError !== "" ? section.settings.syncError : "Sync failed"
            IconImage {
                anchors.centerIn: parent
                source: "qrc:/assets/icons/error-outline.svg"
                sourceSize: Qt.size(16, 16)
                color: "#D32F2F"
            }
            HoverHandler { id: errorHover }
            // From the icon rightwards: the message can be long and the icon is at the left edge.
            ToolTip {
                id: syncErrorTip
                objectName: "syncErrorTip"
                x: 0
                y: parent.height + 4
                visible: errorHover.hovered || syncNowRow.visualFocus
                text: parent.tip
                delay: 300
                // The message can quote a server's answer: shown as written.
                contentItem: Text {
                    textFormat: Text.PlainText
                    text: syncErrorTip.text
                    font: syncErrorTip.font
                    wrapMode: Text.Wrap
                    color: syncErrorTip.Material.foreground
                }
            }
            Accessible.name: tip
        }
    }
    Component {
        id: successIcon
        Item {
            objectName: "syncSuccessIndicator"
            implicitWidth: 24
            implicitHeight: 24
            IconImage {
                anchors.centerIn: parent
                source: "qrc:/assets/icons/check-circle.svg"
                sourceSize: Qt.size(16, 16)
                color: "#2E7D32"
            }
        }
    }

    ConfirmDialog {
        id: disableDialog
        objectName: "disableSyncDialog"
        title: "Disable sync?"
        text: "Your notes stay on this device.\n\nDo you want to delete the backup copy from Google Drive?"
        cancelText: "Keep backup"
        actionText: "Delete backup"
        onConfirmed: sync.answerDisableDialog(SyncSectionState.DeleteBackup)
        onCancelled: sync.answerDisableDialog(SyncSectionState.KeepBackup)
    }
}
