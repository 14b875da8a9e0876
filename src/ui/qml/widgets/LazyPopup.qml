import QtQuick
import QtQuick.Templates as T

// A sheet or dialog made on first use, inside `owner`. A closed popup declared on a
// page is still built with the page, its images and effects included, before the
// page's first frame.
QtObject {
    required property Component component
    required property Item owner
    property T.Popup popup: null
    readonly property bool visible: popup !== null && popup.visible

    function get() {
        if (popup === null)
            popup = component.createObject(owner)
        return popup
    }
}
