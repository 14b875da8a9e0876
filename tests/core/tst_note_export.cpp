/*
 * Checks NoteExport from a note's title and plain text to the finished results: the joined text, a
 * file name fit for a disk, the full path, the written bytes, the target folder, and the subject
 * and mailto link for sharing. Most tests are tables of input and expected value, so a new rule
 * usually means a new row. The writing tests use temporary folders and look at the disk as well as
 * the returned result, because a failed export must leave existing files as they were. Two tests
 * change process-wide state, the file size limit and the home variables, and must put it back
 * before later tests run.
 */
#include "document/note_export.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#endif

namespace {

// A file that cannot be opened gives a marker text instead of an empty array, so a missing file
// cannot pass for an empty one in a comparison.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// A failed QVERIFY here returns only from this helper: the test is marked as failed, but its
// caller goes on. The file is flushed and closed when f goes out of scope.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QString repeated(char c, int n)
{
    return QString(n, QLatin1Char(c));
}

const QString kEmoji = QStringLiteral("\U0001F600"); // two UTF-16 units

} // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data is not a test itself:
// it fills the table, and the slot of the same name without the ending runs once for each row.
class TestNoteExport : public QObject
{
    Q_OBJECT

private slots:
    void buildText_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("plainText");
        QTest::addColumn<QString>("text");

        QTest::newRow("title and body") << "Trip" << "Pack bags" << "Trip\n\nPack bags";
        // A body of nothing but white space counts as no body, so the blank line that separates
        // title and body must not appear either.
        QTest::newRow("title only, no blank line") << "  Trip \t" << " \n\n " << "Trip";
        QTest::newRow("body only") << " " << "Pack bags\n" << "Pack bags";
        QTest::newRow("both empty") << "" << "" << "";
        QTest::newRow("both white space") << "\t" << "\n \n" << "";
        // Leading and trailing lines go even when they hold spaces, while the two blank lines
        // between first and second stay as typed.
        QTest::newRow("outer blank lines dropped, inner kept")
            << " Trip " << "\n\n  \nfirst\n\n\nsecond\n \n\n" << "Trip\n\nfirst\n\n\nsecond";
    }

    void buildText()
    {
        QFETCH(QString, title);
        QFETCH(QString, plainText);
        QFETCH(QString, text);
        QCOMPARE(NoteExport::buildText(title, plainText), text);
    }

    void fileBaseName_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("name");

        QTest::newRow("ordinary") << "Shopping list" << "Shopping list";
        QTest::newRow("separators") << "a/b:c" << "a_b_c";
        // The tab and the newline are also control characters, which become underscores inside a
        // title. At the edges they have to be trimmed before that replacement, or this title would
        // come out as "_ Plan _".
        QTest::newRow("surrounding white space") << " \t Plan \n" << "Plan";
        QTest::newRow("non-ASCII kept") << QStringLiteral("Caf\u00E9 \u65E5\u672C ") + kEmoji
                                        << QStringLiteral("Caf\u00E9 \u65E5\u672C ") + kEmoji;
        QTest::newRow("empty") << "" << "Untitled";
        // The no-break space U+00A0 counts as white space too, so nothing is left of this title
        // and the fallback name is used.
        QTest::newRow("white space only") << " \t\n\u00A0" << "Untitled";
        // Replacement is one for one: nine forbidden characters give nine underscores, and runs
        // are not merged.
        QTest::newRow("every forbidden character") << "x<>:\"/\\|?*y" << "x_________y";
        QTest::newRow("only forbidden characters") << "???" << "___";
        QTest::newRow("control characters")
            << QStringLiteral("a\tb\nc\rd\u0001e\u001Ff") + QChar(0) + u'g' << "a_b_c_d_e_f_g";
        // The stars become underscores and stay, so the spaces next to them are now inside the
        // name and survive trimming.
        QTest::newRow("replaced at the edge, then trimmed") << "* Plan *" << "_ Plan _";
        // Half of a surrogate pair is no character and has no valid UTF-8 form. It is replaced
        // like a forbidden character, while the complete pair in the emoji row above is kept.
        QTest::newRow("unpaired surrogate") << QStringLiteral("a") + QChar(0xD83D) + u'b' << "a_b";
        // Windows strips trailing dots only at the end of a full name; ".txt" follows.
        QTest::newRow("trailing dots kept") << "Wait..." << "Wait...";
        // Names made up only of dots and spaces fall back to Untitled, unlike "Wait...", which has
        // other characters before its dots.
        QTest::newRow("dot") << "." << "Untitled";
        QTest::newRow("dot dot") << ".." << "Untitled";
        QTest::newRow("dots and spaces") << " . . ." << "Untitled";
        // Windows reserves device names such as CON and COM1 in any letter case. The leading
        // underscore makes the name an ordinary one.
        QTest::newRow("reserved name") << "CON" << "_CON";
        QTest::newRow("reserved, any case") << "nul" << "_nul";
        QTest::newRow("reserved port") << "Com1" << "_Com1";
        QTest::newRow("reserved port, superscript") << QStringLiteral("LPT\u00B2") << QStringLiteral("_LPT\u00B2");
        // A device name stays reserved with an extension, so the part before the first dot
        // decides, with spaces before that dot ignored. The ".txt" added later would therefore not
        // help.
        QTest::newRow("reserved with extension") << "aux.notes" << "_aux.notes";
        QTest::newRow("reserved with space before dot") << "PRN .draft" << "_PRN .draft";
        QTest::newRow("console device") << "conout$" << "_conout$";
        // This row and the next three guard against matching too much: the whole part before the
        // dot must be a device name, not just its beginning or end.
        QTest::newRow("longer than reserved") << "Console" << "Console";
        QTest::newRow("port with two digits") << "COM10" << "COM10";
        QTest::newRow("reserved inside") << "My CON" << "My CON";
        QTest::newRow("reserved after dash") << "con-fig" << "con-fig";
        // The cap is 150 UTF-16 units, not characters or bytes, which matters for the emoji rows
        // below.
        QTest::newRow("long name capped") << repeated('a', 400) << repeated('a', 150);
        QTest::newRow("exactly at the cap") << repeated('a', 150) << repeated('a', 150);
        // 148 letters and the two units of the emoji make exactly 150, so only the b is cut.
        QTest::newRow("pair ending at the cap kept") << repeated('a', 148) + kEmoji + u'b' << repeated('a', 148) + kEmoji;
        // A cut at 150 would keep the first half of the emoji and leave an unpaired surrogate, so
        // the name ends at 149 instead.
        QTest::newRow("pair across the cap dropped whole") << repeated('a', 149) + kEmoji << repeated('a', 149);
        // The space is unit 150 and would end the name after the cut, so trimming has to happen
        // again after capping.
        QTest::newRow("space at the cut trimmed") << repeated('a', 149) + QStringLiteral(" bcd") << repeated('a', 149);
        // The added underscore counts towards the cap: "_CON." takes 5 units, which leaves room
        // for 145 letters.
        QTest::newRow("long reserved name") << QStringLiteral("CON.") + repeated('a', 300)
                                            << QStringLiteral("_CON.") + repeated('a', 145);
    }

    // The second call checks that a cleaned name is a fixed point. "_CON", for example, must not
    // gain another underscore, and a capped name must not shrink further.
    void fileBaseName()
    {
        QFETCH(QString, title);
        QFETCH(QString, name);
        const QString result = NoteExport::fileBaseName(title);
        QCOMPARE(result, name);
        QCOMPARE(NoteExport::fileBaseName(result), result); // stable when fed back
    }

    void exportPath_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("path");

        // Only the title is cleaned. The slashes of the folder, and the colon of the drive in the
        // next row, pass through unchanged.
        QTest::newRow("unix folder") << "/home/ann/Downloads" << "a/b:c" << "/home/ann/Downloads/a_b_c.txt";
        QTest::newRow("windows folder") << "C:/Users/Ann/Downloads" << " " << "C:/Users/Ann/Downloads/Untitled.txt";
        QTest::newRow("trailing dots then extension") << "/d" << "Wait..." << "/d/Wait....txt";
    }

    void exportPath()
    {
        QFETCH(QString, folder);
        QFETCH(QString, title);
        QFETCH(QString, path);
        QCOMPARE(NoteExport::exportPath(folder, title), path);
    }

    void writeTextExactUtf8()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("note.txt"));
        // Covers UTF-8 sequences of two, three and four bytes. The line breaks must reach the file
        // as single \n bytes on every platform, without a text mode turning them into CRLF.
        const QString text = QStringLiteral("Caf\u00E9 \u2713 ") + kEmoji + QStringLiteral("\n\nsecond line");

        const auto result = NoteExport::writeText(path, text);
        QVERIFY(result.ok);
        QCOMPARE(result.path, path);
        QCOMPARE(result.error, QString());
        // Exact bytes: UTF-8, no byte order mark, no added newline.
        QCOMPARE(readAll(path), QByteArray("Caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80\n\nsecond line"));
    }

    void writeTextOverwrites()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("note.txt"));

        // The first text is the longer one, so a write that did not replace the whole content
        // would leave its tail behind "short".
        QVERIFY(NoteExport::writeText(path, QStringLiteral("a much longer first version")).ok);
        const auto second = NoteExport::writeText(path, QStringLiteral("short"));
        QVERIFY(second.ok);
        QCOMPARE(readAll(path), QByteArray("short"));
        // Nothing left behind by the atomic write.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("note.txt")});
    }

#ifdef Q_OS_UNIX
    // Under 16 KiB a plain QSaveFile holds the text in its buffer, loses it on a full
    // disk and still reports the export as saved.
    void writeTextOnAFullDiskKeepsTheOldFile()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("note.txt"));
        writeFile(path, "the first export");
        rlimit old{};
        ::getrlimit(RLIMIT_FSIZE, &old);
        // By default SIGXFSZ ends the process when a write passes the size limit. Once it is
        // ignored, the write fails with an error, much as on a full disk.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered. The hard limit stays as it was, because an ordinary
        // process could not raise it again afterwards.
        const rlimit tight{4096, old.rlim_max};
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &tight) == 0);
        // 12000 bytes are over the limit of 4096. The limit and the signal handler are put back
        // before the result is checked, since a failed check returns at once and would leave them
        // in force for the tests that follow.
        const auto result = NoteExport::writeText(path, repeated('x', 12000));
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);

        QVERIFY(!result.ok);
        QVERIFY2(result.error.startsWith(QStringLiteral("Could not save")), qPrintable(result.error));
        QCOMPARE(readAll(path), QByteArray("the first export"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("note.txt")});
    }
#endif

    void writeTextFails_data()
    {
        QTest::addColumn<QString>("relativePath");

        // In this row "plain" is a regular file, so it cannot serve as a folder. In the last row
        // the target itself exists, but as a folder.
        QTest::newRow("under a regular file") << "plain/note.txt";
        QTest::newRow("missing folder") << "missing/note.txt";
        QTest::newRow("path is a folder") << "folder";
    }

    void writeTextFails()
    {
        QFETCH(QString, relativePath);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        writeFile(dir.filePath(QStringLiteral("plain")), "keep");
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
        const QString path = dir.filePath(relativePath);

        const auto result = NoteExport::writeText(path, QStringLiteral("text"));
        QVERIFY(!result.ok);
        QCOMPARE(result.path, path);
        QVERIFY2(result.error.contains(QDir::toNativeSeparators(path)), qPrintable(result.error));
        // The message must say more than the path: at least 21 further characters, so that a bare
        // path does not pass as an explanation.
        QVERIFY(result.error.size() > QDir::toNativeSeparators(path).size() + 20);
        // What stood in the way must survive the failed export: the file keeps its content and the
        // folder is still a folder.
        QCOMPARE(readAll(dir.filePath(QStringLiteral("plain"))), QByteArray("keep"));
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("folder"))).isDir());
    }

    void exportFolder_data()
    {
        QTest::addColumn<bool>("downloadsBlocked");
        QTest::addColumn<bool>("documentsBlocked");
        QTest::addColumn<QString>("expected"); // under the home folder; empty for none

        QTest::newRow("downloads created when missing") << false << false << "Downloads";
        QTest::newRow("documents when downloads cannot be made") << true << false << "Documents";
        QTest::newRow("none when neither can be made") << true << true << "";
    }

    void exportFolder()
    {
#if defined(Q_OS_LINUX)
        QFETCH(bool, downloadsBlocked);
        QFETCH(bool, documentsBlocked);
        QFETCH(QString, expected);

        // A fresh home without user-dirs.dirs, so the folders fall back to ~/Downloads and ~/Documents.
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QByteArray oldHome = qgetenv("HOME");
        const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
        // qgetenv returns an empty array both for an unset and for an empty variable, so this flag
        // is needed to restore the right one of the two.
        const bool hadConfig = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        qputenv("HOME", QFile::encodeName(home.path()));
        qunsetenv("XDG_CONFIG_HOME");
        // The guard also runs when a check fails or the test is skipped. Being declared after
        // home, it is destroyed first, so HOME is restored before the temporary folder is removed.
        const auto restore = qScopeGuard([&] {
            qputenv("HOME", oldHome);
            if (hadConfig)
                qputenv("XDG_CONFIG_HOME", oldConfig);
        });
        // If the redirection has no effect, exportFolder would work on the real folders of the
        // user, so the test stops before calling it.
        if (QStandardPaths::writableLocation(QStandardPaths::DownloadLocation) != home.filePath(QStringLiteral("Downloads"))
            || QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) != home.filePath(QStringLiteral("Documents")))
            QSKIP("The user folders do not follow HOME here");

        // A regular file where the folder should be cannot be turned into one.
        if (downloadsBlocked)
            writeFile(home.filePath(QStringLiteral("Downloads")), "x");
        if (documentsBlocked)
            writeFile(home.filePath(QStringLiteral("Documents")), "x");

        const auto folder = NoteExport::exportFolder();
        if (expected.isEmpty()) {
            QVERIFY(!folder);
            return;
        }
        QVERIFY(folder);
        QCOMPARE(*folder, home.filePath(expected));
        // In the first row the home folder starts out empty, so this holds only if exportFolder
        // created Downloads itself.
        QVERIFY(QFileInfo(*folder).isDir());
        QVERIFY(QFileInfo(*folder).isWritable());
#else
        // Elsewhere the folders come from the system: only check that the answer is usable.
        const auto folder = NoteExport::exportFolder();
        QVERIFY(folder);
        QVERIFY(QFileInfo(*folder).isDir());
#endif
    }

    void shareSubject_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subject");

        QTest::newRow("trimmed") << "  Trip plans \n" << "Trip plans";
        // The fallback subject is "Note", not the "Untitled" used for file names.
        QTest::newRow("empty") << "" << "Note";
        QTest::newRow("white space only") << " \t " << "Note";
    }

    void shareSubject()
    {
        QFETCH(QString, title);
        QFETCH(QString, subject);
        QCOMPARE(NoteExport::shareSubject(title), subject);
    }

    void mailtoUrl_data()
    {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("encoded");
        QTest::addColumn<QString>("decodedBody"); // with CRLF line breaks

        // The body mixes \n, \r\n and \r, and each becomes one %0D%0A, so an existing CRLF must
        // not be doubled. The plus sign is encoded as %2B because many decoders read a bare plus
        // as a space.
        QTest::newRow("delimiters, plus and non-ASCII")
            << QStringLiteral("Q&A = 1+1? #tag Caf\u00E9") << "line 1\nline 2\r\nline 3\rend"
            << "mailto:?subject=Q%26A%20%3D%201%2B1%3F%20%23tag%20Caf%C3%A9"
               "&body=line%201%0D%0Aline%202%0D%0Aline%203%0D%0Aend"
            << "line 1\r\nline 2\r\nline 3\r\nend";
        // Both keys stay in the link even when their values are empty.
        QTest::newRow("empty") << "" << "" << "mailto:?subject=&body=" << "";
        // The percent sign itself becomes %25, so the receiver's decoding gives it back, while
        // ~._- need no encoding.
        QTest::newRow("percent, slash, unreserved, emoji")
            << "Note" << QStringLiteral("100% / done ~._- ") + kEmoji
            << "mailto:?subject=Note&body=100%25%20%2F%20done%20~._-%20%F0%9F%98%80"
            << QStringLiteral("100% / done ~._- ") + kEmoji;
        QTest::newRow("blank lines kept")
            << "Trip" << "Trip\n\nPack"
            << "mailto:?subject=Trip&body=Trip%0D%0A%0D%0APack"
            << "Trip\r\n\r\nPack";
    }

    void mailtoUrl()
    {
        QFETCH(QString, subject);
        QFETCH(QString, body);
        QFETCH(QString, encoded);
        QFETCH(QString, decodedBody);

        const QUrl url = NoteExport::mailtoUrl(subject, body);
        QVERIFY2(url.isValid(), qPrintable(url.errorString()));
        // The fully encoded form is compared because the default text form of a QUrl decodes some
        // characters and could hide a missing escape.
        QCOMPARE(url.toString(QUrl::FullyEncoded), encoded);
        QCOMPARE(url.toEncoded(), encoded.toLatin1());
        // What a mail program decodes gives back the values.
        const QUrlQuery query(url);
        QCOMPARE(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded), subject);
        QCOMPARE(query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded), decodedBody);
    }
};

// Runs with a QCoreApplication, so no display is needed. The moc file is included below because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestNoteExport)
#include "tst_note_export.moc"
