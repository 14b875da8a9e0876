// What the note store costs the UI thread at realistic collection sizes.

#include "platform/wait_for.h"
#include "collection_generator.h"
#include "fakes/memory_file_write.h"

#include "platform/preferences_store.h"
#include "services/notes_service.h"
#include "services/record_list_codec.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <map>
#include <vector>

namespace {

double ms(qint64 nanos) { return double(nanos) / 1e6; }

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

qsizetype activeCount(const QList<Note> &notes)
{
    return std::count_if(notes.begin(), notes.end(), [](const Note &n) { return !n.isArchived && !n.deletedAt; });
}

} // namespace

class BenchNotesStore : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::map<int, BenchCollection::Collection> m_collections;
    std::map<int, QString> m_files;
    int m_copies = 0;

    static void addSizes()
    {
        QTest::addColumn<int>("noteCount");
        QTest::newRow("1k") << 1000;
        QTest::newRow("10k") << 10000;
    }

    const BenchCollection::Collection &collection(int noteCount)
    {
        auto it = m_collections.find(noteCount);
        if (it == m_collections.end()) {
            BenchCollection::Options options;
            options.noteCount = noteCount;
            it = m_collections.emplace(noteCount, BenchCollection::generate(options)).first;
        }
        return it->second;
    }

    // The generated preferences file for a size, written once.
    QString baseFile(int noteCount)
    {
        auto it = m_files.find(noteCount);
        if (it == m_files.end()) {
            const QString path = m_dir.filePath(QStringLiteral("base-%1.json").arg(noteCount));
            PreferencesStore store(path);
            waitForTask(BenchCollection::store(store, collection(noteCount)));
            it = m_files.emplace(noteCount, path).first;
        }
        return it->second;
    }

    // A copy that a test may change without touching the base file.
    QString scratchFile(int noteCount)
    {
        const QString path = m_dir.filePath(QStringLiteral("scratch-%1.json").arg(++m_copies));
        if (!QFile::copy(baseFile(noteCount), path))
            qFatal("cannot copy the base file");
        return path;
    }

    // Every edit saves a slightly different body, as typing does.
    static Note edited(const Note &note, int round)
    {
        Note n = note;
        n.body = note.body;
        n.body.insert(qMax<qsizetype>(0, n.body.size() - 2), round % 2 ? QStringLiteral("x") : QStringLiteral("yz"));
        return n;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void notesTextSize_data() { addSizes(); }
    void notesTextSize()
    {
        QFETCH(int, noteCount);
        const QString text = RecordListCodec::encode(collection(noteCount).notes);
        const double mb = double(text.toUtf8().size()) / 1e6;
        qInfo("%d notes: notes text %.2f MB UTF-8 (%.2f M characters, %.0f bytes a note); file %.2f MB",
              noteCount, mb, double(text.size()) / 1e6, mb * 1e6 / noteCount,
              double(QFileInfo(baseFile(noteCount)).size()) / 1e6);
        QCOMPARE(collection(noteCount).notes.size(), noteCount);
    }

    // What the UI thread waits for before the window: the file read and scanned, the
    // notes left as text.
    void openStore_data()
    {
        addSizes();
        QTest::newRow("50k") << 50000;
    }
    void openStore()
    {
        QFETCH(int, noteCount);
        const QString path = baseFile(noteCount);
        QBENCHMARK {
            PreferencesStore store(path);
            QVERIFY(store.startupProblem().isEmpty());
        }
    }

    // App start: read and parse the whole file, then decode the notes.
    void openStoreAndLoadNotes_data() { addSizes(); }
    void openStoreAndLoadNotes()
    {
        QFETCH(int, noteCount);
        const QString path = baseFile(noteCount);
        QList<Note> active;
        QBENCHMARK {
            PreferencesStore store(path);
            NotesService service(store, Clock::system());
            active = waitForTask(service.loadNotes());
        }
        QCOMPARE(active.size(), activeCount(collection(noteCount).notes));
    }

    // The first read of the stored text: parse and decode, the file already in memory.
    void loadNotesFirstParse_data() { addSizes(); QTest::newRow("50k") << 50000; }
    void loadNotesFirstParse()
    {
        QFETCH(int, noteCount);
        PreferencesStore store(baseFile(noteCount));
        NotesService service(store, Clock::system());
        QList<Note> active;
        QBENCHMARK {
            store.setDecoded(NotesService::kKey, nullptr); // drops the decoded list, not the text
            active = waitForTask(service.loadNotes());
        }
        QCOMPARE(active.size(), activeCount(collection(noteCount).notes));
    }

    // Reads of an unchanged collection: filtering the kept decoded list.
    void loadNotesCached_data() { addSizes(); }
    void loadNotesCached()
    {
        QFETCH(int, noteCount);
        PreferencesStore store(baseFile(noteCount));
        NotesService service(store, Clock::system());
        QList<Note> active = waitForTask(service.loadNotes());
        QBENCHMARK {
            active = waitForTask(service.loadNotes());
        }
        QCOMPARE(active.size(), activeCount(collection(noteCount).notes));
    }

    // Saving one edited note: the part the UI thread waits for, until the task is returned.
    // The disk writes run on the writer thread and are only awaited after the loop.
    void upsertNote_data() { addSizes(); }
    void upsertNote()
    {
        QFETCH(int, noteCount);
        PreferencesStore store(scratchFile(noteCount));
        NotesService service(store, Clock::system());
        const QList<Note> active = waitForTask(service.loadNotes()); // decoded before timing
        const Note original = active.at(active.size() / 2);
        std::vector<QCoro::Task<void>> pending;
        int round = 0;
        QBENCHMARK {
            pending.push_back(service.upsertNote(edited(original, ++round)));
        }
        try {
            waitForTask(store.flush());
            for (auto &task : pending)
                waitForTask(std::move(task));
        } catch (const PreferenceWriteError &e) {
            QFAIL(e.what());
        }
        const QList<Note> after = waitForTask(service.loadAllNotes());
        QCOMPARE(after.size(), noteCount);
        const auto it = std::find_if(after.begin(), after.end(), [&](const Note &n) { return n.id == original.id; });
        QVERIFY(it != after.end());
        QCOMPARE(it->body, edited(original, round).body);
    }

    // Encoding the whole list, which every change does on the UI thread.
    void encodeNotes_data() { addSizes(); }
    void encodeNotes()
    {
        QFETCH(int, noteCount);
        const QList<Note> &notes = collection(noteCount).notes;
        QString text;
        QBENCHMARK {
            text = RecordListCodec::encode(notes);
        }
        QVERIFY(text.startsWith(QLatin1Char('[')) && text.endsWith(QLatin1Char(']')));
    }

    // What one save of an edited note costs the store's writer thread for the notes
    // text: the unchanged notes' text copied from the file it replaces (here a file in
    // memory, so the disk's page cache is left out), the edited one encoded.
    void writerEncodeOneEdit_data() { addSizes(); }
    void writerEncodeOneEdit()
    {
        QFETCH(int, noteCount);
        QList<Note> notes = collection(noteCount).notes;
        RecordListCodec::RecordPlaces<Note> places;
        MemoryFileWrite<Note> write;
        write.encode(places, notes); // the first write after the read
        const qsizetype middle = notes.size() / 2;
        const Note original = notes.at(middle);
        int round = 0;
        QBENCHMARK {
            write.previous.swap(write.out);
            write.out.resize(0);
            notes[middle] = edited(original, ++round);
            write.encode(places, notes);
        }
        QCOMPARE(RecordListCodec::decodeEscaped<Note>(write.out, "notes").at(middle).body, notes.at(middle).body);
    }

    // A whole save as the editor makes it, until it is on disk (writer thread and disk).
    void saveUntilOnDisk_data() { addSizes(); }
    void saveUntilOnDisk()
    {
        QFETCH(int, noteCount);
        PreferencesStore store(scratchFile(noteCount));
        NotesService service(store, Clock::system());
        const QList<Note> active = waitForTask(service.loadNotes());
        const Note original = active.at(active.size() / 2);
        waitForTask(service.upsertNote(edited(original, 0))); // the first write after the read
        int round = 0;
        QBENCHMARK {
            waitForTask(service.upsertNote(edited(original, ++round)));
        }
    }

    // Not a benchmark: prints where one save spends its time, and how long until it is on disk.
    void upsertNoteParts_data() { addSizes(); }
    void upsertNoteParts()
    {
        QFETCH(int, noteCount);
        PreferencesStore store(scratchFile(noteCount));
        NotesService service(store, Clock::system());
        const QList<Note> active = waitForTask(service.loadNotes());
        const Note original = active.at(active.size() / 2);

        constexpr int kRounds = 7;
        std::vector<double> copyEdit, encode, storeSet, syncTotal, onDisk;
        QElapsedTimer t;
        for (int round = 1; round <= kRounds; ++round) {
            const Note note = edited(original, round);

            // The same steps upsertNote takes, timed one by one.
            t.start();
            QList<Note> all = waitForTask(service.loadAllNotes());
            const auto it = std::find_if(all.begin(), all.end(), [&](const Note &n) { return n.id == note.id; });
            *it = note; // detaches the shared list
            copyEdit.push_back(ms(t.nsecsElapsed()));

            // Encoding happens on the store's writer thread; timed here for reference.
            t.start();
            const QString text = RecordListCodec::encode(all);
            encode.push_back(ms(t.nsecsElapsed()));

            t.start();
            auto shared = std::make_shared<const QList<Note>>(std::move(all));
            auto set = store.setEncodedString(NotesService::kKey, shared,
                                              [shared] { return RecordListCodec::encode(*shared); });
            storeSet.push_back(ms(t.nsecsElapsed()));
            waitForTask(std::move(set));

            t.start();
            auto task = service.upsertNote(edited(original, round + 1));
            syncTotal.push_back(ms(t.nsecsElapsed()));
            waitForTask(std::move(task));
            onDisk.push_back(ms(t.nsecsElapsed()));
        }
        qInfo("%d notes, median of %d: upsertNote returns after %.2f ms "
              "(list copy+edit %.2f, encode %.2f, store set %.2f); on disk after %.2f ms",
              noteCount, kRounds, median(syncTotal), median(copyEdit), median(encode), median(storeSet),
              median(onDisk));
    }
};

QTEST_GUILESS_MAIN(BenchNotesStore)
#include "bench_notes_store.moc"
