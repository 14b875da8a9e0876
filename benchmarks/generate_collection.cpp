// Writes a preferences file holding a large generated collection.
//   generate_collection OUT.json [--notes N] [--seed S] [--theme light|dark] [--seen-intro]

#include "platform/wait_for.h"
#include "collection_generator.h"

#include "platform/preferences_store.h"
#include "services/record_list_codec.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

// Checks every argument before it touches the output file, so a mistyped option leaves an existing
// file as it was. Returns 0 on success and 1 on failure.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Writes a preferences file with a generated note collection."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("OUT.json"), QStringLiteral("The preferences file to write (replaced)."));
    const QCommandLineOption notesOption(QStringLiteral("notes"), QStringLiteral("Number of notes (default 10000)."), QStringLiteral("N"), QStringLiteral("10000"));
    const QCommandLineOption seedOption(QStringLiteral("seed"), QStringLiteral("Random seed (default 1)."), QStringLiteral("S"), QStringLiteral("1"));
    const QCommandLineOption themeOption(QStringLiteral("theme"), QStringLiteral("light or dark."), QStringLiteral("MODE"));
    const QCommandLineOption introOption(QStringLiteral("seen-intro"), QStringLiteral("Mark the splash and onboarding as done."));
    parser.addOptions({notesOption, seedOption, themeOption, introOption});
    // Prints and exits by itself for --help or an unknown option, so the code below sees known
    // options only.
    parser.process(app);

    // Returns the exit code so that a check can report and leave in one statement.
    auto fail = [](const QString &message) {
        std::fprintf(stderr, "generate_collection: %s\n", qPrintable(message));
        return 1;
    };
    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 1)
        return fail(QStringLiteral("expected exactly one output file (see --help)"));
    bool ok = false;
    BenchCollection::Options options;
    // Each conversion overwrites ok, so it has to be tested before the next one. Text such as
    // "12abc" fails; 0 is accepted and gives an empty note list.
    options.noteCount = parser.value(notesOption).toLongLong(&ok);
    if (!ok || options.noteCount < 0)
        return fail(QStringLiteral("--notes needs a non-negative number"));
    options.seed = parser.value(seedOption).toULongLong(&ok);
    if (!ok)
        return fail(QStringLiteral("--seed needs a non-negative number"));
    const QString theme = parser.value(themeOption);
    // Without the option the value is an empty string, so isSet decides whether it is checked at
    // all.
    if (parser.isSet(themeOption) && theme != u"light" && theme != u"dark")
        return fail(QStringLiteral("--theme is light or dark"));

    const QString out = positional.first();
    // The store would keep what is already there; the file must hold only the new data.
    if (QFile::exists(out) && !QFile::remove(out))
        return fail(QStringLiteral("cannot replace %1").arg(out));

    // nowMicros stays 0, so the collection is dated from today's 00:00 UTC: the same arguments
    // give different times on another day.
    const BenchCollection::Collection collection = BenchCollection::generate(options);
    try {
        // Lives inside the try block, so it is destroyed before the file size is read below.
        PreferencesStore store(out);
        waitForTask(BenchCollection::store(store, collection));
        // Stored as 2 for dark and 1 for light; without --theme the key is not written.
        if (parser.isSet(themeOption))
            waitForTask(store.setInt(QStringLiteral("theme_mode"), theme == u"dark" ? 2 : 1));
        if (parser.isSet(introOption)) {
            waitForTask(store.setBool(QStringLiteral("has_seen_splash"), true));
            waitForTask(store.setBool(QStringLiteral("onboarding_complete"), true));
        }
        // Waited for inside the try block, so an exception from it also ends in a message and exit
        // code 1.
        waitForTask(store.flush());
    } catch (const std::exception &e) {
        return fail(QString::fromStdString(e.what()));
    }

    // Encoded a second time only to measure it. This counts UTF-16 units while the file size is in
    // bytes, so the two figures are not directly comparable.
    const qsizetype notesChars = RecordListCodec::encode(collection.notes).size();
    std::printf("%s: %lld notes, %lld folders; notes text %.2f M characters; file %.2f MB\n",
                qPrintable(out), qlonglong(collection.notes.size()), qlonglong(collection.folders.size()),
                double(notesChars) / 1e6, double(QFileInfo(out).size()) / 1e6);
    return 0;
}
