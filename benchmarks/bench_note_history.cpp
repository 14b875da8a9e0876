// What the version history costs start-up and auto-save at 10,000 notes: no history at
// all, a history with no file yet, and a full one (about 20 MB) beside the notes.
// Prints figures; never fails on time.

#include "collection_generator.h"

#include "platform/preferences_store.h"
#include "platform/wait_for.h"
#include "services/note_history.h"
#include "services/notes_service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

double ms(qint64 nanos) { return double(nanos) / 1e6; }

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double maxOf(const std::vector<double> &v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

Note edited(const Note &note, int round)
{
    Note n = note;
    n.body.insert(std::max<qsizetype>(0, n.body.size() - 2), round % 2 ? QStringLiteral("x") : QStringLiteral("yz"));
    return n;
}

// The longest stretch the UI thread did not get back to its event loop while `work` ran.
struct GapWatch
{
    QTimer tick;
    QElapsedTimer since;
    double longest = 0;
    GapWatch()
    {
        tick.setInterval(1);
        QObject::connect(&tick, &QTimer::timeout, [this] {
            longest = std::max(longest, ms(since.nsecsElapsed()));
            since.start();
        });
        since.start();
        tick.start();
    }
};

enum class Mode { Absent, NoFile, Present };
const char *name(Mode m)
{
    switch (m) {
    case Mode::Absent: return "no history";
    case Mode::NoFile: return "history, no file yet";
    case Mode::Present: return "history file present";
    }
    return "";
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    BenchCollection::Options options;
    options.noteCount = 10000;
    const BenchCollection::Collection collection = BenchCollection::generate(options);
    const QString base = dir.filePath(QStringLiteral("base.json"));
    {
        PreferencesStore store(base);
        waitForTask(BenchCollection::store(store, collection));
    }

    // A full history: five versions each of 4,000 notes, capped at the default 20 MB.
    const QString fullHistory = dir.filePath(QStringLiteral("full-history.json"));
    {
        QElapsedTimer t;
        t.start();
        NoteHistory history(fullHistory, Clock::system());
        for (int round = 0; round < 5; ++round) {
            for (int i = 0; i < 4000; ++i)
                history.keep(edited(collection.notes.at(i), round), NoteHistory::Reason::BeforeSync);
            waitForTask(history.whenLoaded());
        }
        waitForTask(history.flush());
        std::printf("history file: %d versions, %.1f MB, made in %.0f ms\n", int(history.versionCount()),
                    double(QFileInfo(fullHistory).size()) / 1e6, ms(t.nsecsElapsed()));
    }

    for (Mode mode : {Mode::Absent, Mode::NoFile, Mode::Present}) {
        std::vector<double> startup, firstSave, loaded, save, saveWithVersion, written, gaps;
        for (int run = 0; run < 5; ++run) {
            QTemporaryDir folder;
            const QString prefs = folder.filePath(QStringLiteral("preferences.json"));
            QFile::copy(base, prefs);
            const QString historyPath = NoteHistory::pathBeside(prefs);
            if (mode == Mode::Present)
                QFile::copy(fullHistory, historyPath);
            Clock clock = Clock::fixed(collection.nowMicros);

            // Start-up: the store read, the history made, the notes decoded for the list.
            QElapsedTimer t;
            t.start();
            auto store = std::make_unique<PreferencesStore>(prefs);
            std::unique_ptr<NoteHistory> history;
            if (mode != Mode::Absent) {
                history = std::make_unique<NoteHistory>(historyPath, clock);
                history->attachTo(*store);
            }
            NotesService notes(*store, clock);
            waitForTask(notes.decodeStoredNotes());
            startup.push_back(ms(t.nsecsElapsed()));

            const QList<Note> all = waitForTask(notes.loadNotes());
            const Note original = all.at(all.size() / 2);

            // The first auto-save starts an edit session: the history is read now, off the UI thread.
            t.start();
            if (history)
                QObject::connect(history.get(), &NoteHistory::loaded, [&] { loaded.push_back(ms(t.nsecsElapsed())); });
            auto first = notes.upsertNote(edited(original, 0));
            firstSave.push_back(ms(t.nsecsElapsed()));
            waitForTask(std::move(first));
            if (history)
                waitForTask(history->whenLoaded());

            // Auto-saves while typing: within the 10 minutes, no version is taken.
            for (int round = 1; round <= 20; ++round) {
                clock.advance(3LL * 1000000);
                t.start();
                auto task = notes.upsertNote(edited(original, round));
                save.push_back(ms(t.nsecsElapsed()));
                waitForTask(std::move(task));
            }
            // Saves 10 minutes apart: each takes a version and rewrites the history file.
            for (int round = 21; round <= 25; ++round) {
                clock.advance(10LL * 60 * 1000000);
                GapWatch watch;
                t.start();
                auto task = notes.upsertNote(edited(original, round));
                saveWithVersion.push_back(ms(t.nsecsElapsed()));
                QElapsedTimer w;
                w.start();
                if (history)
                    waitForTask(history->flush());
                written.push_back(ms(w.nsecsElapsed()));
                waitForTask(std::move(task));
                gaps.push_back(watch.longest);
            }
            history.reset();
            store.reset();
        }
        std::printf("%-22s start-up %.1f ms | first auto-save returns %.2f ms, history read after %.0f ms | "
                    "auto-save %.2f ms (max %.2f) | auto-save taking a version %.2f ms (max %.2f), history on disk "
                    "after %.0f ms, longest UI-thread gap meanwhile %.1f ms\n",
                    name(mode), median(startup), median(firstSave), median(loaded), median(save), maxOf(save),
                    median(saveWithVersion), maxOf(saveWithVersion), median(written), maxOf(gaps));
    }
    return 0;
}
