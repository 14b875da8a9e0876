/*
 * Times a merge, an encode and a decode on one pair of payloads that initTestCase builds once. The
 * tests only read the pair, so they do not depend on each other's order, and each checks its
 * result after the timed block.
 */
#include "collection_generator.h"
#include "services/sync_payload.h"

#include <QtTest>

// Merging two 10,000-note payloads, and writing and reading the backup document.
class BenchSyncMerge : public QObject
{
    Q_OBJECT

    SyncPayload m_local;
    SyncPayload m_remote;

private slots:
    void initTestCase()
    {
        BenchCollection::Options options;
        const auto a = BenchCollection::generate(options);
        m_local = SyncPayload{a.notes, a.folders, DateTime::fromInstant(a.nowMicros, true)};
        // The other machine: the same notes, every third one edited later there, plus 500 of its own.
        options.seed = 2;
        options.noteCount = 500;
        const auto b = BenchCollection::generate(options);
        m_remote = m_local;
        // Notes 0, 3, 6 and so on become one second (1,000,000 microseconds) newer than their
        // local copies, so the merge meets both equal and differing pairs.
        for (qsizetype i = 0; i < m_remote.notes.size(); i += 3)
            m_remote.notes[i].lastEdited = m_remote.notes[i].lastEdited.addMicros(1000000);
        for (Note n : b.notes) {
            // The suffix keeps these ids apart from those of the first collection; a shared id
            // would merge into an existing note and break the count of 500 extra notes.
            n.id += QStringLiteral("-b");
            m_remote.notes.append(n);
        }
    }

    void merge()
    {
        const Clock clock = Clock::system();
        SyncPayload merged;
        QBENCHMARK {
            merged = mergePayloads(m_local, m_remote, clock);
        }
        QCOMPARE(merged.notes.size(), m_local.notes.size() + 500);
    }

    void writeDocument()
    {
        QString json;
        QBENCHMARK {
            json = m_remote.toJson();
        }
        QVERIFY(!json.isEmpty());
    }

    void readDocument()
    {
        const QString json = m_remote.toJson();
        SyncPayload read;
        QBENCHMARK {
            read = SyncPayload::fromJsonText(json);
        }
        QCOMPARE(read.notes.size(), m_remote.notes.size());
    }
};

QTEST_GUILESS_MAIN(BenchSyncMerge)
#include "bench_sync_merge.moc"
