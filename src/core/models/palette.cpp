/*
 * Picks readable text colours for coloured backgrounds by comparing luminance. Colours are
 * converted to RGB and linearised, weighted into a luminance, and two luminances give a contrast
 * ratio. That ratio first decides between white and dark text, then how far the text may fade
 * before it blends too much into its background.
 */
#include "models/palette.h"

#include <algorithm>
#include <cmath>

namespace Palette {

namespace {

// Undoes the sRGB curve for one channel in 0..1, so the weighted sum works on light, not on stored
// values: 0.5 becomes about 0.214.
double linear(double channel)
{
    return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

} // namespace

double relativeLuminance(const QColor &c)
{
    const QColor rgb = c.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    // The larger luminance goes on top, so argument order does not matter. The 0.05 keeps the
    // divisor above zero for black: white on black gives 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor blend(const QColor &top, const QColor &bottom)
{
    const QColor t = top.toRgb();
    const QColor b = bottom.toRgb();
    const double a = t.alphaF();
    return QColor::fromRgbF(float(t.redF() * a + b.redF() * (1 - a)), float(t.greenF() * a + b.greenF() * (1 - a)),
                            float(t.blueF() * a + b.blueF() * (1 - a)));
}

QColor textColorOn(const QColor &background)
{
    const QColor &bg = background;
    const QColor white(Qt::white);
    const QColor dark = QColor::fromRgba(kDarkText);
    return contrastRatio(white, bg) >= contrastRatio(dark, bg) ? white : dark;
}

QColor secondaryTextColorOn(const QColor &background, double preferredAlpha)
{
    QColor text = textColorOn(background);
    // Steps of 1/20 keep the alphas the views show few and predictable.
    for (double alpha = std::clamp(preferredAlpha, 0.0, 1.0); alpha < 1.0; alpha += 0.05) {
        // Contrast is measured on the blended colour, since the ratio itself ignores alpha.
        text.setAlphaF(float(alpha));
        if (contrastRatio(blend(text, background), background) >= kMinContrast)
            return text;
    }
    // Also reached directly when preferredAlpha is 1 or more, as the loop then never runs.
    text.setAlphaF(1.0f);
    return text;
}

} // namespace Palette
