/*
 * Checks the pictures GlowImageProvider returns by calling requestImage() directly, with no QML
 * engine between. An id has four parts split by slashes: glow radius, corner radius, spread and
 * colour. shape() runs once per good id and checks size, middle colour, fade and symmetry;
 * badIds() runs once per malformed id and expects a null image and an empty size.
 */
#include "state/glow_image_provider.h"

#include <QColor>
#include <QImage>
#include <QTest>

// The nine-patch glow pictures the cards and the floating button show.
class TestGlowImage : public QObject
{
    Q_OBJECT

private slots:
    void shape_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("side");
        QTest::addColumn<QColor>("middle");
        // ramp = (1 - spread)^2 * glowRadius + 2 * cornerRadius, rounded up.
        QTest::newRow("card") << "6/22/0.05/804D96FF" << 2 * 50 + 1 << QColor(0x4D, 0x96, 0xFF, 0x80);
        // 0.95^2 * 2.5 + 42 = 44.26, so the ramp rounds up to 45 and the side is one ramp, one
        // middle pixel and another ramp: 91.
        QTest::newRow("shadow, fractional radius") << "2.5/21/0.05/33000000" << 2 * 45 + 1 << QColor(0, 0, 0, 0x33);
        // Eight digits start with the alpha, six leave it out and mean opaque.
        QTest::newRow("opaque colour, six digits") << "9/34/0/FF0000" << 2 * 77 + 1 << QColor(255, 0, 0);
        // With both radii zero the ramp is 0 and the single middle pixel is the whole picture.
        QTest::newRow("no reach") << "0/0/0/FF00FF00" << 1 << QColor(0, 255, 0);
    }
    void shape()
    {
        QFETCH(QString, id);
        QFETCH(int, side);
        QFETCH(QColor, middle);
        GlowImageProvider provider;
        QSize size;
        const QImage image = provider.requestImage(id, &size, {});
        QCOMPARE(image.size(), QSize(side, side));
        QCOMPARE(size, image.size());
        // The stretched middle is the colour itself; the outer corner fades to nothing.
        const QColor centre = image.pixelColor(side / 2, side / 2);
        // Alpha must be exact, while each colour channel may be one off through rounding.
        QCOMPARE(centre.alpha(), middle.alpha());
        QVERIFY(qAbs(centre.red() - middle.red()) <= 1 && qAbs(centre.green() - middle.green()) <= 1
                && qAbs(centre.blue() - middle.blue()) <= 1);
        // A one-pixel picture has its corner and its middle in the same place, so there is no fade
        // to check.
        if (side > 1) {
            QVERIFY(image.pixelColor(0, 0).alpha() <= 1);
            // Rises towards the middle along an edge, and is the same on both sides.
            int previous = -1;
            for (int x = 0; x <= side / 2; ++x) {
                const int alpha = image.pixelColor(x, side / 2).alpha();
                QVERIFY2(alpha >= previous, qPrintable(QString::number(x)));
                QCOMPARE(image.pixelColor(side - 1 - x, side / 2), image.pixelColor(x, side / 2));
                QCOMPARE(image.pixelColor(side / 2, x), image.pixelColor(x, side / 2));
                previous = alpha;
            }
        }
    }

    void badIds_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("empty") << "";
        QTest::newRow("too few parts") << "6/22/0.05";
        QTest::newRow("not a number") << "six/22/0.05/804D96FF";
        QTest::newRow("negative radius") << "-1/22/0.05/804D96FF";
        QTest::newRow("huge radius") << "100000/22/0.05/804D96FF";
        QTest::newRow("spread above one") << "6/22/1.5/804D96FF";
        QTest::newRow("bad colour") << "6/22/0.05/zz4D96FF";
        QTest::newRow("colour with its #") << "6/22/0.05/#804D96FF";
    }
    void badIds()
    {
        QFETCH(QString, id);
        GlowImageProvider provider;
        // Starts non-empty, so a provider that left the size alone would fail the last check.
        QSize size(5, 5);
        QVERIFY(provider.requestImage(id, &size, {}).isNull());
        QVERIFY(size.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestGlowImage)
#include "tst_glow_image.moc"
