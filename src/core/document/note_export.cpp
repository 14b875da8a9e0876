/*
 * Turns a note's title and plain text into an export file or a mail link. For a file, buildText
 * joins the two, exportFolder finds a directory, exportPath adds a cleaned name, and writeText
 * saves the result and reports how it went. For mail, shareSubject supplies the subject and
 * mailtoUrl escapes it with the body. The functions share no state and hand everything on through
 * arguments and results, so the caller sets the order; only exportFolder creates a directory.
 */
#include "note_export.h"

#include "platform/checked_save_file.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

#include <algorithm>

namespace NoteExport {

namespace {

const QString kUntitled = QStringLiteral("Untitled");
// Well under the 255-unit limit of most file systems, leaving room for the extension.
constexpr qsizetype kMaxBaseNameLength = 150;

// Catching both slashes keeps a title from adding folder levels to the path that exportPath joins.
bool isForbidden(QChar c)
{
    return c.unicode() < 0x20 || QStringView(u"<>:\"/\\|?*").contains(c);
}

// Windows treats these as devices even with an extension ("nul.txt") or trailing spaces.
bool isReservedOnWindows(const QString &name)
{
    static const QStringList reserved = {
        QStringLiteral("CON"),    QStringLiteral("PRN"),     QStringLiteral("AUX"),
        QStringLiteral("NUL"),    QStringLiteral("CONIN$"),  QStringLiteral("CONOUT$"),
        QStringLiteral("COM0"),   QStringLiteral("COM1"),    QStringLiteral("COM2"),
        QStringLiteral("COM3"),   QStringLiteral("COM4"),    QStringLiteral("COM5"),
        QStringLiteral("COM6"),   QStringLiteral("COM7"),    QStringLiteral("COM8"),
        QStringLiteral("COM9"),   QStringLiteral("COM\u00B9"), QStringLiteral("COM\u00B2"),
        QStringLiteral("COM\u00B3"), QStringLiteral("LPT0"), QStringLiteral("LPT1"),
        QStringLiteral("LPT2"),   QStringLiteral("LPT3"),    QStringLiteral("LPT4"),
        QStringLiteral("LPT5"),   QStringLiteral("LPT6"),    QStringLiteral("LPT7"),
        QStringLiteral("LPT8"),   QStringLiteral("LPT9"),    QStringLiteral("LPT\u00B9"),
        QStringLiteral("LPT\u00B2"), QStringLiteral("LPT\u00B3"),
    };
    // Without a dot, indexOf gives -1 and left(-1) returns the whole view, so "nul" and "nul.txt"
    // both yield "nul".
    QStringView stem = QStringView(name).left(name.indexOf(u'.'));
    while (!stem.isEmpty() && stem.back().isSpace())
        stem.chop(1);
    // The whole stem must match, in any letter case: "Con" is reserved, "Console" is not.
    return reserved.contains(stem, Qt::CaseInsensitive);
}

// CRLF line breaks, as mail URLs require; everything but unreserved characters escaped.
QByteArray encodeMailValue(const QString &value)
{
    QString text = value;
    // CRLF is folded first; otherwise the next step would make two line breaks out of one. By the
    // last replacement only "\n" is left to expand.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    // "&", "=" and "%" are escaped too, so a title like "a&body=b" stays inside its own field of
    // the URL.
    return text.toUtf8().toPercentEncoding();
}

} // namespace

QString buildText(const QString &title, const QString &plainText)
{
    const QString head = title.trimmed();
    const QString body = plainText.trimmed();
    if (head.isEmpty())
        return body;
    if (body.isEmpty())
        return head;
    return head + QStringLiteral("\n\n") + body;
}

QString fileBaseName(const QString &title)
{
    QString name = title.trimmed();
    if (name.isEmpty())
        return kUntitled;

    // Bad units are replaced one for one, so indexes stay valid while the name changes: "a/b: c"
    // becomes "a_b_ c". A unit of a complete surrogate pair is left alone, so looking back at i -
    // 1 still finds its partner.
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        // Unpaired surrogates cannot be encoded in a file name.
        const bool paired = c.isHighSurrogate() ? i + 1 < name.size() && name.at(i + 1).isLowSurrogate()
                          : c.isLowSurrogate()  ? i > 0 && name.at(i - 1).isHighSurrogate()
                                                : true;
        if (isForbidden(c) || !paired)
            name[i] = u'_';
    }
    name = name.trimmed();

    // "." and ".." are not file names; others made of dots would be hidden or empty on Windows.
    if (std::all_of(name.cbegin(), name.cend(), [](QChar c) { return c == u'.' || c.isSpace(); }))
        return kUntitled;

    // The prefix changes the stem, so "nul.txt" becomes "_nul.txt". Done before the length cut so
    // that the underscore is counted.
    if (isReservedOnWindows(name))
        name.prepend(u'_');

    if (name.size() > kMaxBaseNameLength) {
        // If unit 149 is the first half of a surrogate pair, the cut moves to 149 units so the
        // pair is dropped whole. The cut can also leave a space at the end, hence the second trim.
        qsizetype cut = kMaxBaseNameLength;
        if (name.at(cut - 1).isHighSurrogate())
            --cut;
        name.truncate(cut);
        name = name.trimmed();
    }
    return name;
}

std::optional<QString> exportFolder()
{
    // mkpath also succeeds for a folder that already exists. If neither location works, the caller
    // gets nullopt.
    for (const auto location : {QStandardPaths::DownloadLocation, QStandardPaths::DocumentsLocation}) {
        const QString folder = QStandardPaths::writableLocation(location);
        if (!folder.isEmpty() && QDir().mkpath(folder) && QFileInfo(folder).isDir())
            return folder;
    }
    return std::nullopt;
}

// Different titles can give the same path: "a/b" and "a:b" both end in "a_b.txt", and writeText
// replaces what is there.
QString exportPath(const QString &folder, const QString &title)
{
    return folder + u'/' + fileBaseName(title) + QStringLiteral(".txt");
}

ExportResult writeText(const QString &path, const QString &text)
{
    ExportResult result;
    result.path = path;
    // A full disk must not leave a cut file that is reported as exported.
    const QString error = CheckedSaveFile::writeWhole(path, text.toUtf8(), CheckedSaveFile::Access::AsUsual);
    if (error.isEmpty()) {
        result.ok = true;
        return result;
    }
    result.reason = error;
    // Both values go into one arg call, which fills the markers in a single pass; with chained
    // calls a "%2" inside the path would be taken for a marker.
    result.error = QStringLiteral("Could not save \"%1\": %2").arg(QDir::toNativeSeparators(path), error);
    return result;
}

QString shareSubject(const QString &title)
{
    const QString subject = title.trimmed();
    return subject.isEmpty() ? QStringLiteral("Note") : subject;
}

QUrl mailtoUrl(const QString &subject, const QString &body)
{
    // The recipient is left blank. The bytes are already percent-encoded, so they go through
    // fromEncoded, which keeps escapes such as %0D%0A as they are.
    const QByteArray encoded = "mailto:?subject=" + encodeMailValue(subject) + "&body=" + encodeMailValue(body);
    return QUrl::fromEncoded(encoded, QUrl::StrictMode);
}

} // namespace NoteExport
