import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Nuvra

// The open note's earlier versions, newest first, with the selected one's text and a
// way to bring it back. Arrow keys move through the list, Enter restores, Escape closes.
Dialog {
    id: dialog
    required property NoteHistoryModel history
    property string noteTitle: ""
    // The restore is refused while the note is still opening or shown read-only.
    property bool canRestore: true
    signal restoreRequested(int row)

    function restore() {
        if (!dialog.canRestore || dialog.history.currentIndex < 0)
            return
        dialog.restoreRequested(dialog.history.currentIndex)
        dialog.close()
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 48 : 720, 760)
    height: Math.min(parent ? parent.height - 48 : 560, 600)
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    title: "Version history"
    readonly property bool isDark: Material.theme === Material.Dark
    readonly property color primary: isDark ? Theme.darkPrimary : Theme.lightPrimary
    Material.background: isDark ? Theme.darkSurface : Theme.lightSurface
    Overlay.modal: Scrim {}
    background: Rectangle {
        radius: 24
        color: dialog.Material.background
    }
    header: Label {
        textFormat: Text.PlainText
        text: dialog.title
        padding: 24
        bottomPadding: 8
        elide: Label.ElideRight
        font.pixelSize: 20
        font.weight: Font.Bold
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    onOpened: list.forceActiveFocus()

    contentItem: ColumnLayout {
        spacing: 12
        Label {
            objectName: "historyProblem"
            Layout.fillWidth: true
            visible: text !== ""
            textFormat: Text.PlainText
            text: dialog.history.problem
            wrapMode: Text.Wrap
            font.pixelSize: 13
            color: dialog.isDark ? "#FFB4AB" : "#BA1A1A"
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }
        BusyIndicator {
            Layout.alignment: Qt.AlignHCenter
            visible: dialog.history.loading
            running: visible
            Accessible.role: Accessible.ProgressBar
            Accessible.name: "Reading the version history"
        }
        Label {
            objectName: "historyEmpty"
            Layout.fillWidth: true
            visible: !dialog.history.loading && dialog.history.count === 0
            textFormat: Text.PlainText
            text: "No earlier versions of this note yet. A version is kept as you edit (at most one every 10 minutes), before a sync changes the note and before it is deleted."
            wrapMode: Text.Wrap
            font.pixelSize: 15
            opacity: 0.8
        }
        GridLayout {
            id: grid
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: dialog.history.count > 0
            columns: dialog.width > 600 ? 2 : 1
            columnSpacing: 16
            rowSpacing: 12

            ListView {
                id: list
                objectName: "historyList"
                Layout.preferredWidth: parent.columns === 2 ? 260 : -1
                Layout.fillWidth: parent.columns === 1
                Layout.fillHeight: true
                Layout.minimumHeight: 120
                Layout.preferredHeight: parent.columns === 2 ? -1 : 180
                clip: true
                model: dialog.history
                currentIndex: dialog.history.currentIndex
                onCurrentIndexChanged: dialog.history.currentIndex = currentIndex
                keyNavigationEnabled: true
                activeFocusOnTab: true
                boundsBehavior: Flickable.StopAtBounds
                highlightMoveDuration: 0
                Keys.onReturnPressed: dialog.restore()
                Keys.onEnterPressed: dialog.restore()
                Accessible.role: Accessible.List
                Accessible.name: "Versions of " + dialog.noteTitle
                ScrollBar.vertical: ScrollBar { Accessible.role: Accessible.ScrollBar; Accessible.name: "Scroll the versions" }
                Rectangle {
                    anchors.fill: parent
                    color: "transparent"
                    radius: 12
                    border.width: list.activeFocus ? 2 : 1
                    border.color: list.activeFocus ? dialog.primary : Qt.alpha(dialog.Material.foreground, 0.12)
                    z: 2
                }
                delegate: ItemDelegate {
                    id: row
                    required property int index
                    required property string dateText
                    required property string reasonText
                    required property string accessibleName
                    objectName: "historyRow_" + index
                    width: ListView.view.width
                    focusPolicy: Qt.NoFocus // the list is the one Tab stop
                    highlighted: ListView.isCurrentItem
                    onClicked: list.currentIndex = index
                    onDoubleClicked: { list.currentIndex = index; dialog.restore() }
                    background: Rectangle {
                        color: row.highlighted ? Qt.alpha(dialog.primary, dialog.isDark ? 0.24 : 0.14)
                             : row.hovered ? Qt.alpha(dialog.Material.foreground, 0.06) : "transparent"
                        radius: 10
                        anchors.margins: 4
                        anchors.fill: parent
                    }
                    contentItem: Column {
                        spacing: 2
                        Label {
                            textFormat: Text.PlainText
                            text: row.dateText
                            width: parent.width
                            elide: Label.ElideRight
                            font.pixelSize: 15
                            font.weight: Font.DemiBold
                        }
                        Label {
                            textFormat: Text.PlainText
                            text: row.reasonText
                            width: parent.width
                            elide: Label.ElideRight
                            font.pixelSize: 13
                            opacity: 0.75
                        }
                    }
                    Accessible.role: Accessible.ListItem
                    Accessible.name: accessibleName
                    Accessible.selected: highlighted
                    Accessible.onPressAction: list.currentIndex = index
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                spacing: 6
                Label {
                    objectName: "historyPreviewTitle"
                    Layout.fillWidth: true
                    textFormat: Text.PlainText
                    text: dialog.history.currentTitle
                    elide: Label.ElideRight
                    font.pixelSize: 18
                    font.weight: Font.Bold
                }
                ScrollView {
                    id: previewScroll
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.minimumHeight: 80
                    TextArea {
                        id: preview
                        objectName: "historyPreview"
                        readOnly: true
                        selectByMouse: true
                        textFormat: TextEdit.PlainText
                        wrapMode: TextEdit.Wrap
                        text: dialog.history.currentPreview
                        font.pixelSize: 15
                        activeFocusOnTab: true
                        Accessible.role: Accessible.EditableText
                        Accessible.readOnly: true
                        Accessible.name: "Text of the version of " + dialog.history.currentDate
                        background: Rectangle {
                            radius: 12
                            color: Qt.alpha(dialog.Material.foreground, dialog.isDark ? 0.06 : 0.04)
                            border.width: preview.activeFocus ? 2 : 0
                            border.color: dialog.primary
                        }
                        padding: 12
                    }
                }
            }
        }
        // Without versions the messages sit at the top.
        Item { Layout.fillHeight: true; visible: !grid.visible }
    }

    footer: Item {
        implicitHeight: buttons.implicitHeight + 24
        RowLayout {
            id: buttons
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.top: parent.top
            spacing: 8
            Button {
                id: closeButton
                objectName: "historyClose"
                text: "Close"
                flat: true
                font.capitalization: Font.MixedCase
                Accessible.name: "Close version history"
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                onClicked: dialog.close()
                FocusRing { target: closeButton }
            }
            Button {
                id: restoreButton
                objectName: "historyRestore"
                text: "Restore this version"
                enabled: dialog.canRestore && dialog.history.currentIndex >= 0
                font.capitalization: Font.MixedCase
                Material.foreground: dialog.isDark ? "#003258" : "white"
                leftPadding: 24
                rightPadding: 24
                Accessible.name: dialog.history.currentIndex >= 0
                                 ? "Restore the version of " + dialog.history.currentDate : "Restore this version"
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                background: Rectangle {
                    implicitWidth: 64
                    implicitHeight: 40
                    y: (restoreButton.height - height) / 2
                    height: 40
                    radius: 20
                    opacity: restoreButton.enabled ? 1 : 0.4
                    color: restoreButton.down ? Qt.darker(dialog.primary, 1.2)
                         : restoreButton.hovered ? Qt.darker(dialog.primary, 1.08) : dialog.primary
                    border.width: restoreButton.visualFocus ? 2 : 0
                    border.color: dialog.isDark ? "white" : "#001D36"
                }
                onClicked: dialog.restore()
            }
        }
    }
}
