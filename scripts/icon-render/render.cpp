// Renders the app icon's SVG to the PNG sizes of the hicolor theme and to a Windows .ico.
//   render SVG OUT_DIR
#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>

static QImage render(QSvgRenderer &svg, int size)
{
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    svg.render(&p, QRectF(0, 0, size, size));
    return img;
}

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: render SVG OUT_DIR\n");
        return 2;
    }
    QSvgRenderer svg(QString::fromLocal8Bit(argv[1]));
    if (!svg.isValid()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const QDir out(QString::fromLocal8Bit(argv[2]));
    for (int size : {16, 24, 32, 48, 64, 128, 256, 512}) {
        const QString path = out.filePath(QStringLiteral("%1.png").arg(size));
        if (!render(svg, size).save(path, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    // A Windows .ico with PNG-compressed entries (read by Windows Vista and later), one per
    // size Explorer and the taskbar ask for, so small sizes are drawn, not scaled down.
    const QList<int> icoSizes{16, 24, 32, 48, 64, 256};
    QByteArray ico;
    QDataStream s(&ico, QIODevice::WriteOnly);
    s.setByteOrder(QDataStream::LittleEndian);
    s << quint16(0) << quint16(1) << quint16(icoSizes.size());
    quint32 offset = 6 + 16 * icoSizes.size();
    QList<QByteArray> pngs;
    for (int size : icoSizes) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        render(svg, size).save(&buffer, "PNG");
        s << quint8(size >= 256 ? 0 : size) << quint8(size >= 256 ? 0 : size) << quint8(0) << quint8(0)
          << quint16(1) << quint16(32) << quint32(png.size()) << quint32(offset);
        offset += png.size();
        pngs << png;
    }
    for (const QByteArray &png : pngs)
        s.writeRawData(png.constData(), png.size());
    QFile file(out.filePath(QStringLiteral("app.ico")));
    if (!file.open(QIODevice::WriteOnly) || file.write(ico) != ico.size()) {
        std::fprintf(stderr, "cannot write app.ico\n");
        return 1;
    }
    return 0;
}
