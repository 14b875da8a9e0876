/*
 * Turns an id made of three numbers and a colour into a small picture of a soft glow. requestImage
 * splits and parses the id, then glowImage checks the ranges and computes each pixel from a
 * horizontal and a vertical rise. A malformed or out-of-range id ends as a null image, and no
 * state is kept between calls.
 */
#include "glow_image_provider.h"

#include <QColor>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

double smoothStep(double edge0, double edge1, double x)
{
    const double t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

double linearStep(double edge0, double edge1, double x)
{
    return std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
}

} // namespace

GlowImageProvider::GlowImageProvider()
    : QQuickImageProvider(QQuickImageProvider::Image)
{
}

QImage GlowImageProvider::glowImage(double glowRadius, double cornerRadius, double spread, const QColor &color)
{
    // Far beyond what a screen uses; keeps a bad id from asking for a huge picture.
    constexpr double kMaxRadius = 256;
    if (!(glowRadius >= 0 && glowRadius <= kMaxRadius && cornerRadius >= 0 && cornerRadius <= kMaxRadius
          && spread >= 0 && spread <= 1)
        || !color.isValid())
        return {};
    // With glowRadius 20, cornerRadius 8 and spread 0.5 this is 0.25 * 20 + 16 = 21, so the
    // picture is 43 pixels wide.
    const double ramp = (1 - spread) * (1 - spread) * glowRadius + 2 * cornerRadius;
    const int edge = int(std::ceil(ramp));
    const int side = 2 * edge + 1;
    // Each axis's rise from the outer edge, at pixel centres; the middle one is 1.
    std::vector<double> rise(size_t(side), 1.0);
    if (ramp > 0) {
        // The distance to the nearer edge makes the row symmetric. With ramp 21, pixel 0 gets 0.5
        // / 21 and the middle pixel 21 gets 21.5, which clamps to 1.
        for (int i = 0; i < side; ++i)
            rise[size_t(i)] = smoothStep(0, ramp, std::min(i, side - 1 - i) + 0.5);
    }
    const double halfSpread = spread / 2;
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < side; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < side; ++x) {
            // At spread 1 both limits are 0.5 and linearStep would divide by zero, so the glow is
            // simply full.
            const double m = halfSpread < 0.5 ? linearStep(halfSpread, 1 - halfSpread, rise[size_t(x)] * rise[size_t(y)]) : 1.0;
            const double a = color.alphaF() * m * m;
            // The premultiplied format needs each colour channel already scaled by alpha.
            line[x] = qRgba(int(std::lround(color.redF() * a * 255)), int(std::lround(color.greenF() * a * 255)),
                            int(std::lround(color.blueF() * a * 255)), int(std::lround(a * 255)));
        }
    }
    return image;
}

QImage GlowImageProvider::requestImage(const QString &id, QSize *size, const QSize &)
{
    const QStringList parts = id.split(u'/');
    QImage image;
    if (parts.size() == 4) {
        bool ok[3] = {};
        const double glowRadius = parts[0].toDouble(&ok[0]);
        const double cornerRadius = parts[1].toDouble(&ok[1]);
        const double spread = parts[2].toDouble(&ok[2]);
        // QColor also accepts other lengths of hex text; the size test below admits only RRGGBB
        // and AARRGGBB.
        const QColor color(u'#' + parts[3]);
        if (ok[0] && ok[1] && ok[2] && (parts[3].size() == 6 || parts[3].size() == 8))
            image = glowImage(glowRadius, cornerRadius, spread, color);
    }
    if (size)
        *size = image.size();
    return image;
}
