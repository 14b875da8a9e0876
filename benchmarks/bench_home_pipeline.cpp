// What the home screen's list costs the UI thread with 10,000 active notes (or as many
// as NUVRA_BENCH_NOTES says): loading them into the model, a keystroke in the search
// field, a change of sort order.

#include "platform/wait_for.h"
#include "collection_generator.h"

#include "controllers/settings_controller.h"
#include "document/note_preview.h"
#include "platform/preferences_store.h"
#include "state/home_screen_state.h"
#include "state/vello_notes_app.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <map>
#include <vector>

namespace {

using SortOrder = SettingsController::SortOrder;

// NUVRA_BENCH_NOTES sets another size (the search target is also checked at 50,000).
const qsizetype kNotes = [] {
    bool ok = false;
    const qsizetype n = qEnvironmentVariableIntValue("NUVRA_BENCH_NOTES", &ok);
    // The override counts only when the variable holds a whole number above zero; unset, "0", "-5"
    // or "10k" all leave 10,000.
    return ok && n > 0 ? n : qsizetype(10000);
}();

double ms(qint64 nanos) { return double(nanos) / 1e6; }

// Every generated note made active, so the list holds all 10,000.
QList<Note> activeNotes(const BenchCollection::Collection &c)
{
    // Works on a copy, so the caller decides whether the collection itself changes.
    QList<Note> notes = c.notes;
    for (Note &n : notes) {
        n.isArchived = false;
        // A note is active only when it is neither archived nor deleted, so both marks are taken
        // off.
        n.deletedAt.reset();
    }
    return notes;
}

// The tag on the most notes.
QString commonestTag(const QList<Note> &notes)
{
    // The map keeps tags in sorted order and max_element returns the first maximum, so between two
    // tags on equally many notes the one that sorts first wins, the same on every run.
    std::map<QString, int> counts;
    for (const Note &n : notes) {
        for (const QString &tag : n.tags)
            ++counts[tag];
    }
    // The result is dereferenced without a check for an empty map, so at least one note must carry
    // a tag.
    return std::max_element(counts.begin(), counts.end(), [](auto &a, auto &b) { return a.second < b.second; })->first;
}

// Each entry is the search text after one more letter. The keystroke tests append an empty text,
// which makes a cycle of eight.
const QStringList kWord = {"m", "me", "mee", "meet", "meeti", "meetin", "meeting"};

} // namespace

// One store, app and home state are built in initTestCase and shared by the tests. A test that
// changes the search, tag or order therefore puts them back to no filter and newest first, so that
// the next one does not start from its leftovers.
class BenchHomePipeline : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    BenchCollection::Collection m_collection;
    QList<Note> m_notes;
    QString m_tag;
    // Members are destroyed in reverse order: the home state goes before the app it points to,
    // then the settings, the store and at last the folder with the file. Keep this order when
    // adding members.
    std::unique_ptr<PreferencesStore> m_store;
    std::unique_ptr<SettingsController> m_settings;
    std::unique_ptr<VelloNotesApp> m_app;
    std::unique_ptr<HomeScreenState> m_home;

    static void addOrders()
    {
        QTest::addColumn<SortOrder>("order");
        QTest::newRow("newest first") << SortOrder::NewestFirst;
        QTest::newRow("oldest first") << SortOrder::OldestFirst;
        QTest::newRow("alphabetical") << SortOrder::Alphabetical;
        QTest::newRow("by colour") << SortOrder::ByColor;
    }

    void resetFilters(SortOrder order)
    {
        m_home->setSearchText(QString());
        m_home->clearTags();
        m_home->notes()->setSortOrder(order);
    }

    void startTyping(SortOrder order, bool withTag)
    {
        resetFilters(order);
        // The tags were cleared just above, so the toggle can only switch this tag on.
        if (withTag)
            m_home->toggleTag(m_tag);
        QCoreApplication::processEvents(); // ranks made after a change, as the event loop would
    }

    static void addKeystrokeRows()
    {
        QTest::addColumn<SortOrder>("order");
        QTest::addColumn<bool>("withTag");
        const std::pair<const char *, SortOrder> orders[] = {{"newest first", SortOrder::NewestFirst},
                                                             {"oldest first", SortOrder::OldestFirst},
                                                             {"alphabetical", SortOrder::Alphabetical},
                                                             {"by colour", SortOrder::ByColor}};
        // Four orders, each without and with the tag, give eight rows.
        for (const auto &[name, order] : orders) {
            QTest::addRow("%s", name) << order << false;
            QTest::addRow("%s, tag selected", name) << order << true;
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        BenchCollection::Options options;
        options.noteCount = kNotes;
        m_collection = BenchCollection::generate(options);
        // Replaced before the collection is stored, so the file holds the same active notes that
        // m_notes hands to the models. Otherwise the count checked at the end of this method would
        // not match kNotes.
        m_collection.notes = activeNotes(m_collection);
        m_notes = m_collection.notes;
        m_tag = commonestTag(m_notes);
        m_store = std::make_unique<PreferencesStore>(m_dir.filePath(QStringLiteral("preferences.json")));
        waitForTask(BenchCollection::store(*m_store, m_collection));
        m_settings = std::make_unique<SettingsController>(SettingsService(*m_store));
        m_app = std::make_unique<VelloNotesApp>(m_settings.get(), StartupFlags{}, QString(), m_store.get(),
                                                Clock::fixed(m_collection.nowMicros));
        m_home = std::make_unique<HomeScreenState>();
        m_home->setApp(m_app.get());
        // The spy exists before componentComplete() starts the load, so a signal sent during that
        // call is counted too.
        QSignalSpy done(m_home.get(), &HomeScreenState::initialLoadDone);
        QElapsedTimer t;
        double listed = 0;
        // Each change of the loading state overwrites the figure, so what is reported is the time
        // of the last change seen.
        connect(m_home.get(), &HomeScreenState::isLoadingChanged, this, [&] { listed = ms(t.nsecsElapsed()); });
        t.start();
        m_home->componentComplete();
        // The count is looked at first because wait() only returns true for a further signal, not
        // for one that has already come.
        QVERIFY(done.count() || done.wait(60000));
        qInfo("start-up of a new store object: list shown after %.0f ms, purge on disk after %.0f ms (%d notes)",
              listed, ms(t.nsecsElapsed()), m_home->noteCount());
        // The lambda refers to t and listed, which end with this method; a later loading change
        // would write to dead variables.
        disconnect(m_home.get(), &HomeScreenState::isLoadingChanged, this, nullptr);
        QCOMPARE(m_home->noteCount(), int(kNotes));
        int tagged = 0;
        for (const Note &n : m_notes)
            tagged += n.tags.contains(m_tag);
        qInfo("tag used for filtering: '%s' on %d notes", qPrintable(m_tag), tagged);
    }

    // Loading the notes into an empty model: previews cleaned, search texts lower-cased.
    void loadIntoModel()
    {
        // The model is made inside the loop so that each round starts empty; its destruction is
        // part of the figure as well.
        QBENCHMARK {
            NoteListModel model;
            model.setNotes(m_notes);
        }
    }

    // Not a benchmark: where loading spends its time.
    void loadParts()
    {
        QElapsedTimer t;
        t.start();
        // The lengths are added up and printed so that the compiler cannot drop the work being
        // timed.
        qsizetype chars = 0;
        for (const Note &n : std::as_const(m_notes))
            chars += cleanPreview(n.body).size();
        const double preview = ms(t.nsecsElapsed());
        t.start();
        for (const Note &n : std::as_const(m_notes))
            chars += n.body.toLower().size() + n.title.toLower().size();
        const double lower = ms(t.nsecsElapsed());
        qInfo("load parts: previews %.1f ms, lower-casing %.1f ms (%lld characters)", preview, lower,
              qlonglong(chars));
    }

    // A reload with nothing changed: the rows are compared, none rebuilt.
    void reloadUnchanged()
    {
        // The first fill stays outside the timed loop, which then passes the same list again.
        NoteListModel model;
        model.setNotes(m_notes);
        QBENCHMARK {
            model.setNotes(m_notes);
        }
    }

    // One keystroke: each round sets the next of "m", "me", ... "meeting", "" (the
    // field cleared), so the figure is the mean over those eight keystrokes.
    void keystroke_data() { addKeystrokeRows(); }
    void keystroke()
    {
        QFETCH(SortOrder, order);
        QFETCH(bool, withTag);
        startTyping(order, withTag);
        QStringList texts = kWord;
        texts << QString();
        // Counts on across the benchmark's iterations: 0 gives "m", 6 gives "meeting", 7 the empty
        // text, and 8 starts again at "m".
        int round = 0;
        QBENCHMARK {
            m_home->setSearchText(texts.at(round++ % texts.size()));
            m_home->notes()->rowCount();
        }
        resetFilters(SortOrder::NewestFirst);
    }

    // Not a benchmark: each keystroke on its own, the worst of several passes.
    void keystrokeWorst_data() { addKeystrokeRows(); }
    void keystrokeWorst()
    {
        QFETCH(SortOrder, order);
        QFETCH(bool, withTag);
        startTyping(order, withTag);
        QStringList texts = kWord;
        texts << QString();
        // One slot for each text, holding its slowest time over the nine passes: 1.2, 3.4 and 0.9
        // ms would leave 3.4.
        std::vector<double> worst(size_t(texts.size()), 0);
        QList<int> shown;
        for (int pass = 0; pass < 9; ++pass) {
            // Emptied for each pass, so the counts printed are those of the last pass and their
            // positions match those in texts.
            shown.clear();
            QElapsedTimer t;
            for (qsizetype i = 0; i < texts.size(); ++i) {
                t.start();
                m_home->setSearchText(texts.at(i));
                // The row count is read before the clock is, so work the model might put off until
                // it is asked also counts.
                shown << m_home->notes()->rowCount();
                worst[size_t(i)] = std::max(worst[size_t(i)], ms(t.nsecsElapsed()));
            }
        }
        QString line;
        for (qsizetype i = 0; i < texts.size(); ++i)
            line += QStringLiteral(" '%1' %2 (%3 rows)").arg(texts.at(i)).arg(worst[size_t(i)], 0, 'f', 2).arg(shown.at(i));
        qInfo("ms:%s", qPrintable(line));
        resetFilters(SortOrder::NewestFirst);
    }

    // A change of sort order, applied at once: each round switches between this
    // order and another one.
    void sortOrderChange_data() { addOrders(); }
    void sortOrderChange()
    {
        QFETCH(SortOrder, order);
        // The two orders must differ, or a round would change nothing. Only the newest-first row
        // needs oldest first as its partner.
        const SortOrder other = order == SortOrder::NewestFirst ? SortOrder::OldestFirst : SortOrder::NewestFirst;
        // Starts from the other order, because the first flip turns true and picks this one; so
        // the first round is already a real change.
        resetFilters(other);
        bool flip = false;
        QBENCHMARK {
            m_home->notes()->setSortOrder((flip = !flip) ? order : other);
            m_home->notes()->rowCount();
        }
        resetFilters(SortOrder::NewestFirst);
    }

    void cleanupTestCase()
    {
        // The home state goes first, then the store's pending writes are awaited while the
        // temporary folder still exists.
        m_home.reset();
        waitForTask(m_store->flush());
    }
};

// Runs on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(BenchHomePipeline)
#include "bench_home_pipeline.moc"
