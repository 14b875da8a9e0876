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

// Text drawn on a note colour is white or this near-black, whichever reads better.
inline constexpr QRgb kDarkText = 0xFF1A1C1E;
// Smallest contrast for normal-size text (WCAG 2.1 AA).
inline constexpr double kMinContrast = 4.5;

// WCAG relative luminance of an opaque colour, 0 for black to 1 for white.
double relativeLuminance(const QColor &c);
// WCAG contrast ratio of two opaque colours, 1 to 21.
double contrastRatio(const QColor &a, const QColor &b);
// Where `top` (with its alpha) is drawn over the opaque `bottom`.
QColor blend(const QColor &top, const QColor &bottom);
// White or kDarkText on an opaque background: whichever stands further from it.
QColor textColorOn(const QColor &background);
// textColorOn at the softest alpha from `preferredAlpha` up that still keeps
// kMinContrast, for previews and dates; fully opaque when nothing less does.
QColor secondaryTextColorOn(const QColor &background, double preferredAlpha);

} // namespace Palette
