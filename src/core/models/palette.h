#pragma once

#include <QColor>
#include <QtGlobal>

// The ten note and folder colours, indexed by colorIndex.
namespace Palette {

inline constexpr QRgb kColors[10] = {0xFFFF6B6B, 0xFFFFD93D, 0xFF6BCB77, 0xFF4D96FF, 0xFFFF922B,
                                     0xFFCC5DE8, 0xFF20C997, 0xFFFF6EB4, 0xFF74C0FC, 0xFFA9E34B};
inline constexpr QRgb kAccent = kColors[3];
inline constexpr QRgb kAppBar = 0xFF1A1A2E;

// Any stored index maps to an entry: 12 gives entry 2, -1 gives entry 9.
inline constexpr int wrap(qint64 colorIndex)
{
    const qint64 r = colorIndex % 10;
    return int(r < 0 ? r + 10 : r);
}

inline QColor color(qint64 colorIndex) { return QColor::fromRgba(kColors[wrap(colorIndex)]); }

} // namespace Palette
