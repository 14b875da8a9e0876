/*
 * Drives the home screen's state object without any QML: a test seeds the store through
 * NotesService or as raw text, starts a HomeScreenState, acts on it and compares the ids shown,
 * the signals sent and the text stored. Seeding comes before open(), because the state reads the
 * store when it starts. Later changes made straight in the store reach the list only through a
 * reload, such as the one after the editor closes. Swipes change the list at once and the store
 * later, so tests look at the list before awaiting and at the store after.
 */
#include "core/test_support.h"

#include "controllers/settings_controller.h"
#include "models/palette.h"
#include "services/folders_service.h"
#include "services/notes_service.h"
#include "state/home_screen_state.h"
#include "state/pin_dialogs.h"
#include "state/vello_notes_app.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTimer>
#include <QMutex>
#include <QSemaphore>
#include <QThreadPool>
#include "app_fixture.h"

#include <QtTest>

#include <algorithm>

#ifdef Q_OS_LINUX
#include <sched.h>
#endif

// Lets QList<UnreadableNote> travel through the QVariant behind a test data column.
Q_DECLARE_METATYPE(UnreadableNote)

namespace {

constexpr qint64 kNow = 1717243200LL * 1000000LL; // 2024-06-01T12:00:00Z
// In microseconds like kNow, so days can be subtracted from it directly.
constexpr qint64 kDay = 86400LL * 1000000LL;

// A body in its stored rich form, a JSON list of inserts. The card and the search see only its
// text, "call Anna".
const QString kRich = QStringLiteral("[{\"insert\":\"call Anna\\n\"}]");

// A stored note edited `daysAgo` before kNow.
Note note(const QString &id, const QString &title = QString(), int daysAgo = 1)
{
    Note n;
    n.id = id;
    n.title = title;
    // The id becomes part of the searchable text. That is why search() replaces the body of "in
    // bold": otherwise its id alone would match the query "bold".
    n.body = QStringLiteral("body of ") + id;
    n.lastEdited = DateTime::fromInstant(kNow - daysAgo * kDay, false);
    return n;
}

// Takes the note by value and returns the changed copy, so a variation can be written inside a
// list of notes.
Note with(Note n, const std::function<void(Note &)> &change)
{
    change(n);
    return n;
}

} // namespace

using SortOrder = SettingsController::SortOrder;

#ifdef Q_OS_LINUX
namespace {
// The scheduling policy of every thread the shared pool has: as many jobs as it may run
// at once, each held until all have started, so each is on a thread of its own.
QList<int> sharedPoolPolicies()
{
    QThreadPool *pool = QThreadPool::globalInstance();
    const int n = pool->maxThreadCount();
    // Jobs release `started` once they have reported, then block on `go`. While all of them block,
    // the pool cannot reuse a thread for two jobs.
    QSemaphore started, go;
    QMutex mutex;
    QList<int> policies;
    for (int k = 0; k < n; ++k) {
        // Capturing the locals by reference is fine only because waitForDone() below keeps this
        // function from returning while a job still runs.
        pool->start([&] {
            {
                // The lock is held for the append alone. If it were kept while waiting for `go`,
                // the second job could never report, `started` would never reach n, and the
                // function would hang.
                const QMutexLocker lock(&mutex);
                // 0 means the calling thread, so this has to run inside the job.
                policies.append(sched_getscheduler(0));
            }
            started.release();
            go.acquire();
        });
    }
    // Returns only when n jobs are running at the same time, so a pool thread held for good by
    // some other job would block here forever.
    started.acquire(n);
    go.release(n);
    pool->waitForDone();
    return policies;
}
} // namespace
#endif

class TestHomeState : public QObject, private AppFixture
{
    Q_OBJECT


    NotesService notesService() { return NotesService(*t->store, clock); }
    // Replaces the whole list but does not set last_data_modified, which
    // startUpAlwaysRunsThePurge() and newNoteWaitsForTheChoice() depend on.
    void storeNotes(const QList<Note> &notes) { await(notesService().replaceAllNotes(notes)); }
    void storeFolders(const QList<Folder> &folders)
    {
        await(FoldersService(*t->store, clock).replaceAllFolders(folders));
    }
    QList<Note> stored() { return await(notesService().loadAllNotes()); }

    // A state started as QML starts it, after its first load.
    std::unique_ptr<HomeScreenState> open(PinDialogs *pins = nullptr)
    {
        auto state = std::make_unique<HomeScreenState>();
        // Both properties have to be set before componentComplete(), which starts the load. With
        // no dialogs given, the state gets a null pointer, which is enough for tests that never
        // ask for a PIN.
        state->setProperty("app", QVariant::fromValue(app.get()));
        state->setProperty("pinDialogs", QVariant::fromValue(pins));
        QSignalSpy done(state.get(), &HomeScreenState::initialLoadDone);
        state->componentComplete();
        // Checks the count first, as a signal sent during componentComplete() would not end the
        // wait. Text that cannot be read as a list never sends this signal, so such a test starts
        // its state by hand.
        if (done.isEmpty() && !done.wait(5000))
            qWarning("the first load did not finish");
        return state;
    }

    // Reads notes(), the filtered and sorted view. Tests about the content of a row use
    // loadedNotes() instead, whose rows do not depend on the search.
    static QStringList shown(HomeScreenState &s)
    {
        QStringList ids;
        NoteDisplayModel *m = s.notes();
        for (int row = 0; row < m->rowCount(); ++row)
            ids << m->data(m->index(row, 0), NoteListModel::IdRole).toString();
        return ids;
    }
    // For tests that care which notes are shown and not in what order. search() sorts only the
    // shown side, so the ids in search_data() must already be in this order, capitals before small
    // letters.
    static QStringList sorted(QStringList ids)
    {
        ids.sort();
        return ids;
    }

private slots:
    void init() { startApp(kNow); }
    void cleanup()
    {
        stopApp();
    }

    void startUpPurgesThenLoads()
    {
        // Only "old", deleted 31 days ago, is purged from the store. "recent" was deleted a day
        // ago and is still stored, though like "archived" it is not shown.
        storeNotes({note("kept"), with(note("old"), [](Note &n) { n.deletedAt = DateTime::fromInstant(kNow - 31 * kDay, false); }),
                    with(note("recent"), [](Note &n) { n.deletedAt = DateTime::fromInstant(kNow - kDay, false); }),
                    with(note("archived"), [](Note &n) { n.isArchived = true; })});
        auto state = std::make_unique<HomeScreenState>();
        state->setProperty("app", QVariant::fromValue(app.get()));
        // Checked before the load is started, so the state must count as loading from its
        // creation; open() returns too late to see this.
        QVERIFY(state->isLoading());
        QSignalSpy done(state.get(), &HomeScreenState::initialLoadDone);
        state->componentComplete();
        QVERIFY(done.wait(5000));
        QVERIFY(!state->isLoading());
        QVERIFY(state->loadError().isEmpty());
        QCOMPARE(shown(*state), QStringList{"kept"});
        QCOMPARE(state->noteCount(), 1);
        QStringList left;
        for (const Note &n : stored())
            left << n.id;
        // Compared unsorted: the purge must also keep the order of the notes it leaves.
        QCOMPARE(left, (QStringList{"kept", "recent", "archived"}));
    }

    void startUpAlwaysRunsThePurge()
    {
        // Opening the screen purges, and a purge always rewrites and stamps, also when
        // nothing had expired.
        storeNotes({note("1"), with(note("2"), [](Note &n) { n.isArchived = true; })});
        // Makes sure seeding did not set the stamp, so that the one found below can only come from
        // opening the screen.
        QVERIFY(!t->store->contains("last_data_modified"));
        auto state = open();
        QCOMPARE(state->noteCount(), 1);
        // The time is kNow, so the stamp is taken from the fixture's clock and not from the
        // system's.
        QCOMPARE(t->store->getString("last_data_modified"), std::optional<QString>("2024-06-01T12:00:00.000Z"));
        QCOMPARE(await(notesService().loadAllNotes()).size(), 2);
    }

    void unreadableNotesShowAnErrorAndWriteNothing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("not JSON") << QStringLiteral("[{\"id\":");
        QTest::newRow("not an array") << QStringLiteral("{}");
    }
    void unreadableNotesShowAnErrorAndWriteNothing()
    {
        QFETCH(QString, text);
        // Set as raw text, because the service would only write a proper list.
        await(t->store->setString(NotesService::kKey, text));
        // The bytes are read from the file, so pending writes must reach it first; otherwise a
        // late write of the seed would look like a change made by the screen.
        await(t->store->flush());
        const QByteArray before = t->fileBytes();
        auto state = std::make_unique<HomeScreenState>();
        state->setProperty("app", QVariant::fromValue(app.get()));
        QSignalSpy done(state.get(), &HomeScreenState::initialLoadDone);
        state->componentComplete();
        // Waits for the loading flag, since the done signal is expected not to come.
        QTRY_VERIFY(!state->isLoading());
        // Gives a late signal the chance to arrive before its absence is checked.
        QTest::qWait(20);
        QCOMPARE(done.count(), 0); // no sync or tour over notes that cannot be read
        QVERIFY(state->loadError().contains(QDir::toNativeSeparators(t->path())));
        QVERIFY(state->loadError().contains(QStringLiteral("could not be read")));
        QCOMPARE(state->noteCount(), 0);
        // This form returns no task to await, hence the short wait and the flush before the bytes
        // are compared.
        state->swipeDelete("1"); // nothing to act on, and nothing written
        QTest::qWait(20);
        await(t->store->flush());
        QCOMPARE(t->fileBytes(), before);
    }

    // One note that cannot be read: the others show, and nothing is written.
    void notesThatCanBeReadShowBesideABadOne()
    {
        // The JSON is sound and just one field is bad: February has no 30th day. Unlike the broken
        // texts above, this affects one note and not the whole list.
        const QString bad = R"({"id":"7","title":"Groceries","body":"b","lastEdited":"2026-02-30T10:00:00","colorIndex":1})";
        await(t->store->setString(NotesService::kKey,
                                  "[" + note("a", "A").toJson() + "," + bad + "," + note("b", "B", 2).toJson() + "]"));
        await(t->store->flush());
        const QByteArray before = t->fileBytes();
        // Here the load does finish and reports so, which is why open() can be used.
        auto state = open();
        QVERIFY(!state->isLoading());
        QVERIFY(state->loadError().isEmpty());
        QCOMPARE(shown(*state), (QStringList{"a", "b"}));
        QCOMPARE(state->property("unreadableNotesMessage").toString(),
                 QStringLiteral("The note \"Groceries\" (the 2nd in the file) could not be read: its lastEdited "
                                "\"2026-02-30T10:00:00\" is not a date."));
        // The text offered is the stored entry character for character, so nothing of the note is
        // lost on the way.
        QCOMPARE(state->property("unreadableNotesText").toString(), bad);
        // While the choice is open a swipe changes neither the list nor the file, because saving
        // the list would have to decide what becomes of the unreadable entry.
        state->swipeDelete("a"); // waits for the choice: nothing written
        await(t->store->flush());
        QCOMPARE(t->fileBytes(), before);
        QCOMPARE(shown(*state), (QStringList{"a", "b"}));
    }

    // A new note asked for before the choice opens once it is made, and is saved with
    // the unreadable notes kept or moved.
    void newNoteWaitsForTheChoice_data()
    {
        QTest::addColumn<bool>("keep");
        QTest::newRow("keep them in the file") << true;
        QTest::newRow("move them to a file") << false;
    }
    void newNoteWaitsForTheChoice()
    {
        QFETCH(bool, keep);
        const QString bad = R"({"id":null,"title":"Old","body":"b","lastEdited":"2024-01-01","colorIndex":1})";
        await(t->store->setString(NotesService::kKey, "[" + bad + "," + note("a", "A").toJson() + "]"));
        auto state = open();
        QSignalSpy editor(state.get(), &HomeScreenState::editorRequested);
        QSignalSpy asked(state.get(), &HomeScreenState::unreadableNotesChoiceRequested);
        QSignalSpy said(state.get(), &HomeScreenState::snackBarRequested);
        // With the choice still open, the task ends by asking for it and sends no editor request.
        await(state->openEditorTask(QString()));
        QCOMPARE(asked.count(), 1);
        QCOMPARE(editor.count(), 0);
        // The purge at start-up would have set this stamp, so its absence shows that the purge was
        // held back too.
        QVERIFY(!t->store->contains("last_data_modified"));

        // Either choice releases the new note asked for earlier; openEditorTask() is not called a
        // second time.
        await(keep ? state->keepUnreadableNotesTask() : state->moveUnreadableNotesTask());
        // Polled, as the editor may be requested shortly after the task has ended.
        QTRY_COMPARE(editor.count(), 1);
        // An invalid QVariant in the first argument stands for "no existing note".
        QVERIFY(!editor.at(0).at(0).isValid()); // a new note
        QVERIFY(state->property("unreadableNotesMessage").toString().isEmpty());
        QCOMPARE(said.count(), 2); // what to do first, then what was done
        // The new note is saved as the editor saves it.
        await(notesService().upsertNote(note("new", "New", 0)));
        await(state->editorClosedTask(true));
        // "new" was edited zero days ago and "a" one day ago, so the new note comes first.
        QCOMPARE(shown(*state), (QStringList{"new", "a"}));
        const QString text = *t->store->getString(NotesService::kKey);
        // Kept means the exact stored text is still there after another save, moved means it is
        // gone from the list.
        QCOMPARE(text.contains(bad), keep);
        if (!keep) {
            // The file is looked for beside the preferences file, with a wildcard for the part of
            // the name that varies.
            const QStringList files = QDir(QFileInfo(t->path()).dir()).entryList({"preferences.unreadable-notes-*.json"});
            QCOMPARE(files.size(), 1);
            // The second message tells the user the name of the file, so it must be the one really
            // written.
            QVERIFY(said.at(1).at(0).toString().contains(files.first()));
            QFile moved(QFileInfo(t->path()).dir().filePath(files.first()));
            QVERIFY(moved.open(QIODevice::ReadOnly));
            QVERIFY(moved.readAll().contains(bad.toUtf8()));
        }
    }

    void unreadableNotesAreDescribed_data()
    {
        QTest::addColumn<QList<UnreadableNote>>("notes");
        QTest::addColumn<QString>("message");
        // Positions count from zero and the message from one, so 11 becomes "the 12th".
        auto u = [](qsizetype position, QString title, QString field, QString problem, QString value) {
            UnreadableNote n;
            n.position = position;
            n.title = title;
            n.field = field;
            n.problem = problem;
            n.value = value;
            return n;
        };
        const UnreadableNote groceries = u(11, "Groceries", "lastEdited", "is not a date", "\"2026-02-30T10:00:00\"");
        QTest::newRow("one") << QList<UnreadableNote>{groceries}
                             << "The note \"Groceries\" (the 12th in the file) could not be read: its lastEdited "
                                "\"2026-02-30T10:00:00\" is not a date.";
        // Only the first unreadable note is described in full; the other three are merely counted,
        // whatever is wrong with them.
        QTest::newRow("several") << QList<UnreadableNote>{groceries, u(20, "", "id", "is missing", ""),
                                                          u(21, "", "id", "is missing", ""), u(22, "", "", "is not a note", "")}
                                 << "The note \"Groceries\" (the 12th in the file) could not be read: its lastEdited "
                                    "\"2026-02-30T10:00:00\" is not a date, and 3 more notes could not be read.";
        // A title of blanks counts as none, so the sentence starts with the position. The value
        // null is not quoted, since "is missing" already says it, and a single further note takes
        // the singular.
        QTest::newRow("no title, id null") << QList<UnreadableNote>{u(0, " ", "id", "is missing", "null"), groceries}
                                           << "The 1st note in the file could not be read: its id is missing, and 1 more "
                                              "note could not be read.";
        QTest::newRow("id empty") << QList<UnreadableNote>{u(1, "", "id", "is empty", "\"\"")}
                                  << "The 2nd note in the file could not be read: its id is empty.";
        QTest::newRow("not an object") << QList<UnreadableNote>{u(2, "", "", "is not a note", "")}
                                       << "The 3rd note in the file could not be read: it is not a note.";
        // 113 ends in 13 and takes "th", although 3 alone takes "rd"; the next row shows that 21
        // takes "st".
        QTest::newRow("wrong type, 113th") << QList<UnreadableNote>{u(112, "T", "colorIndex", "is not a whole number", "3.0")}
                                           << "The note \"T\" (the 113th in the file) could not be read: its "
                                              "colorIndex 3.0 is not a whole number.";
        // A title of 50 characters is cut to 39 plus an ellipsis, 40 in all.
        QTest::newRow("21st, long title")
            << QList<UnreadableNote>{u(20, QString(50, 'x'), "tags", "is not a list of texts", "5")}
            << "The note \"" + QString(39, 'x') + "\u2026\" (the 21st in the file) could not be read: its tags 5 "
               "is not a list of texts.";
    }
    void unreadableNotesAreDescribed()
    {
        QFETCH(QList<UnreadableNote>, notes);
        QFETCH(QString, message);
        QCOMPARE(HomeScreenState::describeUnreadableNotes(notes), message);
    }

    void search_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<bool>("filtering");
        QTest::newRow("trimmed, any case") << "  Milk  " << QStringList{"milk"} << true;
        // The text a note shows is searched, never its stored markup.
        QTest::newRow("markup keys do not match") << "insert" << QStringList{} << true;
        // "in bold" has the word only as a format key in its markup and shows "loud", so it must
        // not be found.
        QTest::newRow("a format name matches only as text") << "bold" << QStringList{"says bold"} << true;
        // The stored markup of "says bold" has a quote right after "Bold", so a search over the
        // raw JSON would find this query.
        QTest::newRow("markup across a run boundary does not match") << "ld\"" << QStringList{} << true;
        // The runs "be " and "Bold" are joined before matching, otherwise neither would contain
        // the query.
        QTest::newRow("text split over runs matches whole") << "be bold" << QStringList{"says bold"} << true;
        QTest::newRow("tag only") << "gro" << QStringList{"tagged"} << true;
        QTest::newRow("body") << "ANNA" << QStringList{"rich"} << true;
        QTest::newRow("blank filters nothing")
            << "   " << QStringList{"in bold", "milk", "plain", "rich", "says bold", "tagged"} << false;
        QTest::newRow("no match") << "zebra" << QStringList{} << true;
    }
    void search()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, ids);
        QFETCH(bool, filtering);
        storeNotes({note("milk", "Buy MILK"), with(note("rich", "Plan"), [](Note &n) { n.body = kRich; }),
                    with(note("tagged", "Other"), [](Note &n) {
                        n.body = QStringLiteral("[{\"insert\":\"x\\n\"}]");
                        n.tags = {"Groceries"};
                    }),
                    note("plain", "Words"),
                    with(note("in bold", "Shout"), [](Note &n) {
                        n.body = QStringLiteral("[{\"insert\":\"loud\",\"attributes\":{\"bold\":true}},{\"insert\":\"\\n\"}]");
                    }),
                    with(note("says bold", "Style"), [](Note &n) {
                        n.body = QStringLiteral("[{\"insert\":\"be \"},{\"insert\":\"Bold\",\"attributes\":{\"italic\":true}},{\"insert\":\"\\n\"}]");
                    })});
        auto state = open();
        QSignalSpy filteringChanged(state.get(), &HomeScreenState::isFilteringChanged);
        state->startSearch();
        QVERIFY(state->isSearching());
        // Typed a character at a time, as the search field reports it.
        for (qsizetype n = 1; n <= text.size(); ++n)
            state->setSearchText(text.left(n));
        // The list reached keystroke by keystroke must be the one for the full text, with nothing
        // left over from shorter queries.
        QCOMPARE(sorted(shown(*state)), ids);
        QCOMPARE(state->isFiltering(), filtering);
        // Filtering is announced when it switches, not per keystroke. In "  Milk  " the two
        // leading blanks trim to nothing, M switches it on, and the remaining five characters send
        // no further signal.
        QCOMPARE(filteringChanged.count(), filtering ? 1 : 0);
        state->cancelSearch();
        QCOMPARE(state->searchText(), QString());
        QVERIFY(!state->isSearching());
        QVERIFY(!state->isFiltering());
        QCOMPARE(shown(*state).size(), 6);
    }

    // Keystrokes, edits, tags, sort orders and swipes, each checked against a plain
    // filter and stable sort of the same notes.
    void pipelineMatchesAPlainFilterAndSort()
    {
        // Chosen to overlap: "tea" is in "team" and "steam", "am" ends both, and several words
        // differ only in case or accents. "insert" is also a markup key, so a search in the raw
        // body would find too much.
        const QStringList words = {"milk", "Mila", "éclair", "ÉCOLE", "tea", "team", "steam", "am",
                                   "meeting", "MEET", "met", "insert", "straße", "日本", "a b"};
        const QStringList tagPool = {"A", "a", "b", "work", "Work", "éco"};
        // A fixed seed gives the same notes on every run, so a failure can be repeated.
        QRandomGenerator rng(7);
        // Picks from none up to `most` words; bounded() excludes its upper end, hence the + 1.
        auto phrase = [&](int most) {
            QStringList picked;
            for (int k = int(rng.bounded(most + 1)); k > 0; --k)
                picked << words.at(int(rng.bounded(int(words.size()))));
            return picked.join(' ');
        };
        QList<Note> notes;
        // Kept apart because the stored body of about half the notes is JSON, while a search must
        // match only the text it shows.
        QHash<QString, QString> bodyText; // what each body shows
        for (int i = 0; i < 300; ++i) {
            // 300 notes share 20 edit days, so many have equal times and the order among equals
            // gets tested too.
            Note n = note(QString::number(i), phrase(3), int(rng.bounded(20)));
            const QString text = phrase(12) + QStringLiteral(" filler text to make the body long enough ") + phrase(6);
            bodyText.insert(n.id, text);
            // The text is put between the quotes unescaped, which is valid JSON only as long as no
            // word contains a quote or a backslash.
            n.body = rng.bounded(2) ? text
                                    : QStringLiteral("[{\"insert\":\"") + text + QStringLiteral("\\n\"}]");
            for (int k = int(rng.bounded(4)); k > 0; --k) {
                const QString tag = tagPool.at(int(rng.bounded(int(tagPool.size()))));
                if (!n.tags.contains(tag))
                    n.tags << tag;
            }
            // Goes up to 11, beyond the ten colours. The expected order compares the stored
            // number, so 10 sorts after 9 and not beside 0.
            n.colorIndex = rng.bounded(12);
            n.isPinned = rng.bounded(10) == 0;
            notes << n;
        }
        storeNotes(notes);
        auto state = open();

        // Works out the right answer the plain way, from the whole list each time. It reads query,
        // tags and sort order from the state and settings, so it follows whatever the test has
        // just set.
        auto expected = [&] {
            const QString q = state->searchText().trimmed().toLower();
            QList<Note> kept;
            for (const Note &n : std::as_const(notes)) {
                bool hit = q.isEmpty() || n.title.toLower().contains(q) || bodyText[n.id].toLower().contains(q);
                for (const QString &tag : n.tags)
                    hit = hit || tag.toLower().contains(q);
                // A note needs every selected tag, matched in exact case, while the query above
                // needs only one hit in title, body or tags and ignores case.
                for (const QString &tag : state->selectedTags())
                    hit = hit && n.tags.contains(tag);
                if (hit)
                    kept << n;
            }
            const SortOrder order = settings->sortOrder();
            // A stable sort keeps equal notes in stored order, which the list must do as well.
            std::stable_sort(kept.begin(), kept.end(), [&](const Note &a, const Note &b) {
                // Pinned notes come first under each sort order, then both groups are sorted
                // alike.
                if (a.isPinned != b.isPinned)
                    return a.isPinned;
                switch (order) {
                case SortOrder::NewestFirst: return a.lastEdited > b.lastEdited;
                case SortOrder::OldestFirst: return a.lastEdited < b.lastEdited;
                case SortOrder::Alphabetical: return a.title.toLower() < b.title.toLower();
                case SortOrder::ByColor: return a.colorIndex < b.colorIndex;
                }
                // Not reached for the four orders; it gives the lambda a value on every path.
                return false;
            });
            QStringList ids;
            for (const Note &n : std::as_const(kept))
                ids << n.id;
            return ids;
        };
        auto type = [&](const QString &text) {
            // A failing QCOMPARE returns only from this lambda and the loops go on, so without
            // this check one fault would be reported for every later keystroke.
            if (QTest::currentTestFailed())
                return; // report the first difference only
            state->setSearchText(text);
            QCOMPARE(shown(*state), expected());
        };
        // Newest first is what a fresh state shows, so it comes last and every step of the loop is
        // a real change of order.
        const QList<SortOrder> orders = {SortOrder::Alphabetical, SortOrder::ByColor, SortOrder::OldestFirst,
                                         SortOrder::NewestFirst};
        for (const SortOrder order : orders) {
            await(settings->setSortOrder(order));
            QCOMPARE(shown(*state), expected());
            for (const QString &word : {QStringLiteral("meeting"), QStringLiteral("École"), QStringLiteral("am ")}) {
                for (qsizetype n = 1; n <= word.size(); ++n)
                    type(word.left(n)); // typed
                // Going back to shorter queries must bring notes back that a longer one had
                // removed; the last step, at 0, is the empty query.
                for (qsizetype n = word.size() - 1; n >= 0; --n)
                    type(word.left(n)); // rubbed out
                // For "meeting" this gives "g", "ng", "ing": each query contains the one before at
                // its end and not at its start.
                for (qsizetype n = 1; n <= word.size(); ++n)
                    type(word.right(n)); // typed from the end backwards
                // Replaces the whole query at once, with blanks to trim, capitals and a final
                // letter that changes the word.
                type(QStringLiteral("  ") + word.toUpper() + QStringLiteral("x"));
                type(QString());
            }
            // "a" and "Work" are picked because "A" and "work" are in the pool too and must not
            // count as the same tags.
            state->toggleTag("a");
            type(QStringLiteral("te"));
            type(QStringLiteral("tea"));
            state->toggleTag("Work");
            QCOMPARE(shown(*state), expected());
            state->clearTags();
            QCOMPARE(shown(*state), expected());
            // The query "tea" is still set here, so the note swiped is one from a filtered list.
            // With fewer than four shown, value() gives an empty id, and the swipe and the removal
            // below both match nothing.
            const QString gone = shown(*state).value(3);
            state->swipeArchive(gone);
            // Keeps the plain list in step with the swipe. One note can go per sort order, so
            // later rounds run on a list that has already lost some.
            notes.removeIf([&](const Note &n) { return n.id == gone; });
            QCOMPARE(shown(*state), expected());
            type(QString());
        }
    }

    void tagFilter_data()
    {
        QTest::addColumn<QStringList>("toggled");
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("one") << QStringList{"a"} << QStringList{"ab", "abc", "a_"};
        QTest::newRow("every selected tag") << QStringList{"a", "b"} << QStringList{"ab", "abc"};
        QTest::newRow("three") << QStringList{"c", "a", "b"} << QStringList{"abc"};
        QTest::newRow("exact case") << QStringList{"A"} << QStringList{};
        // The second "a" takes the first one back, which leaves only "b".
        QTest::newRow("toggled off again") << QStringList{"a", "b", "a"} << QStringList{"ab", "abc", "_b"};
    }
    void tagFilter()
    {
        QFETCH(QStringList, toggled);
        QFETCH(QStringList, ids);
        auto tagged = [](const QString &id, const QStringList &tags, int daysAgo) {
            // The id serves as the title as well, and the days keep the edit times distinct.
            return with(note(id, id, daysAgo), [&](Note &n) { n.tags = tags; });
        };
        storeNotes({tagged("ab", {"a", "b"}, 1), tagged("a_", {"a"}, 2), tagged("abc", {"a", "b", "c"}, 3),
                    tagged("_b", {"b"}, 4)});
        auto state = open();
        for (const QString &tag : toggled)
            state->toggleTag(tag);
        // Both sides are sorted, so the rows above may list their ids in any order.
        QCOMPARE(sorted(shown(*state)), sorted(ids));
        QVERIFY(state->isFiltering());
        state->clearTags();
        QVERIFY(!state->isFiltering());
        QCOMPARE(shown(*state).size(), 4);
    }

    void order_data()
    {
        QTest::addColumn<SortOrder>("order");
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("newest first") << SortOrder::NewestFirst << QStringList{"p1", "p2", "e", "a", "c", "d", "b"};
        // The pinned pair stays on top but is sorted by the same rule: p2 is from day 1 and p1
        // from day 2. The rest follow as b 1, d 3, c 4, a 5, e 6.
        QTest::newRow("oldest first") << SortOrder::OldestFirst << QStringList{"p2", "p1", "b", "d", "c", "a", "e"};
        // In small letters the titles after the pins are "", "app", "apple", "banana" and
        // "cherry".
        QTest::newRow("alphabetical: empty first, prefix first, case ignored")
            << SortOrder::Alphabetical << QStringList{"p2", "p1", "d", "e", "b", "a", "c"};
        // c, d and e all have colour 3 and stay in the order they were stored, between b with 0
        // and a with 9.
        QTest::newRow("by colour, ties in stored order")
            << SortOrder::ByColor << QStringList{"p2", "p1", "b", "c", "d", "e", "a"};
    }
    void order()
    {
        QFETCH(SortOrder, order);
        QFETCH(QStringList, ids);
        // `day` grows with recency: 6 is the newest.
        auto n = [](const QString &id, const QString &title, int colorIndex, int day, bool pinned = false) {
            // note() counts days back from kNow, so day 6 becomes 4 days ago and day 1 becomes 9.
            return with(note(id, title, 10 - day), [&](Note &x) {
                x.colorIndex = colorIndex;
                x.isPinned = pinned;
            });
        };
        storeNotes({n("p1", "zeta", 5, 2, true), n("a", "Banana", 9, 5), n("b", "apple", 0, 1), n("c", "cherry", 3, 4),
                    n("d", "", 3, 3), n("e", "app", 3, 6), n("p2", "Alpha", 0, 1, true)});
        auto state = open();
        // Without any choice of order the list shows the newest first.
        QCOMPARE(shown(*state), (QStringList{"p1", "p2", "e", "a", "c", "d", "b"}));
        await(settings->setSortOrder(order)); // the setting re-sorts the shown list at once
        QCOMPARE(shown(*state), ids);
        // Searching and clearing keeps the order.
        state->setSearchText("body");
        state->setSearchText("");
        QCOMPARE(shown(*state), ids);
    }

    // The row text is made off the UI thread after a load; a search or a row shown
    // before that gets the same text made on the spot.
    void rowTextIsTheSameMadeEarlyOrInTheBackground_data()
    {
        QTest::addColumn<bool>("waitForBackground");
        QTest::newRow("made on the spot") << false;
        QTest::newRow("made in the background") << true;
    }
    void rowTextIsTheSameMadeEarlyOrInTheBackground()
    {
        QFETCH(bool, waitForBackground);
        // Longer than the 400 characters kept of a line, so the cut is visible in the preview.
        const QString longLine(1000, QLatin1Char('w'));
        storeNotes({with(note("lines", "Lines"), [&](Note &n) {
            n.body = QStringLiteral("one\ntwo\n") + longLine + QStringLiteral("\nfour\nneedle five");
        })});
        auto state = open();
        NoteListModel *m = state->loadedNotes();
        if (waitForBackground) {
            // An entry must also have its text, since a model that is not filling right now has
            // not necessarily made any.
            QTRY_VERIFY(!m->isFillingText() && m->entry(0).hasText());
#ifdef Q_OS_LINUX
            // Made at idle priority, and not on the shared pool: an ordinary user's
            // thread cannot leave SCHED_IDLE, so a shared thread would stay idle.
            QVERIFY(!sharedPoolPolicies().contains(SCHED_IDLE));
#endif
        }
        // A card shows two lines and a row one: three are kept, each cut to 400 characters.
        QCOMPARE(m->data(m->index(0), NoteListModel::PreviewRole).toString(),
                 QStringLiteral("one\ntwo\n") + longLine.left(400));
        state->setSearchText("needle five"); // beyond the preview: searched all the same
        QCOMPARE(shown(*state), QStringList{"lines"});
    }

    void rolesCarryWhatACardShows()
    {
        storeFolders({Folder{"f1", "Work", 2, false}});
        Note full = note("full", "", 0);
        // The list format sits on the newline and applies to the line before it, which is why the
        // preview shows a tick before "milk".
        full.body = QStringLiteral("[{\"insert\":\"milk\"},{\"insert\":\"\\n\",\"attributes\":{\"list\":\"checked\"}}]");
        full.folderId = "f1";
        // Five tags, two pairs of them differing only in case, so they test the chips' limit and
        // the case-sensitive order of allTags().
        full.tags = {"b", "B", "a", "A", "Zed"};
        full.colorIndex = 12;
        full.lastEdited = *DateTime::fromFields(2024, 3, 5, 9, 7);
        Note gone = note("gone", "Gone folder");
        gone.folderId = "deleted";
        gone.isLocked = true;
        gone.lastEdited = *DateTime::fromFields(2023, 12, 31, 23, 0);
        storeNotes({full, gone});
        auto state = open();
        // All capitals sort before the small letters, and "A" and "a" remain two tags.
        QCOMPARE(state->allTags(), (QStringList{"A", "B", "Zed", "a", "b"}));
        NoteListModel *m = state->loadedNotes();
        auto role = [&](int row, int r) { return m->data(m->index(row), r); };
        QCOMPARE(role(0, NoteListModel::DisplayTitleRole).toString(), QStringLiteral("Untitled"));
        QCOMPARE(role(0, NoteListModel::TitleRole).toString(), QString());
        QCOMPARE(role(0, NoteListModel::PreviewRole).toString(), QStringLiteral("✓ milk"));
        QVERIFY(role(0, NoteListModel::HasPreviewRole).toBool());
        // 12 wraps to 2, as there are ten colours.
        QCOMPARE(role(0, NoteListModel::ColorRole).value<QColor>(), Palette::color(2));
        QCOMPARE(role(0, NoteListModel::FolderNameRole).toString(), QStringLiteral("Work"));
        // The folder comes first, then three tags in the note's own order, and the remaining two
        // are summed up as "+2".
        QCOMPARE(role(0, NoteListModel::ChipsRole).toStringList(),
                 (QStringList{QStringLiteral("📁 Work"), "#b", "#B", "#a", "+2"}));
        QCOMPARE(role(0, NoteListModel::DateLabelRole).toString(), QStringLiteral("Mar 5, 2024 · 09:07"));
        // The year is left out for a date in the clock's year, 2024, and shown for the note from
        // 2023 below.
        QCOMPARE(role(0, NoteListModel::ShortDateRole).toString(), QStringLiteral("Mar 5"));
        QCOMPARE(role(0, NoteListModel::NoteRole).value<Note>().tags, full.tags);

        // The note still names a folder that does not exist. It is treated as having none, without
        // an empty chip.
        QCOMPARE(state->folderName("deleted"), QString());
        QCOMPARE(role(1, NoteListModel::FolderNameRole).toString(), QString());
        QCOMPARE(role(1, NoteListModel::ChipsRole).toStringList(), QStringList());
        QVERIFY(!role(1, NoteListModel::HasPreviewRole).toBool()); // locked
        QCOMPARE(role(1, NoteListModel::PreviewRole).toString(), QString()); // hidden or not
        QCOMPARE(role(1, NoteListModel::ShortDateRole).toString(), QStringLiteral("Dec 31, 2023"));

        // A renamed folder reaches the rows when folders are reloaded.
        storeFolders({Folder{"f1", "Office", 2, false}});
        // Created after the first load, so it counts only the reload, which has to report its
        // changes in a single signal.
        QSignalSpy changed(m, &QAbstractItemModel::dataChanged);
        await(state->loadFolders());
        QCOMPARE(changed.count(), 1);
        QCOMPARE(role(0, NoteListModel::ChipsRole).toStringList().first(), QStringLiteral("📁 Office"));
    }

    void swipe_data()
    {
        QTest::addColumn<bool>("archive");
        QTest::newRow("archive") << true;
        QTest::newRow("delete") << false;
    }
    void swipe()
    {
        QFETCH(bool, archive);
        // Two notes share an id, with "y" between them. A swipe takes both from the list, so the
        // count falls from four to two.
        storeNotes({note("x", "X", 1), note("twice", "T", 2), note("y", "Y", 3), note("twice", "T again", 4)});
        auto state = open();
        QSignalSpy resets(state->notes(), &QAbstractItemModel::modelReset);
        QSignalSpy removed(state->notes(), &QAbstractItemModel::rowsRemoved);
        // The task is held and not awaited yet, so the checks below see the list while the save
        // may still be running.
        auto task = archive ? state->swipeArchiveTask("twice") : state->swipeDeleteTask("twice");
        // Gone from the list before the store has answered.
        QCOMPARE(shown(*state), (QStringList{"x", "y"}));
        QCOMPARE(state->noteCount(), 2);
        // Rows must be taken out one by one or in ranges and not by a reset, which would make a
        // view build everything again.
        QCOMPARE(resets.count(), 0);
        // The two rows do not touch, so the number of removal signals is left open.
        QVERIFY(removed.count() >= 1);
        await(std::move(task));
        const QList<Note> all = stored();
        const auto it = std::find_if(all.begin(), all.end(), [](const Note &n) { return n.id == "twice"; });
        QVERIFY(it != all.end());
        // Archiving must not set a deletion time, and deleting must not archive.
        QCOMPARE(it->isArchived, archive);
        QCOMPARE(it->deletedAt.has_value(), !archive);
    }

    void pinToggleResorts()
    {
        storeNotes({note("new", "New", 1), note("old", "Old", 5)});
        auto state = open();
        QSignalSpy resets(state->notes(), &QAbstractItemModel::modelReset);
        await(state->togglePinTask("old"));
        QCOMPARE(shown(*state), (QStringList{"old", "new"}));
        // The stored position does not change: "old" is still second in the store although it now
        // leads the list.
        QVERIFY(stored().at(1).isPinned);
        await(state->togglePinTask("old"));
        QCOMPARE(shown(*state), (QStringList{"new", "old"}));
        QVERIFY(!stored().at(1).isPinned);
        QCOMPARE(resets.count(), 0); // rows move, the list is not rebuilt
    }

    void failedPinToggleIsReported()
    {
        QTemporaryDir dir;
        PreferencesStore broken(unwritablePath(dir));
        // Puts an app on a store whose file cannot be written in place of the fixture's, so that
        // saving the pin fails.
        app = std::make_unique<VelloNotesApp>(settings.get(), StartupFlags{}, QString(), &broken, clock);
        // The write fails here already; the note is expected to remain in the store's memory,
        // which gives the toggle something to act on.
        QVERIFY_THROWS_EXCEPTION(PreferenceWriteError, await(NotesService(broken, clock).replaceAllNotes({note("a", "A")})));
        auto state = open();
        QSignalSpy said(state.get(), &HomeScreenState::snackBarRequested);
        await(state->togglePinTask("a"));
        QCOMPARE(said.count(), 1);
        QCOMPARE(said.first().at(0).toString(), QStringLiteral("The change could not be saved."));
        // State and app refer to the local store and must be destroyed before it is.
        state.reset();
        app.reset();
    }

    void openingALockedNote_data()
    {
        QTest::addColumn<bool>("hasPin");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("opened");
        QTest::newRow("no PIN: opens at once") << false << QString() << false << true;
        QTest::newRow("right PIN") << true << "1234" << true << true;
        QTest::newRow("wrong PIN") << true << "9999" << true << false;
        QTest::newRow("pad closed") << true << "" << true << false;
    }
    void openingALockedNote()
    {
        QFETCH(bool, hasPin);
        QFETCH(QString, answer);
        QFETCH(bool, asked);
        QFETCH(bool, opened);
        if (hasPin)
            await(settings->setPin(QStringLiteral("1234")));
        PinDialogs pins;
        pins.setProperty("settings", QVariant::fromValue(settings.get()));
        int pads = 0;
        // The lambdas use this test's locals by reference, which works because every task that can
        // open a pad is awaited before the test returns.
        connect(&pins, &PinDialogs::pinPadRequested, this, [&] {
            ++pads;
            // Posted to the event loop, so the answer comes only after the request signal has
            // returned.
            QTimer::singleShot(0, &pins, [&] { pins.finishPinPad(answer); });
        });
        storeNotes({with(note("locked", "Secret"), [](Note &n) { n.isLocked = true; }), note("open", "Open", 2)});
        auto state = open(&pins);
        QSignalSpy requested(state.get(), &HomeScreenState::editorRequested);

        await(state->openEditorTask("locked"));
        QCOMPARE(pads, asked ? 1 : 0);
        QCOMPARE(requested.count(), opened ? 1 : 0);
        if (opened) {
            QCOMPARE(requested.at(0).at(0).value<Note>().id, QStringLiteral("locked"));
            // The second argument is 2 with two notes loaded;
            // newNoteFromTheEditorCompletesTheTourAction() has one note and expects 1.
            QCOMPARE(requested.at(0).at(1).toInt(), 2);
        }

        await(state->openEditorTask("open")); // an unlocked note never asks
        QCOMPARE(pads, asked ? 1 : 0);
        // One more than before, for the unlocked note, whether or not the locked one was opened.
        QCOMPARE(requested.count(), opened ? 2 : 1);
    }

    // A locked note is found by what its card shows (title and tags); its body only once
    // it was opened with the PIN in this run, so typing words cannot probe it.
    void searchOfALockedNote_data()
    {
        QTest::addColumn<bool>("locked");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("answer"); // the PIN typed to open it; empty: not opened
        QTest::addColumn<bool>("hasPin");
        QTest::addColumn<bool>("foundBefore");
        QTest::addColumn<bool>("foundAfter");
        QTest::newRow("open note, title") << false << "PLAN" << "" << true << true << true;
        QTest::newRow("open note, tag") << false << "trav" << "" << true << true << true;
        QTest::newRow("open note, body") << false << "harb" << "" << true << true << true;
        QTest::newRow("locked, title") << true << "plan" << "" << true << true << true;
        QTest::newRow("locked, tag") << true << "Travel" << "" << true << true << true;
        // The body is not found before or after, because the note is never opened in this row.
        QTest::newRow("locked, body") << true << "harbour" << "" << true << false << false;
        QTest::newRow("locked, body, after the PIN") << true << "harbour" << "1234" << true << false << true;
        QTest::newRow("locked, body, wrong PIN") << true << "harbour" << "9999" << true << false << false;
        // The "-" only makes the answer non-empty, so that the note gets opened below; with no PIN
        // set no pad asks for it. Opening without a PIN does not make the body searchable.
        QTest::newRow("locked, body, opened with no PIN set") << true << "harb" << "-" << false << false << false;
    }
    void searchOfALockedNote()
    {
        QFETCH(bool, locked);
        QFETCH(QString, query);
        QFETCH(QString, answer);
        QFETCH(bool, hasPin);
        QFETCH(bool, foundBefore);
        QFETCH(bool, foundAfter);
        if (hasPin)
            await(settings->setPin(QStringLiteral("1234")));
        PinDialogs pins;
        pins.setProperty("settings", QVariant::fromValue(settings.get()));
        connect(&pins, &PinDialogs::pinPadRequested, this,
                [&] { QTimer::singleShot(0, &pins, [&] { pins.finishPinPad(answer); }); });
        storeNotes({with(note("secret", "Plans"),
                         [&](Note &n) {
                             n.body = QStringLiteral("[{\"insert\":\"meet at the harbour\\n\"}]");
                             n.tags = {"Travel"};
                             n.isLocked = locked;
                         }),
                    note("other", "Other", 2)});
        auto state = open(&pins);
        // "other" contains none of the queries, so the result is either the one note or nothing.
        const QStringList before = foundBefore ? QStringList{"secret"} : QStringList{};
        const QStringList after = foundAfter ? QStringList{"secret"} : QStringList{};
        // Clears the search first, so the query is typed from the full list each time.
        auto type = [&] {
            state->setSearchText(QString());
            for (qsizetype n = 1; n <= query.size(); ++n)
                state->setSearchText(query.left(n));
        };
        type();
        QCOMPARE(shown(*state), before);

        if (!answer.isEmpty()) {
            QSignalSpy requested(state.get(), &HomeScreenState::editorRequested);
            await(state->openEditorTask("secret"));
            // Only the wrong PIN keeps the editor shut; the row with no PIN opens it like the one
            // with the right PIN.
            QCOMPARE(requested.count(), answer == "9999" ? 0 : 1);
        }
        QCOMPARE(shown(*state), after); // the list already shown follows
        type();
        QCOMPARE(shown(*state), after);
        // Another screen of this run knows as much.
        auto again = open(&pins);
        again->setSearchText(query);
        QCOMPARE(shown(*again), after);
        // The card never carries a locked body, not even for a hidden preview.
        NoteListModel *m = again->loadedNotes();
        // Row 0 of loadedNotes() is "secret" even when the search shows nothing, so the preview
        // can be read in every row of the data.
        QCOMPARE(m->data(m->index(0), NoteListModel::PreviewRole).toString(),
                 locked ? QString() : QStringLiteral("meet at the harbour"));
    }

    void newNoteFromTheEditorCompletesTheTourAction()
    {
        storeNotes({note("1", "One")});
        auto state = open();
        QSignalSpy requested(state.get(), &HomeScreenState::editorRequested);
        QSignalSpy tour(state.get(), &HomeScreenState::tourActionDone);

        await(state->openEditorTask(QString()));
        QCOMPARE(requested.count(), 1);
        QVERIFY(!requested.at(0).at(0).isValid());
        QCOMPARE(requested.at(0).at(1).toInt(), 1);
        // The true says that the editor was opened for a new note. As no note was added meanwhile,
        // the tour step does not count as done.
        await(state->editorClosedTask(true)); // left without writing
        QCOMPARE(tour.count(), 0);

        await(state->openEditorTask(QString()));
        // Stands in for the editor, which saves to the store without telling the list.
        await(notesService().upsertNote(note("2", "Two", 0)));
        // Closing the editor reloads the notes, so the added one shows up and completes the tour
        // step.
        await(state->editorClosedTask(true));
        QCOMPARE(tour.count(), 1);
        QCOMPARE(shown(*state), (QStringList{"2", "1"}));

        // A note is added this time too, but the editor was opened for an existing one. The list
        // must grow to three while the tour count stays at one.
        await(state->openEditorTask("1"));
        await(notesService().upsertNote(note("3", "Three", 0)));
        await(state->editorClosedTask(false)); // an existing note: no tour step
        QCOMPARE(tour.count(), 1);
        QCOMPARE(state->noteCount(), 3);
    }

    void showingFoldersClearsTagsButKeepsTheSearch()
    {
        storeNotes({with(note("1", "Milk"), [](Note &n) { n.tags = {"a"}; })});
        auto state = open();
        state->setSearchText("milk");
        state->toggleTag("a");
        // Created after the tag was chosen, so the one signal expected is that of the clearing.
        QSignalSpy tags(state.get(), &HomeScreenState::selectedTagsChanged);
        state->setShowFolders(true);
        QVERIFY(state->showFolders());
        QCOMPARE(state->selectedTags(), QStringList());
        QCOMPARE(tags.count(), 1);
        QCOMPARE(state->searchText(), QStringLiteral("milk"));
        // The search text alone keeps the filter on once the tag is gone.
        QVERIFY(state->isFiltering());
        // A tag toggled while the folders are shown must not be left selected after switching
        // back.
        state->toggleTag("a");
        state->setShowFolders(false);
        QCOMPARE(state->selectedTags(), QStringList());
    }

    void fontSizesFollowTheSetting_data()
    {
        QTest::addColumn<SettingsController::FontSizeOption>("option");
        QTest::addColumn<QList<int>>("sizes");
        QTest::newRow("small") << SettingsController::FontSizeOption::Small << QList<int>{18, 12, 18};
        QTest::newRow("medium") << SettingsController::FontSizeOption::Medium << QList<int>{20, 14, 20};
        QTest::newRow("large") << SettingsController::FontSizeOption::Large << QList<int>{23, 16, 23};
    }
    void fontSizesFollowTheSetting()
    {
        QFETCH(SettingsController::FontSizeOption, option);
        QFETCH(QList<int>, sizes);
        auto state = open();
        QSignalSpy notified(state.get(), &HomeScreenState::fontSizesChanged);
        await(settings->setFontSizeOption(option));
        // One signal covers all three sizes, so bindings to any of them are refreshed by a single
        // change.
        QCOMPARE(notified.count(), 1);
        QCOMPARE((QList<int>{state->cardTitleSize(), state->cardPreviewSize(), state->rowTitleSize()}), sizes);
    }
};

QTEST_MAIN(TestHomeState)
#include "tst_home_state.moc"
