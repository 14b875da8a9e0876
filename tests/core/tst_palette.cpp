#include "models/palette.h"

#include <QtTest>

// Text on the note colours: the ink each colour gets and the contrast it reaches.
class TestPalette : public QObject
{
    Q_OBJECT

private slots:
    void luminanceMatchesKnownRatios();
    void inkOnEachNoteColour_data();
    void inkOnEachNoteColour();
    void secondaryTextKeepsContrast_data();
    void secondaryTextKeepsContrast();
};

void TestPalette::luminanceMatchesKnownRatios()
{
    QCOMPARE(Palette::contrastRatio(Qt::white, Qt::black), 21.0);
    QCOMPARE(Palette::contrastRatio(Qt::black, Qt::black), 1.0);
    // Published figures for grey on white.
    QVERIFY(qAbs(Palette::contrastRatio(Qt::white, QColor(0x76, 0x76, 0x76)) - 4.54) < 0.01);
    QVERIFY(qAbs(Palette::contrastRatio(Qt::white, QColor(0x77, 0x77, 0x77)) - 4.48) < 0.01);
}

void TestPalette::inkOnEachNoteColour_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QColor>("ink");
    const QColor dark = QColor::fromRgba(Palette::kDarkText);
    const char *names[10] = {"red", "yellow", "green", "blue", "orange", "purple", "teal", "pink", "sky", "lime"};
    // White reaches at most 3.3:1 on any of them; the near-black at least 5.1:1.
    for (int i = 0; i < 10; ++i)
        QTest::newRow(names[i]) << i << dark;
}

void TestPalette::inkOnEachNoteColour()
{
    QFETCH(int, index);
    QFETCH(QColor, ink);
    const QColor background = Palette::color(index);
    const QColor chosen = Palette::textColorOn(background);
    QCOMPARE(chosen, ink);
    QVERIFY2(Palette::contrastRatio(chosen, background) >= Palette::kMinContrast,
             qPrintable(QString::number(Palette::contrastRatio(chosen, background))));
}

void TestPalette::secondaryTextKeepsContrast_data()
{
    QTest::addColumn<QColor>("background");
    QTest::addColumn<double>("preferredAlpha");
    QTest::addColumn<double>("expectedAlpha");
    // Yellow is light enough for the soft date; purple needs the text nearly opaque.
    QTest::newRow("yellow date") << Palette::color(1) << 0.7 << 0.7;
    QTest::newRow("purple date") << Palette::color(5) << 0.7 << 0.9;
    QTest::newRow("blue preview") << Palette::color(3) << 0.85 << 0.85;
    QTest::newRow("red date") << Palette::color(0) << 0.7 << 0.8;
    // Neither ink reaches 4.5:1 on this grey: the best one, fully opaque.
    QTest::newRow("mid grey") << QColor(0x77, 0x77, 0x77) << 0.7 << 1.0;
    // Yellow glass on the dark page takes white ink, a little firmer than asked.
    QTest::newRow("dark glass") << Palette::blend(QColor(0xFF, 0xD9, 0x3D, 97), QColor(0x11, 0x13, 0x18)) << 0.7
                                << 0.8;
}

void TestPalette::secondaryTextKeepsContrast()
{
    QFETCH(QColor, background);
    QFETCH(double, preferredAlpha);
    QFETCH(double, expectedAlpha);
    const QColor text = Palette::secondaryTextColorOn(background, preferredAlpha);
    QVERIFY(qAbs(text.alphaF() - expectedAlpha) < 0.01);
    QCOMPARE(text.rgb(), Palette::textColorOn(background).rgb());
    if (expectedAlpha < 1.0)
        QVERIFY(Palette::contrastRatio(Palette::blend(text, background), background) >= Palette::kMinContrast);
}

QTEST_GUILESS_MAIN(TestPalette)
#include "tst_palette.moc"
