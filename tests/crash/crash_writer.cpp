// Saves notes the way the editor's auto-save does, until it is killed, and logs
// every save the store acknowledged, so crash_check can tell what must survive.
//
//   crash_writer PREFERENCES_FILE ACK_LOG [--seed N] [--saves N] [--max-notes N]
//
// Ack lines: "<note id> <revision> <content hash>", appended and synced only
// after the upsert's task completed (the store's write reached the disk).

#include "crash_common.h"

#include "models/json_text.h"
#include "platform/preferences_store.h"
#include "platform/wait_for.h"
#include "services/notes_service.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHash>
#include <QRandomGenerator>
#include <QUuid>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

namespace {

// Accents, Japanese, an emoji outside the 16-bit range, quotes, a backslash and a tab make saves
// pass through JSON escaping and UTF-8. A mistake there changes the content hash that crash_check
// compares.
const QStringList kWords = {
    QStringLiteral("meeting"), QStringLiteral("groceries"), QStringLiteral("ideas"), QStringLiteral("draft"),
    QStringLiteral("travel"), QStringLiteral("Müller"), QStringLiteral("café"), QStringLiteral("budget"),
    QStringLiteral("reading"), QStringLiteral("garden"), QStringLiteral("project"), QStringLiteral("call"),
    QStringLiteral("naïve"), QStringLiteral("日本語"), QStringLiteral("🎉"), QStringLiteral("\"quoted\""),
    QStringLiteral("back\\slash"), QStringLiteral("tab\there"), QStringLiteral("list"), QStringLiteral("review"),
};

QString words(QRandomGenerator &rng, int count)
{
    QStringList out;
    for (int i = 0; i < count; ++i)
        out << kWords.at(rng.bounded(int(kWords.size())));
    return out.join(QLatin1Char(' '));
}

// A stored rich-text body: an operation list of plain and formatted runs and lines,
// of about targetChars characters.
QString richBody(QRandomGenerator &rng, qsizetype targetChars)
{
    QString out = QStringLiteral("[");
    // Counts the inserted characters, not the JSON around them, so the returned string is longer
    // than targetChars suggests.
    qsizetype text = 0;
    bool first = true;
    // Appends one operation, such as {"insert":"call ","attributes":{"bold":true}}. A null
    // attribute leaves out the attributes object.
    auto op = [&](const QString &insert, const char *attribute) {
        if (!first)
            out += QLatin1Char(',');
        first = false;
        out += QLatin1Char('{');
        JsonText::appendKey(out, u"insert");
        JsonText::appendString(out, insert);
        if (attribute) {
            out += QLatin1Char(',');
            JsonText::appendKey(out, u"attributes");
            out += QLatin1Char('{');
            JsonText::appendKey(out, QString::fromLatin1(attribute));
            // The list attribute takes a string value, the text styles take true.
            out += QLatin1String(qstrcmp(attribute, "list") == 0 ? "\"checked\"" : "true");
            out += QLatin1Char('}');
        }
        out += QLatin1Char('}');
        text += insert.size();
    };
    // Three of the six entries are null, so about half of the runs are plain.
    static const char *const kStyles[] = {nullptr, nullptr, nullptr, "bold", "italic", "strike"};
    // The length is tested before each run, so the last run can overshoot the target. The list
    // attribute goes on the line break and not on the text before it.
    while (text < targetChars) {
        op(words(rng, 3 + rng.bounded(20)) + QLatin1Char(' '), kStyles[rng.bounded(6)]);
        if (rng.bounded(4) == 0)
            op(QStringLiteral("\n"), rng.bounded(3) == 0 ? "list" : nullptr);
    }
    // The closing line break is added for any target, so even a target of 0 yields one operation.
    op(QStringLiteral("\n"), nullptr);
    out += QLatin1Char(']');
    return out;
}

qsizetype bodySize(QRandomGenerator &rng)
{
    // bounded() excludes its upper limit: r from 0 to 4 gives 20000 to 59999 characters, 5 to 34
    // gives 1500 to 4499, and the rest 200 to 1199.
    const int r = rng.bounded(100);
    if (r < 5)
        return 20000 + rng.bounded(40000); // some large notes
    if (r < 35)
        return 1500 + rng.bounded(3000);
    return 200 + rng.bounded(1000);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addPositionalArgument(QStringLiteral("preferences"), QStringLiteral("preferences file"));
    parser.addPositionalArgument(QStringLiteral("acklog"), QStringLiteral("acknowledgement log"));
    QCommandLineOption seedOption(QStringLiteral("seed"), QStringLiteral("random seed"), QStringLiteral("n"));
    QCommandLineOption savesOption(QStringLiteral("saves"), QStringLiteral("stop after n saves (default: until killed)"), QStringLiteral("n"), QStringLiteral("-1"));
    QCommandLineOption maxOption(QStringLiteral("max-notes"), QStringLiteral("only edit once the collection has n notes"), QStringLiteral("n"), QStringLiteral("250"));
    parser.addOptions({seedOption, savesOption, maxOption});
    parser.addHelpOption();
    parser.process(app);
    if (parser.positionalArguments().size() != 2)
        parser.showHelp(2);
    const QString prefsPath = parser.positionalArguments().at(0);
    const QByteArray ackPath = parser.positionalArguments().at(1).toLocal8Bit();
    const qint64 saves = parser.value(savesOption).toLongLong();
    const qsizetype maxNotes = parser.value(maxOption).toLongLong();
    // A given seed repeats the random choices, but note ids and edit times come from QUuid and the
    // clock and still differ between runs.
    QRandomGenerator rng(parser.isSet(seedOption) ? parser.value(seedOption).toUInt()
                                                  : QRandomGenerator::system()->generate());

    PreferencesStore store(prefsPath);
    if (!store.startupProblem().isEmpty()) {
        std::fprintf(stderr, "crash_writer: %s\n", qPrintable(store.startupProblem()));
        return 3;
    }
    const Clock clock = Clock::system();
    NotesService service(store, clock);

    // Continue from what is stored, as the next start of the app would.
    QHash<QString, Note> current;
    // The list lets an edit pick a note by random index, while the hash holds each note's latest
    // version. An id must go into both together.
    QStringList ids;
    for (const Note &n : waitForTask(service.loadAllNotes())) {
        current.insert(n.id, n);
        ids << n.id;
    }

    // O_APPEND keeps the lines of earlier runs on the same log. A plain descriptor is used because
    // each line needs its own write and fsync, with no stdio buffer that a kill would discard.
    const int ack = ::open(ackPath.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (ack < 0) {
        std::perror("crash_writer: acknowledgement log");
        return 2;
    }

    // The script times its kill from here, so it lands among the saves, not in start-up.
    std::printf("ready\n");
    // Without the flush, "ready" would sit in the buffer when stdout is a pipe, and the waiting
    // script would not see it.
    std::fflush(stdout);

    // Keeps the note exactly as it was saved. A later change in the same burst may already have
    // replaced the entry in current, and the log line must describe this save.
    struct Pending
    {
        Note note;
        QCoro::Task<void> task;
    };
    // The count is tested between bursts, so a run can end a little over its limit: with --saves
    // 10, 9 done and a burst of 4, it stops at 13.
    for (qint64 done = 0; saves < 0 || done < saves;) {
        // Mostly one save at a time, as the auto-save does; sometimes a few changes
        // before the first completes, so writes coalesce.
        const int burst = rng.bounded(8) == 0 ? 2 + rng.bounded(3) : 1;
        std::vector<Pending> pending;
        for (int b = 0; b < burst; ++b) {
            Note note;
            // With no notes there is nothing to edit, so one is created. Below maxNotes about one
            // change in three is a new note, and from there on each change is an edit.
            if (ids.isEmpty() || (ids.size() < maxNotes && rng.bounded(3) == 0)) {
                note.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
                note.title = CrashCommon::titleWithRevision(words(rng, 1 + rng.bounded(5)), 1);
                note.body = richBody(rng, bodySize(rng));
                note.colorIndex = rng.bounded(8);
                if (rng.bounded(3) == 0)
                    note.tags = {words(rng, 1), words(rng, 1)};
                ids << note.id;
            } else {
                // One burst can pick the same note twice. As current is updated before the save
                // has completed, the second pick builds on the first, for example rev 6 after rev
                // 5.
                note = current.value(ids.at(rng.bounded(int(ids.size()))));
                const qint64 revision = CrashCommon::revisionOf(note);
                // Cuts the old suffix, so "draft (rev 7)" becomes "draft" and then "draft (rev 8)"
                // instead of collecting suffixes.
                const QString base = note.title.left(note.title.lastIndexOf(QStringLiteral(" (rev ")));
                note.title = CrashCommon::titleWithRevision(base, revision + 1);
                // An edit: the body grows, shrinks or is retyped, like typing between auto-saves.
                note.body = rng.bounded(3) == 0 ? richBody(rng, bodySize(rng))
                                                : richBody(rng, qMax<qsizetype>(200, note.body.size() / 2 + int(rng.bounded(400))));
            }
            note.lastEdited = clock.nowLocal();
            current.insert(note.id, note);
            auto task = service.upsertNote(note);
            pending.push_back({note, std::move(task)});
        }
        // The whole burst has been started before the first wait. Waiting in the same order keeps
        // the log in the order of the saves.
        for (Pending &p : pending) {
            try {
                waitForTask(std::move(p.task));
            } catch (const std::exception &e) {
                std::fprintf(stderr, "crash_writer: save of %s failed: %s\n", qPrintable(p.note.id), e.what());
                return 4;
            }
            // The trailing newline marks the line as complete; crash_check drops a last line
            // without one.
            const QByteArray line = p.note.id.toUtf8() + ' ' + QByteArray::number(CrashCommon::revisionOf(p.note))
                                    + ' ' + CrashCommon::contentHash(p.note) + '\n';
            // Logged after the save has completed and not before, or a kill in between would look
            // like a lost save. A short write counts as a failure, and the sync puts the line on
            // disk before the next save is logged.
            if (::write(ack, line.constData(), size_t(line.size())) != line.size() || ::fsync(ack) != 0) {
                std::perror("crash_writer: acknowledgement log");
                return 2;
            }
            ++done;
        }
    }
    ::close(ack);
    return 0;
}
