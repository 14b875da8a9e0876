import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
import QtQuick.Dialogs
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import Nuvra

// The settings page: appearance, background picture, PIN, backup, the tour and the
// text size. Every value is the settings controller's and every change goes through
// it, so the screens below follow at once.
Page {
    id: screen
    objectName: "SettingsScreen"
    required property VelloNotesApp app
    required property SettingsController settings
    // Runs "Sync Now" and the tour: the home screen that opened the page.
    required property HomeScreenState home
    signal closed()

    readonly property bool isDark: Material.theme === Material.Dark
    // The current screen; keys pressed while it slides in count.
    readonly property bool isActive: StackView.status === StackView.Active || StackView.status === StackView.Activating
    readonly property bool popupOpen: pins.pinPadOpen || syncSection.dialogOpen || picker.visible
    readonly property color dividerColor: isDark ? Qt.rgba(1, 1, 1, 0.12) : Qt.rgba(0, 0, 0, 0.12)
    property bool closedSent: false

    SettingsScreenState {
        id: page
        app: screen.app
        onWalkthroughReady: {
            if (!screen.isActive)
                return
            screen.close()
            screen.home.maybeShowCoachMarks()
        }
    }
    PinDialogs {
        id: pins
        settings: screen.settings
        onSnackBarRequested: (text) => screen.ApplicationWindow.window.showSnackBar(text)
    }
    PinPad {
        id: pinPad
        dialogs: pins
    }
    readonly property alias pinPad: pinPad

    FileDialog {
        id: picker
        objectName: "backgroundPicker"
        title: "Choose a background image"
        fileMode: FileDialog.OpenFile
        nameFilters: ["Images (*.png *.jpg *.jpeg *.webp *.bmp *.gif)"]
        currentFolder: page.picturesFolder
        onAccepted: screen.settings.backgroundImageUrl = selectedFile
    }
    // Where the system has no file dialog of its own, Qt draws one from the window's
    // palette, whose defaults clash with the app's colours (white names on a pale row,
    // white on white in dark mode). While it is open the palette is the app's own; a
    // chosen row is only tinted, so its text keeps the ordinary colour.
    QtObject {
        id: pickerColors
        readonly property color text: screen.isDark ? "#E2E2E9" : "#1A1C1E"
        readonly property color window: screen.isDark ? Theme.darkBackground : Theme.lightBackground
        readonly property color surface: screen.isDark ? Theme.darkSurface : Theme.lightSurface
        readonly property color bar: screen.isDark ? "#2A2E35" : "#E6ECF5"
        readonly property color pressed: screen.isDark ? "#33373E" : "#DDE3EC"
        readonly property color border: screen.isDark ? "#44474E" : "#C3C7CF"
        readonly property color highlight: screen.isDark ? Theme.darkPrimary : Theme.lightPrimary
        readonly property color hint: screen.isDark ? "#C3C7CF" : "#43474E"
    }
    readonly property var pickerRoles: ({
        window: "window", windowText: "text", base: "surface", alternateBase: "bar", text: "text",
        light: "surface", midlight: "pressed", mid: "border", dark: "border", button: "bar",
        buttonText: "text", highlight: "highlight", highlightedText: "text", placeholderText: "hint"
    })
    property var savedPalette: null
    function applyPickerPalette(on) {
        const win = screen.ApplicationWindow.window
        if (!win)
            return
        const palette = win.palette
        if (on && !savedPalette) {
            const saved = {}
            for (const role in pickerRoles) {
                saved[role] = palette[role]
                palette[role] = pickerColors[pickerRoles[role]]
            }
            savedPalette = saved
        } else if (!on && savedPalette) {
            for (const role in savedPalette)
                palette[role] = savedPalette[role]
            savedPalette = null
        }
    }
    // The fallback's path bar takes its colour from the style, not the palette: white in
    // both themes, under the style's white text in dark mode.
    function findByType(item, typeName) {
        if (!item)
            return null
        if (String(item).startsWith(typeName))
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = findByType(item.children[i], typeName)
            if (found)
                return found
        }
        return null
    }
    function fitPickerPathBar() {
        const win = screen.ApplicationWindow.window
        const bar = win ? findByType(win.Overlay.overlay, "FolderBreadcrumbBar") : null
        if (bar && bar.background)
            bar.background.color = Qt.binding(() => pickerColors.bar)
    }
    Connections {
        target: picker
        function onVisibleChanged() {
            screen.applyPickerPalette(picker.visible)
            if (picker.visible)
                Qt.callLater(screen.fitPickerPathBar)
        }
    }
    Component.onDestruction: applyPickerPalette(false)

    function notifyClosed() {
        if (closedSent)
            return
        closedSent = true
        closed()
    }
    function close() {
        notifyClosed()
        screen.StackView.view.pop()
    }

    StackView.onActivated: firstTile.forceActiveFocus()
    StackView.onRemoved: notifyClosed()

    Shortcut {
        sequences: ["Escape", "Alt+Left"]
        enabled: screen.isActive && !screen.popupOpen
        onActivated: screen.close()
    }

    header: AppBar {
        title: "Settings"
        leading: ToolButton {
            objectName: "backButton"
            Layout.leftMargin: -12
            icon.source: "qrc:/assets/icons/back.svg"
            icon.color: Theme.appBarForeground
            icon.width: 22
            icon.height: 22
            focusPolicy: Qt.NoFocus
            ToolTip.visible: hovered
            ToolTip.text: "Back"
            ToolTip.delay: 600
            Accessible.name: "Back"
            onClicked: screen.close()
        }
    }

    background: Rectangle { color: screen.isDark ? Theme.darkBackground : Theme.lightBackground }

    component Divider: Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: screen.dividerColor
    }

    Flickable {
        id: flick
        objectName: "settingsList"
        anchors.fill: parent
        contentHeight: column.implicitHeight + 24
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}
        // Tab moves through the tiles; the list follows the focused one.
        function reveal(item) {
            if (!item)
                return
            const y = item.mapToItem(column, 0, 0).y
            if (y < contentY)
                contentY = Math.max(0, y - 48) // with the section's header
            else if (y + item.height > contentY + height)
                contentY = Math.min(contentHeight - height, y + item.height - height + 8)
        }
        Connections {
            target: screen.Window.window
            function onActiveFocusItemChanged() {
                const item = screen.Window.window.activeFocusItem
                if (item && column.contains(column.mapFromItem(item, 0, 0)))
                    flick.reveal(item)
            }
        }

        ColumnLayout {
            id: column
            width: Math.min(flick.width, Theme.readingWidth)
            x: (flick.width - width) / 2
            spacing: 0

            SectionHeader { label: "Appearance" }
            SwitchTile {
                id: firstTile
                objectName: "darkModeTile"
                text: "Dark Mode"
                subtitle: "Switch between light and dark theme"
                iconName: "dark-mode"
                // Off for light and for system: the page never sets system.
                isOn: screen.settings.themeMode === SettingsController.Dark
                onSwitched: (on) => screen.settings.themeMode = on ? SettingsController.Dark : SettingsController.Light
            }
            Divider { Layout.leftMargin: 72 }
            SwitchTile {
                objectName: "glassCardsTile"
                text: "Glass Cards"
                subtitle: "Semi-transparent frosted look for notes and folders"
                iconName: "blur"
                isOn: screen.settings.glassCards
                onSwitched: (on) => screen.settings.glassCards = on
            }

            Divider {}
            SectionHeader { label: "Background Image" }
            SettingsTile {
                id: backgroundTile
                objectName: "backgroundTile"
                readonly property bool hasImage: screen.settings.backgroundImagePath !== ""
                text: hasImage ? screen.settings.backgroundImageName : "No background image"
                subtitle: hasImage ? "Tap to change" : "Pick an image from your gallery"
                iconName: "image"
                leadingItem: hasImage ? thumbnail : null
                onClicked: picker.open()
                ToolButton {
                    objectName: "removeBackgroundButton"
                    visible: backgroundTile.hasImage
                    icon.source: "qrc:/assets/icons/close.svg"
                    icon.width: 20
                    icon.height: 20
                    icon.color: backgroundTile.textColor
                    ToolTip.visible: hovered || visualFocus
                    ToolTip.text: "Remove background"
                    ToolTip.delay: 600
                    Accessible.name: "Remove background"
                    onClicked: screen.settings.backgroundImagePath = ""
                }
            }
            Component {
                id: thumbnail
                Item {
                    objectName: "backgroundThumbnail"
                    implicitWidth: 40
                    implicitHeight: 40
                    Image {
                        id: thumbImage
                        anchors.fill: parent
                        source: screen.settings.backgroundImageUrl
                        sourceSize: Qt.size(80, 80)
                        fillMode: Image.PreserveAspectCrop
                        asynchronous: true
                        visible: false
                    }
                    Rectangle {
                        id: thumbShape
                        anchors.fill: parent
                        radius: 6
                        visible: false
                    }
                    // A picture that cannot be read leaves a plain rounded square.
                    Rectangle {
                        anchors.fill: parent
                        radius: 6
                        color: screen.dividerColor
                        visible: thumbImage.status !== Image.Ready
                    }
                    OpacityMask {
                        anchors.fill: parent
                        source: thumbImage
                        maskSource: thumbShape
                        visible: thumbImage.status === Image.Ready
                    }
                }
            }

            Divider {}
            SectionHeader { label: "PIN Lock" }
            SettingsTile {
                objectName: "setPinTile"
                visible: !screen.settings.hasPin
                text: "Set PIN"
                subtitle: "Protect notes and folders with a 4-digit PIN"
                iconName: "lock"
                onClicked: pins.requestSetupNewPin()
            }
            SettingsTile {
                objectName: "changePinTile"
                visible: screen.settings.hasPin
                text: "Change PIN"
                subtitle: "Replace your current PIN"
                iconName: "lock-filled"
                onClicked: pins.requestChangePin()
            }
            SettingsTile {
                objectName: "removePinTile"
                visible: screen.settings.hasPin
                text: "Remove PIN"
                subtitle: "Disables PIN protection — locked notes stay marked locked"
                iconName: "lock-open"
                onClicked: pins.requestRemovePin()
            }

            Divider {}
            SectionHeader { label: "Backup & Sync" }
            SyncSection {
                id: syncSection
                Layout.fillWidth: true
                app: screen.app
                home: screen.home
                pageShown: screen.isActive
            }

            Divider {}
            SectionHeader { label: "Help & Onboarding" }
            SettingsTile {
                objectName: "replayWalkthroughTile"
                text: "Replay Walkthrough"
                subtitle: "Replay the interactive in-app tour"
                iconName: "help"
                onClicked: page.replayWalkthrough()
            }

            Divider {}
            SectionHeader { label: "Text Size" }
            ButtonGroup { id: sizeGroup }
            Repeater {
                model: [
                    { value: SettingsController.Small, title: "Small", subtitle: "Compact — more content on screen", size: 13 },
                    { value: SettingsController.Medium, title: "Medium (Default)", subtitle: "Balanced readability", size: 16 },
                    { value: SettingsController.Large, title: "Large", subtitle: "Easier to read at a glance", size: 20 }
                ]
                delegate: RadioDelegate {
                    id: option
                    required property var modelData
                    objectName: "fontSize" + modelData.title.split(" ")[0]
                    Layout.fillWidth: true
                    ButtonGroup.group: sizeGroup
                    checked: screen.settings.fontSizeOption === modelData.value
                    text: modelData.title
                    focusPolicy: Qt.StrongFocus
                    leftPadding: 72
                    rightPadding: 16
                    topPadding: 10
                    bottomPadding: 10
                    Accessible.description: modelData.subtitle
                    onToggled: screen.settings.fontSizeOption = modelData.value
                    FocusRing { target: option }
                    indicator: RadioIndicator {
                        x: 16 + (40 - width) / 2
                        y: (option.height - height) / 2
                        control: option
                    }
                    contentItem: RowLayout {
                        spacing: 16
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Label {
                                textFormat: Text.PlainText
                                Layout.fillWidth: true
                                text: option.text
                                color: screen.isDark ? "#E2E2E6" : "#1A1C1E"
                                font.pixelSize: 16
                            }
                            Label {
                                textFormat: Text.PlainText
                                Layout.fillWidth: true
                                text: option.modelData.subtitle
                                color: screen.isDark ? "#E2E2E6" : "#1A1C1E"
                                opacity: 0.65
                                font.pixelSize: 13
                                wrapMode: Text.Wrap
                            }
                        }
                        // The "Aa" preview at the size the option gives.
                        Label {
                            objectName: "fontSizePreview"
                            textFormat: Text.PlainText
                            Layout.preferredWidth: 32
                            horizontalAlignment: Text.AlignHCenter
                            text: "Aa"
                            color: screen.isDark ? Theme.darkPrimary : Theme.lightPrimary
                            font.bold: true
                            font.pointSize: option.modelData.size
                        }
                    }
                }
            }
        }
    }
}
