import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Nuvra

// The home screen's app bar: the main bar with the view switches, sort and menu, or
// the search bar while searching. The screen does what the controls ask.
Item {
    id: bar
    required property HomeScreenState home
    required property SettingsController settings
    // The controls the guided tour points at.
    readonly property alias foldersButton: foldersButton
    readonly property alias layoutButton: viewModeButton
    readonly property alias menuButton: moreButton
    readonly property alias menuOpen: moreMenu.visible
    readonly property alias searchField: searchField
    readonly property bool cardView: settings.viewMode === SettingsController.Cards

    signal searchRequested()
    signal searchClosed()
    signal sortRequested()
    signal settingsRequested()
    signal archiveRequested()
    signal recentlyDeletedRequested()
    signal aboutRequested()
    // Down or Enter in the search field: the list takes the keyboard.
    signal listFocusRequested()

    implicitHeight: 56

    component BarButton: ToolButton {
        property string iconName
        property string tip
        icon.source: "qrc:/assets/icons/" + iconName + ".svg"
        icon.color: Theme.appBarForeground
        icon.width: 22
        icon.height: 22
        ToolTip.visible: hovered && tip !== ""
        ToolTip.text: tip
        ToolTip.delay: 600
        Accessible.name: tip
    }

    AppBar {
        anchors.fill: parent
        visible: !bar.home.isSearching
        title: "Nuvra Notes"
        leading: Image {
            source: "qrc:/assets/images/logo.png"
            Layout.preferredHeight: 30
            Layout.preferredWidth: 30
            sourceSize: Qt.size(60, 60)
            fillMode: Image.PreserveAspectFit
        }
        // A backup run under way, also after the settings page has closed.
        BusyIndicator {
            objectName: "syncIndicator"
            visible: bar.settings.syncStatus === SettingsController.Syncing
            running: visible
            implicitWidth: 22
            implicitHeight: 22
            padding: 0
            Material.accent: Theme.appBarForeground
            HoverHandler { id: syncHover }
            ToolTip.visible: syncHover.hovered
            ToolTip.text: "Syncing…"
            ToolTip.delay: 300
            Accessible.name: "Syncing"
        }
        BarButton {
            id: foldersButton
            objectName: "foldersButton"
            iconName: bar.home.showFolders ? "notes" : "folder-outline"
            tip: bar.home.showFolders ? "Show notes" : "Show folders"
            onClicked: {
                bar.home.showFolders = !bar.home.showFolders
                bar.home.coachMarks.advanceFromAction()
            }
        }
        BarButton {
            id: viewModeButton
            objectName: "viewModeButton"
            visible: !bar.home.showFolders
            iconName: bar.cardView ? "view-list" : "view-cards"
            tip: bar.cardView ? "Switch to list view" : "Switch to card view"
            onClicked: {
                bar.settings.viewMode = bar.cardView ? SettingsController.List : SettingsController.Cards
                bar.home.coachMarks.advanceFromAction()
            }
        }
        BarButton {
            objectName: "sortButton"
            visible: !bar.home.showFolders
            iconName: "sort"
            tip: "Sort"
            onClicked: bar.sortRequested()
        }
        BarButton {
            id: moreButton
            objectName: "moreButton"
            iconName: "more"
            tip: "More"
            ToolTip.visible: hovered && !moreMenu.visible
            onClicked: moreMenu.open()
            Menu {
                id: moreMenu
                objectName: "moreMenu"
                y: moreButton.height
                width: 240 // "Recently Deleted" in full
                onAboutToShow: bar.home.coachMarks.advanceFromAction()
                MenuItem {
                    objectName: "searchMenuItem"
                    // Notes view only.
                    visible: !bar.home.showFolders
                    height: visible ? implicitHeight : 0
                    text: "Search"
                    icon.source: "qrc:/assets/icons/search.svg"
                    spacing: 12
                    onTriggered: bar.searchRequested()
                }
                MenuItem {
                    objectName: "settingsMenuItem"
                    text: "Settings"
                    icon.source: "qrc:/assets/icons/settings.svg"
                    spacing: 12
                    onTriggered: bar.settingsRequested()
                }
                MenuItem {
                    objectName: "archiveMenuItem"
                    text: "Archive"
                    icon.source: "qrc:/assets/icons/archive.svg"
                    spacing: 12
                    onTriggered: bar.archiveRequested()
                }
                MenuItem {
                    objectName: "recentlyDeletedMenuItem"
                    text: "Recently Deleted"
                    icon.source: "qrc:/assets/icons/restore-from-bin.svg"
                    spacing: 12
                    onTriggered: bar.recentlyDeletedRequested()
                }
                MenuItem {
                    objectName: "aboutMenuItem"
                    text: "About Nuvra Notes"
                    icon.source: "qrc:/assets/icons/info.svg"
                    spacing: 12
                    onTriggered: bar.aboutRequested()
                }
            }
        }
    }

    ToolBar {
        id: searchBar
        objectName: "searchBar"
        anchors.fill: parent
        visible: bar.home.isSearching
        Material.background: Theme.appBar
        Material.foreground: Theme.appBarForeground
        Material.elevation: 0
        onVisibleChanged: if (visible) searchField.forceActiveFocus()

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 4
            anchors.rightMargin: 8
            spacing: 4
            BarButton {
                objectName: "closeSearchButton"
                iconName: "back"
                tip: "Close search"
                onClicked: bar.searchClosed()
            }
            TextField {
                id: searchField
                objectName: "searchField"
                Layout.fillWidth: true
                text: bar.home.searchText
                onTextEdited: bar.home.searchText = text
                placeholderText: "Search notes…"
                placeholderTextColor: Qt.alpha("white", 0.6)
                color: "white"
                selectionColor: Qt.alpha("white", 0.3)
                selectedTextColor: "white"
                Material.accent: "white"
                font.pixelSize: 18
                background: null
                topPadding: 8
                bottomPadding: 8
                verticalAlignment: TextInput.AlignVCenter
                selectByMouse: true
                Keys.onDownPressed: bar.listFocusRequested()
                onAccepted: bar.listFocusRequested()
            }
            BarButton {
                objectName: "clearSearchButton"
                visible: searchField.text !== ""
                iconName: "close"
                tip: "Clear"
                onClicked: {
                    bar.home.searchText = ""
                    searchField.forceActiveFocus()
                }
            }
        }
    }
}
