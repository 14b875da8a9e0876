// Opens a preferences file left behind by a killed crash_writer, as the next start
// of the app would, and checks that nothing acknowledged was lost.
//
//   crash_check PREFERENCES_FILE ACK_LOG
//
// Exit status: 0 fine, 3 torn file (not JSON), 4 moved aside or a start-up problem,
// 5 an acknowledged save lost or changed, 6 other inconsistency, 2 usage.

#include "crash_common.h"

#include "models/json_text.h"
#include "platform/preferences_store.h"
#include "platform/wait_for.h"
#include "services/notes_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringDecoder>

#include <cstdio>
#include <cstdlib>

namespace {

// Leaves through std::exit, so main's local objects, the store among them, are not destroyed on a
// failing path.
[[noreturn]] void fail(int code, const QString &message)
{
    std::fprintf(stderr, "crash_check: FAIL: %s\n", qPrintable(message));
    std::exit(code);
}

// The names the store gives a file it sets aside, and any other "corrupt" copy.
QStringList setAsideFiles(const QFileInfo &prefs)
{
    // completeBaseName() drops just the last suffix: for "a.b.json" the first pattern is
    // "a.b.unreadable-*". The second pattern is not tied to the preferences file's name, so it
    // matches in the whole directory.
    return prefs.dir().entryList({prefs.completeBaseName() + QStringLiteral(".unreadable-*"), QStringLiteral("*.corrupt*")},
                                 QDir::Files);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: crash_check PREFERENCES_FILE ACK_LOG\n");
        return 2;
    }
    const QFileInfo prefs(args.at(1));

    // Looked for before the store is opened, so a leftover of an earlier start is told apart from
    // a file that this start sets aside.
    if (const QStringList aside = setAsideFiles(prefs); !aside.isEmpty())
        fail(4, QStringLiteral("set-aside file(s) already in %1: %2").arg(prefs.absolutePath(), aside.join(", ")));

    // The bytes themselves first, so a torn file is named as such before the store moves it.
    qint64 fileSize = 0;
    // A missing file is no failure at this point: fileSize stays 0 and the checks go on with the
    // store.
    if (prefs.exists()) {
        QFile file(prefs.filePath());
        if (!file.open(QIODevice::ReadOnly))
            fail(6, QStringLiteral("cannot read %1: %2").arg(prefs.filePath(), file.errorString()));
        const QByteArray bytes = file.readAll();
        fileSize = bytes.size();
        // Stateless makes an incomplete sequence at the end an error instead of input to keep for
        // a next call. A file cut after the first of the two bytes of "ü" therefore counts as
        // torn.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder(bytes);
        try {
            if (decoder.hasError())
                throw FormatError(QStringLiteral("not valid UTF-8"));
            const QCborValue doc = JsonText::parse(text);
            // A bare array or number is valid JSON too, but preferences have to be an object.
            if (!doc.isMap())
                throw FormatError(QStringLiteral("not a JSON object"));
        } catch (const FormatError &e) {
            fail(3, QStringLiteral("torn file %1 (%2 bytes): %3").arg(prefs.filePath()).arg(bytes.size()).arg(e.message()));
        }
    }

    PreferencesStore store(prefs.filePath());
    if (!store.movedAsidePath().isEmpty() || !store.startupProblem().isEmpty())
        fail(4, QStringLiteral("the store set the file aside: %1 (%2)").arg(store.movedAsidePath(), store.startupProblem()));
    if (const QStringList aside = setAsideFiles(prefs); !aside.isEmpty())
        fail(4, QStringLiteral("set-aside file(s) appeared: %1").arg(aside.join(", ")));

    NotesService service(store, Clock::system());
    QList<Note> notes;
    try {
        // Reached with a file that parsed as JSON, so an exception here means the notes inside it
        // cannot be read. It shares exit status 3 with the torn file.
        notes = waitForTask(service.loadAllNotes());
    } catch (const std::exception &e) {
        fail(3, QStringLiteral("stored notes do not load: %1").arg(QString::fromLocal8Bit(e.what())));
    }
    // Serves both sides of the comparison, what the file holds and what the log promises. Revision
    // 0 means nothing seen yet, since notes from the file are refused below 1.
    struct Stored
    {
        qint64 revision = 0;
        QByteArray hash;
    };
    QHash<QString, Stored> stored;
    for (const Note &n : notes) {
        const qint64 revision = CrashCommon::revisionOf(n);
        if (revision < 1)
            fail(6, QStringLiteral("note %1 has no revision in its title: %2").arg(n.id, n.title));
        // Must come before the insert, which would silently replace the first copy in the hash.
        if (stored.contains(n.id))
            fail(6, QStringLiteral("note %1 is stored twice").arg(n.id));
        stored.insert(n.id, {revision, CrashCommon::contentHash(n)});
    }

    // A line without its newline was cut by the kill: that save was never acknowledged.
    QFile ackFile(args.at(2));
    QByteArray ackBytes;
    if (ackFile.exists()) {
        if (!ackFile.open(QIODevice::ReadOnly))
            fail(6, QStringLiteral("cannot read %1: %2").arg(ackFile.fileName(), ackFile.errorString()));
        ackBytes = ackFile.readAll();
    }
    // "a 1 x\nb 2" splits into "a 1 x" and "b 2", and a log that ends in a newline gives an empty
    // last piece. An empty or missing log gives one empty piece, so removeLast() has something to
    // remove.
    QList<QByteArray> lines = ackBytes.split('\n');
    lines.removeLast(); // empty, or the cut line
    QHash<QString, Stored> acked;
    for (const QByteArray &line : lines) {
        const QList<QByteArray> parts = line.split(' ');
        bool ok = parts.size() == 3;
        const qint64 revision = ok ? parts.at(1).toLongLong(&ok) : 0;
        if (!ok)
            fail(6, QStringLiteral("malformed acknowledgement line: %1").arg(QString::fromUtf8(line)));
        // The [] operator creates an entry with revision 0 for a new id, which the first line then
        // replaces. The highest revision wins, and of two lines with the same revision the later
        // one.
        Stored &a = acked[QString::fromUtf8(parts.at(0))];
        if (revision >= a.revision)
            a = {revision, parts.at(2)};
    }

    QStringList lost;
    // A stored revision above the acknowledged one passes: the kill can land after the store's
    // write but before the log line, for example stored rev 5 with rev 4 logged. For the same
    // reason, stored notes that the log does not mention are left alone.
    for (auto it = acked.constBegin(); it != acked.constEnd(); ++it) {
        const auto s = stored.constFind(it.key());
        if (s == stored.constEnd())
            lost << QStringLiteral("note %1 (acknowledged at rev %2) is missing").arg(it.key()).arg(it->revision);
        else if (s->revision < it->revision)
            lost << QStringLiteral("note %1 is at rev %2, acknowledged at rev %3").arg(it.key()).arg(s->revision).arg(it->revision);
        else if (s->revision == it->revision && s->hash != it->hash)
            lost << QStringLiteral("note %1 rev %2 differs from what was saved (hash %3, saved %4)")
                        .arg(it.key()).arg(s->revision).arg(QString::fromLatin1(s->hash), QString::fromLatin1(it->hash));
    }
    // Losses are collected first, so one run reports them all.
    if (!lost.isEmpty())
        fail(5, QStringLiteral("%1 acknowledged save(s) lost or changed in %2:\n  %3")
                    .arg(lost.size()).arg(prefs.filePath(), lost.join(QStringLiteral("\n  "))));

    // The log has one line per save, so the number of saves can exceed the number of distinct
    // notes.
    std::printf("ok: %lld notes, %lld bytes, %lld acknowledged saves of %lld notes present\n",
                qint64(notes.size()), fileSize, qint64(lines.size()), qint64(acked.size()));
    return 0;
}
