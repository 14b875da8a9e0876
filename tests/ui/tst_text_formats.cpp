#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

// Every text element of the module says how its text is read. Left out, Qt guesses
// from the text itself, and a title such as "<b>x</b> <img src=…>" turns into bold
// and a picture fetched from its address.
class TextFormats : public QObject
{
    Q_OBJECT

private slots:
    void everyTextSaysHowItIsRead_data();
    void everyTextSaysHowItIsRead();
};

namespace {

// The source with comments and the insides of string literals blanked, lines kept, so
// braces and names in them are not read as code.
QString codeOnly(const QString &source)
{
    QString out = source;
    enum { Code, Line, Block, String } state = Code;
    QChar quote;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = out.at(i);
        const QChar next = i + 1 < out.size() ? out.at(i + 1) : QChar();
        switch (state) {
        case Code:
            if (c == u'/' && next == u'/') {
                state = Line;
                out[i] = u' ';
            } else if (c == u'/' && next == u'*') {
                state = Block;
                out[i] = u' ';
            } else if (c == u'"' || c == u'\'' || c == u'`') {
                state = String;
                quote = c;
            }
            break;
        case Line:
            if (c == u'\n')
                state = Code;
            else
                out[i] = u' ';
            break;
        case Block:
            if (c == u'*' && next == u'/') {
                out[i] = out[i + 1] = u' ';
                ++i;
                state = Code;
            } else if (c != u'\n') {
                out[i] = u' ';
            }
            break;
        case String:
            if (c == u'\\') {
                out[i] = u' ';
                if (i + 1 < out.size() && out.at(i + 1) != u'\n')
                    out[++i] = u' ';
            } else if (c == quote) {
                state = Code;
            } else if (c != u'\n') {
                out[i] = u' ';
            }
            break;
        }
    }
    return out;
}

// The properties an element sets itself (not those of the elements inside it).
QString ownLevel(const QString &code, qsizetype open)
{
    QString own;
    int depth = 0;
    for (qsizetype i = open; i < code.size(); ++i) {
        const QChar c = code.at(i);
        if (c == u'{') {
            if (depth++ == 0)
                continue;
        } else if (c == u'}') {
            if (--depth == 0)
                break;
        }
        own += depth == 1 ? c : u' ';
    }
    return own;
}

} // namespace

void TextFormats::everyTextSaysHowItIsRead_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("properties");

    // An element of a text type, maybe module-qualified; not "Text.PlainText" or "ToolTip.text".
    static const QRegularExpression element(QStringLiteral(R"((?<![\w.])(?:\w+\.)?(Text|Label|TextEdit|TextArea|ToolTip)\s*\{)"));
    int files = 0;
    QDirIterator it(QStringLiteral(":/qt-project.org/imports/Nuvra"), {QStringLiteral("*.qml")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
        const QString code = codeOnly(QString::fromUtf8(file.readAll()));
        ++files;
        for (const QRegularExpressionMatch &m : element.globalMatch(code)) {
            const qsizetype open = m.capturedEnd() - 1;
            const int line = int(code.left(open).count(u'\n')) + 1;
            const QString where = QStringLiteral("%1:%2").arg(path.mid(path.indexOf(QStringLiteral("/qml/")) + 1)).arg(line);
            QTest::newRow(qPrintable(where)) << m.captured(1) << ownLevel(code, open);
        }
    }
    QVERIFY2(files > 0, "the module's QML files are not in the resources");
}

void TextFormats::everyTextSaysHowItIsRead()
{
    QFETCH(QString, type);
    QFETCH(QString, properties);

    if (type == QLatin1String("ToolTip")) {
        // The style's own content item guesses: a tooltip brings one that says (checked as a Text).
        QVERIFY2(properties.contains(QRegularExpression(QStringLiteral(R"(\bcontentItem\s*:)"))),
                 "a ToolTip needs a contentItem whose text is plain");
        return;
    }
    static const QRegularExpression format(QStringLiteral(R"(\btextFormat\s*:\s*([\w.]+))"));
    const QRegularExpressionMatch m = format.match(properties);
    QVERIFY2(m.hasMatch(), qPrintable(type + QStringLiteral(" without a textFormat")));
    const QString value = m.captured(1);
    QVERIFY2(!value.endsWith(QLatin1String(".AutoText")), "AutoText reads markup in what users typed");
    // A note's body is a document built from its stored formatting; labels show what they
    // are given, as written.
    if (type == QLatin1String("Text") || type == QLatin1String("Label"))
        QCOMPARE(value, QStringLiteral("Text.PlainText"));
}

QTEST_GUILESS_MAIN(TextFormats)
#include "tst_text_formats.moc"
