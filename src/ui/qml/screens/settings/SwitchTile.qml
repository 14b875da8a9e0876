import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// A settings row with a switch: the row and the switch toggle alike (click, Space,
// Enter). The switch always shows `isOn`, also when a change was refused.
SettingsTile {
    id: row
    property bool isOn
    // While set, the switch does not react.
    property bool busy: false
    signal switched(bool on)

    Accessible.role: Accessible.CheckBox
    Accessible.checkable: true
    Accessible.checked: isOn

    function flip() {
        if (busy)
            return
        row.switched(!row.isOn)
        toggle.checked = Qt.binding(() => row.isOn)
    }
    onClicked: flip()

    Switch {
        id: toggle
        objectName: "switch"
        checked: row.isOn
        enabled: !row.busy
        focusPolicy: Qt.NoFocus
        onToggled: {
            const on = checked
            checked = Qt.binding(() => row.isOn)
            row.switched(on)
        }
    }
}
