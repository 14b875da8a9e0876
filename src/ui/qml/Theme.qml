pragma Singleton
import QtQuick

// Colours of the application shell: the accent of the note palette, the dark
// app bar shared by both themes, and the surfaces of a scheme seeded from the accent.
QtObject {
    readonly property color seed: "#4D96FF"
    readonly property color appBar: "#1A1A2E"
    readonly property color appBarForeground: "white"

    readonly property color lightPrimary: "#0061A6"
    readonly property color darkPrimary: "#9ECAFF"
    readonly property color lightBackground: "#F8F9FF"
    readonly property color darkBackground: "#111318"
    readonly property color lightSurface: "#FFFFFF"
    readonly property color darkSurface: "#1D2024"

    readonly property int themeAnimationMs: 200
    // Widest a column of notes or of text grows in a wide window: lines stay readable.
    readonly property int readingWidth: 800

    readonly property var palette: ["#FF6B6B", "#FFD93D", "#6BCB77", "#4D96FF", "#FF922B",
                                    "#CC5DE8", "#20C997", "#FF6EB4", "#74C0FC", "#A9E34B"]

    // The first lines of a text, with an ellipsis when lines were left out. Text's own
    // elide marks only a line cut for width, and misses lines cut by maximumLineCount.
    function firstLines(text, count) {
        const lines = text.split("\n")
        return lines.length <= count ? text : lines.slice(0, count).join("\n") + "…"
    }
}
