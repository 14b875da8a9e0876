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

    // WCAG contrast ratio of two opaque colours, from 1 (the same) to 21.
    function contrast(a, b) {
        const lum = c => [c.r, c.g, c.b].map(v => v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4))
                                        .reduce((sum, v, i) => sum + v * [0.2126, 0.7152, 0.0722][i], 0)
        const la = lum(a), lb = lum(b)
        return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05)
    }
    // The panel a swiped note uncovers: the action's colour or its deep shade, whichever
    // stands further from the note's own colour, so the swipe shows on a note of the
    // action's colour too. The deep shade also carries the panel's white label.
    function swipePanelColor(action, note) {
        const deep = Qt.darker(action, 1.6)
        return contrast(deep, note) > contrast(action, note) ? deep : action
    }
}
