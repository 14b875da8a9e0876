import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Nuvra

// Stand-in until the full home screen: the stored notes by title and a way to write one.
Page {
    id: screen
    objectName: "HomeScreen"
    required property VelloNotesApp app
    required property SettingsController settings

    HomeScreenState { id: home; app: screen.app }

    function openEditor(note) {
        const page = StackView.view.push(Qt.resolvedUrl("NoteEditorScreen.qml"), {
            app: screen.app, settings: screen.settings,
            note: note, noteCount: home.notes.count
        })
        page.closed.connect(home.reload)
    }

    Shortcut { sequence: "Ctrl+N"; enabled: screen.StackView.status === StackView.Active; onActivated: screen.openEditor(undefined) }

    header: AppBar {
        title: "Nuvra Notes"
        leading: Image {
            source: "qrc:/assets/images/logo.png"
            Layout.preferredHeight: 30
            Layout.preferredWidth: 30
            fillMode: Image.PreserveAspectFit
        }
    }

    ListView {
        id: list
        objectName: "noteList"
        anchors.fill: parent
        anchors.bottomMargin: 0
        model: home.notes
        clip: true
        footer: Item { width: 1; height: 100 }
        delegate: ItemDelegate {
            required property string title
            required property var note
            required property int colorIndex
            width: ListView.view.width
            text: title
            leftPadding: 24
            onClicked: screen.openEditor(note)
            Rectangle {
                anchors { left: parent.left; top: parent.top; bottom: parent.bottom; margins: 8 }
                width: 4; radius: 2
                color: Theme.palette[((colorIndex % 10) + 10) % 10]
            }
        }
        Label {
            anchors.centerIn: parent
            visible: list.count === 0
            width: parent.width - 48
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: home.loadError !== "" ? home.loadError : "No notes yet. Press New Note to write one."
            opacity: 0.6
        }
    }

    RoundButton {
        objectName: "newNoteButton"
        anchors { right: parent.right; bottom: parent.bottom; margins: 24 }
        text: "New Note"
        icon.source: "qrc:/assets/icons/add.svg"
        highlighted: true
        padding: 18
        onClicked: screen.openEditor(undefined)
    }
}
