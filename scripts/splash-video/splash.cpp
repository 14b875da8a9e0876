// Draws the splash animation frame by frame and writes raw RGB24 frames to stdout.
//   splash FONT.ttf > frames.rgb     (1280x720, 30 fps, 75 frames)
#include <QGuiApplication>
#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {
constexpr int W = 1280, H = 720, FPS = 30, FRAMES = 75;
const QColor kBlue(0x4D, 0x96, 0xFF), kYellow(0xFF, 0xD9, 0x3D), kWhite(Qt::white);

double clamp01(double x) { return std::clamp(x, 0.0, 1.0); }
double progress(double t, double start, double dur) { return clamp01((t - start) / dur); }
double easeOutCubic(double x) { return 1 - std::pow(1 - x, 3); }
double easeInOutCubic(double x) { return x < 0.5 ? 4 * x * x * x : 1 - std::pow(-2 * x + 2, 3) / 2; }
double easeOutBack(double x, double s) { double y = x - 1; return 1 + (s + 1) * y * y * y + s * y * y; }
}  // namespace

int main(int argc, char **argv) {
    // Fonts need a QGuiApplication; offscreen avoids needing a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QFont font("DejaVu Sans");
    if (argc > 1) {
        int id = QFontDatabase::addApplicationFont(QString::fromLocal8Bit(argv[1]));
        if (id >= 0) font = QFont(QFontDatabase::applicationFontFamilies(id).value(0));
    }
    font.setWeight(QFont::Bold);
    font.setPixelSize(76);
    font.setHintingPreference(QFont::PreferNoHinting);  // unhinted outlines move smoothly

    // The title as a path, so sub-pixel slides don't snap to the pixel grid.
    QPainterPath title;
    title.addText(0, 0, font, QStringLiteral("Nuvra Notes"));
    const QRectF tb = title.boundingRect();
    title.translate(-tb.center().x(), -tb.top());  // centred horizontally, top at y = 0

    // Logo geometry in the icon's 512-unit space, measured from assets/images/icon.png.
    const QRectF page(140, 110, 232, 292);
    const double pageRadius = 26, lineX = 180, lineH = 23;
    const double lineY[3] = {170, 226, 282}, lineEnd[3] = {333, 333, 291};
    const QPointF dot(352, 380);
    const double dotR = 51;
    const QPointF pageCentre = page.center();

    const double unit = 0.92;  // video pixels per icon unit
    const double logoH = (dot.y() + dotR - page.top()) * unit;
    const double gap = 44, titleH = tb.height();
    const double groupTop = (H - (logoH + gap + titleH)) / 2;  // final: logo + title centred
    const double soloTop = (H - logoH) / 2;                    // start: logo alone centred

    QImage img(W, H, QImage::Format_RGB888);
    for (int f = 0; f < FRAMES; ++f) {
        const double t = double(f) / FPS;
        img.fill(kBlue);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);

        // The logo starts centred, then rises to make room for the title.
        const double rise = easeInOutCubic(progress(t, 1.05, 0.75));
        const double top = soloTop + (groupTop - soloTop) * rise;

        p.save();
        p.translate(W / 2.0, top - page.top() * unit);
        p.scale(unit, unit);
        p.translate(-256, 0);  // the icon's page is centred on x = 256

        const double pageIn = progress(t, 0.05, 0.55);
        if (pageIn > 0) {
            p.save();
            p.translate(pageCentre);
            p.scale(easeOutBack(pageIn, 1.9), easeOutBack(pageIn, 1.9));
            p.translate(-pageCentre);
            p.setOpacity(clamp01(pageIn * 4));
            p.setBrush(kWhite);
            p.drawRoundedRect(page, pageRadius, pageRadius);
            p.setOpacity(1);

            p.setBrush(kBlue);
            for (int i = 0; i < 3; ++i) {
                const double k = easeOutCubic(progress(t, 0.45 + 0.16 * i, 0.38));
                if (k > 0) p.drawRect(QRectF(lineX, lineY[i], (lineEnd[i] - lineX) * k, lineH));
            }

            const double pop = progress(t, 0.98, 0.42);
            if (pop > 0) {
                p.setBrush(kYellow);
                const double r = dotR * std::max(0.0, easeOutBack(pop, 2.6));
                p.drawEllipse(dot, r, r);
            }
            p.restore();
        }
        p.restore();

        const double fade = easeOutCubic(progress(t, 1.2, 0.7));
        if (fade > 0) {
            p.save();
            p.setOpacity(fade);
            p.translate(W / 2.0, groupTop + logoH + gap + 36 * (1 - fade));
            p.setBrush(kWhite);
            p.drawPath(title);
            p.restore();
        }
        p.end();

        for (int y = 0; y < H; ++y) std::fwrite(img.constScanLine(y), 1, W * 3, stdout);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
