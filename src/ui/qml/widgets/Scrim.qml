import QtQuick

// What every modal sheet and dialog dims the page with: the same dark veil in both
// themes (Material's own turns light grey in the dark theme).
Rectangle {
    color: Qt.rgba(0, 0, 0, 0.45)
    Behavior on opacity { NumberAnimation { duration: 150 } }
}
