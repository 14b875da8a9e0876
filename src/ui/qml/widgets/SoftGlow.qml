import QtQuick

// A soft glow around a rounded rectangle the size of this item, reaching glowRadius
// beyond it: what RectangularGlow draws, as a nine-patch picture from the "glow" image
// provider (GlowImageProvider) instead of a shader of its own, so a software renderer
// has nothing to compile for it in the window's first frames.
Item {
    id: glow
    property real glowRadius: 0
    property real cornerRadius: 0
    property real spread: 0
    property color color: "white"

    readonly property real corner: Math.max(0, Math.min(cornerRadius, Math.min(width, height) / 2 + glowRadius))
    // How far the picture reaches past each edge.
    readonly property real reach: glowRadius + corner
    // The picture's fixed corners: all of it but its middle row and column.
    readonly property int ramp: Math.max(0, (picture.sourceSize.width - 1) / 2)

    BorderImage {
        id: picture
        x: -glow.reach
        y: -glow.reach
        width: glow.width + 2 * glow.reach
        height: glow.height + 2 * glow.reach
        border { left: glow.ramp; right: glow.ramp; top: glow.ramp; bottom: glow.ramp }
        source: "image://glow/" + [glow.glowRadius, glow.corner, glow.spread, String(glow.color).slice(1)].join("/")
    }
}
