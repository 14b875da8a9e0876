import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Controls.Material
import QtQuick.Layouts
import Nuvra

// The folders view of the home screen: a two-column grid of folders with their counts
// of active notes, or the empty state. Arrow keys move, Enter opens, Menu opens the menu.
Item {
    id: view
    required property HomeScreenState home
    required property SettingsController settings
    property Item blurSource: null
    readonly property alias grid: grid

    readonly property bool isDark: Material.theme === Material.Dark
    readonly property color textColor: isDark ? "#E2E2E6" : "#1A1C1E"
    property bool keyboardNav: false
    property bool shownOnce: visible
    onVisibleChanged: if (visible) shownOnce = true
    readonly property point gridOrigin: {
        void (view.width + view.height + view.y)
        return blurSource ? grid.mapToItem(blurSource, 0, 0) : Qt.point(0, 0)
    }

    signal editRequested(string folderId)

    GridView {
        id: grid
        objectName: "folderGrid"
        // Two columns of a comfortable size, centred in a wide window.
        readonly property real lane: Math.min(parent.width, 600)
        readonly property int gap: 12
        width: lane
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        leftMargin: 16
        rightMargin: 16 - gap
        topMargin: 12
        bottomMargin: 100
        cellWidth: Math.floor((width - 32 + gap) / 2)
        cellHeight: Math.round((cellWidth - gap) / 1.4) + gap
        // No cards are made before the folders are first shown: the home screen opens on
        // the notes, and its first frame should not wait for cards it does not show.
        model: view.shownOnce ? view.home.folders : null
        clip: true
        focus: true
        activeFocusOnTab: true
        keyNavigationEnabled: true
        visible: count > 0
        Accessible.role: Accessible.List
        Accessible.name: "Folders"
        ScrollBar.vertical: ScrollBar {}
        // A reload resets the model: keep a current folder for the keys to start from.
        onCountChanged: if (currentIndex < 0 && count > 0) currentIndex = 0
        delegate: Item {
            id: cell
            required property int index
            required property string folderId
            required property string name
            required property color color
            required property bool isLocked
            required property string countLabel
            width: GridView.view.cellWidth
            height: GridView.view.cellHeight
            function showMenu() { card.openMenu(card.width / 2, card.height / 2) }
            // The cell speaks for the folder: a button's role would not say it is one of a list.
            Accessible.role: Accessible.ListItem
            Accessible.name: name
            Accessible.description: [countLabel, isLocked ? "locked" : ""].filter(part => part !== "").join(", ")
            Accessible.focusable: true
            Accessible.selectable: true
            Accessible.selected: GridView.isCurrentItem
            Accessible.onPressAction: view.home.openFolder(cell.folderId)
            FolderCard {
                id: card
                objectName: "folderCard_" + cell.folderId
                width: parent.width - grid.gap
                height: parent.height - grid.gap
                name: cell.name
                color: cell.color
                isLocked: cell.isLocked
                countLabel: cell.countLabel
                useGlass: view.settings.glassCards
                blurSource: view.blurSource
                backdropPosition: Qt.point(view.gridOrigin.x + cell.x - grid.contentX,
                                           view.gridOrigin.y + cell.y - grid.contentY)
                showFocusRing: cell.GridView.isCurrentItem && grid.activeFocus && view.keyboardNav
                Accessible.ignored: true
                onClicked: view.home.openFolder(cell.folderId)
                onEditRequested: view.editRequested(cell.folderId)
                onLockToggleRequested: view.home.toggleFolderLock(cell.folderId)
                onDeleteRequested: view.home.requestDeleteFolder(cell.folderId)
            }
        }
        Keys.onPressed: (event) => {
            if ([Qt.Key_Up, Qt.Key_Down, Qt.Key_Left, Qt.Key_Right].includes(event.key)) {
                view.keyboardNav = true
            } else if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter) && currentItem) {
                view.home.openFolder(currentItem.folderId)
                event.accepted = true
            } else if (event.key === Qt.Key_Menu && currentItem) {
                currentItem.showMenu()
                event.accepted = true
            }
        }
    }

    ColumnLayout {
        objectName: "foldersEmptyState"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        visible: grid.count === 0
        spacing: 8
        IconImage {
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: 8
            source: "qrc:/assets/icons/folder-open.svg"
            sourceSize: Qt.size(80, 80)
            color: Qt.alpha(view.textColor, 0.3)
        }
        Label {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: "No folders yet"
            color: Qt.alpha(view.textColor, 0.75)
            font.pixelSize: 20
            font.weight: Font.Bold
        }
        Label {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: "Tap + New Folder to get started"
            color: Qt.alpha(view.textColor, 0.5)
            font.pixelSize: 14
        }
    }
}
