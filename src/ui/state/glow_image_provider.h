#pragma once

#include <QQuickImageProvider>

// Soft glows and shadows around rounded rectangles, as nine-patch pictures for a
// BorderImage (widgets/SoftGlow.qml). They look as Qt's RectangularGlow does, but are
// drawn once per look on the CPU and shown with the plain texture shader every icon
// uses: a software renderer compiles each new shader in the frame that first needs
// it, and the glow's was the dearest of the first frames.
//
// Id: "<glowRadius>/<cornerRadius>/<spread>/<[AA]RRGGBB>", the colour in hex without
// its "#" (a URL would end there). The picture is 2 * ceil(ramp) + 1 pixels square,
// ramp = (1 - spread)^2 * glowRadius + 2 * cornerRadius, its middle row and column
// the part a BorderImage stretches.
class GlowImageProvider : public QQuickImageProvider
{
public:
    GlowImageProvider();

    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;

    // The picture for those values; null when one is out of range.
    static QImage glowImage(double glowRadius, double cornerRadius, double spread, const QColor &color);
};
