/*
 * Drives the home screen. Start-up decodes the stored notes, purges expired deleted ones, loads
 * folders and then notes, and finishes with a backup and perhaps the tour. Loads fill a note model
 * and a folder model, and m_display sorts and filters the notes for QML. User actions run as
 * detached coroutines that write through services over the app's store and read back what is
 * stored. While a choice about unreadable notes is open, signalled by a non-empty
 * m_unreadableMessage, actions that change notes stop and ask for it. After a wait, a QPointer to
 * this must be tested before members are used.
 */
#include "home_screen_state.h"

#include "services/note_history.h"

#include "models/json_text.h"
#include "pin_dialogs.h"
#include "platform/debug_log.h"
#include "platform/preferences_store.h"
#include "services/folders_service.h"
#include "services/notes_service.h"
#include "vello_notes_app.h"

#include <QDir>
#include <QSet>
#include <QTimer>

#include <exception>

// Tasks are made in statements of their own and then awaited: g++ 12 may destroy
// temporaries of a co_await expression twice. After every wait the state may be gone.

namespace {

QString reason(const std::exception &e)
{
    return QString::fromStdString(e.what());
}

} // namespace

HomeScreenState::HomeScreenState(QObject *parent) : QObject(parent)
{
    connect(&m_notes, &NoteListModel::countChanged, this, &HomeScreenState::noteCountChanged);
    // Folder counts follow the active notes, however they changed.
    connect(&m_notes, &QAbstractItemModel::modelReset, this, &HomeScreenState::scheduleFolderCounts);
    connect(&m_notes, &QAbstractItemModel::rowsInserted, this, &HomeScreenState::scheduleFolderCounts);
    connect(&m_notes, &QAbstractItemModel::rowsRemoved, this, &HomeScreenState::scheduleFolderCounts);
    // A note moved to another folder leaves the number of rows unchanged, so dataChanged is needed
    // besides the other three signals.
    connect(&m_notes, &QAbstractItemModel::dataChanged, this, &HomeScreenState::scheduleFolderCounts);
}

HomeScreenState::~HomeScreenState()
{
    m_coach.dismiss(); // no tour outlives the screen
    delete m_syncSoon; // before the runs it watches
}

// Setting the same app again returns early, otherwise each signal would be connected twice. For a
// new app the clock, unlocked notes and sort order are read at once and then followed by signal
// where they can change. The backup objects are rebuilt, since they are made from this app's
// settings, store and clock.
void HomeScreenState::setApp(VelloNotesApp *app)
{
    if (app == m_app)
        return;
    if (m_app) {
        disconnect(m_app->settings(), nullptr, this, nullptr);
        disconnect(m_app, nullptr, this, nullptr);
    }
    m_app = app;
    m_coach.setApp(app);
    if (m_app) {
        m_notes.setClock(m_app->clock());
        m_display.setUnlockedNotes(m_app->unlockedNotes());
        connect(m_app, &VelloNotesApp::unlockedNotesChanged, this,
                [this] { m_display.setUnlockedNotes(m_app->unlockedNotes()); });
        SettingsController *settings = m_app->settings();
        m_display.setSortOrder(settings->sortOrder());
        connect(settings, &SettingsController::sortOrderChanged, this,
                [this, settings] { m_display.setSortOrder(settings->sortOrder()); });
        connect(settings, &SettingsController::fontSizeOptionChanged, this, &HomeScreenState::fontSizesChanged);
        // The scheduler is made from *m_syncRuns, so it goes first here as in the destructor.
        delete m_syncSoon;
        delete m_syncRuns;
        m_syncRuns = new SyncCoordinator(*settings, m_app->syncService(), m_app->store(), m_app->clock(), this);
        m_syncRuns->setReload([this] { return reloadAll(); });
        // Every version a run drops stays in the note's history on this machine.
        NoteHistory *history = &m_app->noteHistory();
        m_syncRuns->setVersionKeepers(
            [history](const Note &loser) { history->keep(loser, NoteHistory::Reason::Conflict); },
            [history](const QList<Note> &before, const QList<Note> &after) {
                // Looks up each earlier note by id in the new list. A missing one is kept as
                // deleted, one whose stored form differs is kept as replaced, and an unchanged one
                // is skipped. Notes found only in the new list need no history. The map holds
                // pointers into that list, so it must not outlive this call.
                QHash<QString, const Note *> now;
                now.reserve(after.size());
                for (const Note &n : after)
                    now.insert(n.id, &n);
                for (const Note &old : before) {
                    const Note *next = now.value(old.id);
                    if (!next)
                        history->keep(old, NoteHistory::Reason::BeforeDelete); // a tombstone took it
                    else if (!next->sameStoredForm(old))
                        history->keepBeforeReplace(old);
                }
            });
        // A change is backed up a minute after the last one, and once more at the end.
        m_syncSoon = new SyncScheduler(m_app->store(), *settings, *m_syncRuns, [this] { return scheduledSync(); }, this);
        m_app->setSyncScheduler(m_syncSoon);
        // For as long as the screen exists, leaving the app backs up what is here.
        connect(m_app, &VelloNotesApp::becameHidden, this, [this] { performSync(true); });
        connect(m_app, &VelloNotesApp::notesChangedOutsideScreens, this, &HomeScreenState::reloadNotes);
    }
    Q_EMIT appChanged();
    Q_EMIT fontSizesChanged();
}

void HomeScreenState::componentComplete()
{
    auto task = startUp();
    Q_UNUSED(task);
}

// Decoding comes first and decides the rest. A list that cannot be read at all ends start-up with
// an error; single unreadable notes let the others load but hold back the purge and the backup.
// The tour comes last, when there is something on the screen to point at.
QCoro::Task<void> HomeScreenState::startUp()
{
    QPointer<HomeScreenState> self(this);
    if (!m_app) {
        qWarning("HomeScreenState: no app");
        co_return;
    }
    NotesService notes(m_app->store(), m_app->clock());
    // The collection is decoded on a worker while the window shows the empty frame.
    std::optional<QCoro::Task<void>> purge;
    bool choiceDue = false;
    try {
        auto decoding = notes.decodeStoredNotes();
        co_await decoding;
        if (!self)
            co_return;
        // Notes that could not be read: the others are shown, and nothing is written
        // (no purge, no backup) until the user chose what to do with them.
        choiceDue = notes.unreadableNotesPending();
        // Positions count from zero and are logged from one: position 2 with no field named
        // appears as "3 (not an object)".
        if (choiceDue) {
            const QList<UnreadableNote> unreadable = notes.unreadableNotes();
            QStringList where;
            for (const UnreadableNote &u : unreadable)
                where << QStringLiteral("%1 (%2)").arg(u.position + 1).arg(u.field.isEmpty() ? QStringLiteral("not an object") : u.field);
            debugLog(QStringLiteral("Home: notes at these places of the list could not be read: %1; nothing is written until the user chooses")
                         .arg(where.join(QStringLiteral(", "))));
            showUnreadableNotes(unreadable);
        } else {
            // Expired deleted notes go first: the purge changes the collection in memory
            // at once, so the loads below see it purged; nothing waits for its write.
            purge.emplace(notes.purgeExpiredDeletedNotes());
        }
    } catch (const FormatError &e) {
        if (!self)
            co_return;
        // Unreadable notes: nothing is written and nothing else starts.
        debugLog(QStringLiteral("Home: notes could not be read: ") + reason(e));
        // This path never reaches loadNotes, so it has to empty the list, set the error, refresh
        // the tags and end the loading state itself.
        m_notes.setNotes({});
        setLoadError(unreadableMessage());
        refreshTags();
        finishLoading();
        co_return;
    }
    // Folders first (a small list): the note rows are then made with their folder names
    // once, not made and then all changed when the names come.
    auto foldersLoaded = loadFolders();
    co_await foldersLoaded;
    if (self) {
        auto notesLoaded = loadNotes();
        co_await notesLoaded;
    }
    // Awaited only after the lists are shown. Waiting here lets an exception from the purge be
    // caught and logged; it does not stop start-up.
    try {
        if (purge)
            co_await *purge;
    } catch (const std::exception &e) {
        debugLog(QStringLiteral("Home: expired deleted notes could not be purged: ") + reason(e));
    }
    // loadNotes can also have set an error by now, so the member is tested as well as the pointer.
    if (!self || !m_loadError.isEmpty())
        co_return; // nothing to build on: the screen shows the error
    Q_EMIT initialLoadDone();
    if (!choiceDue)
        performSync(true); // otherwise once the user chose
    maybeShowCoachMarks();
}

void HomeScreenState::performSync(bool silent)
{
    auto task = performSyncTask(silent);
    Q_UNUSED(task);
}

// Does one backup run and turns its outcome into messages. A run that did not take place says
// nothing.
QCoro::Task<void> HomeScreenState::performSyncTask(bool silent)
{
    if (!m_syncRuns)
        co_return;
    QPointer<HomeScreenState> self(this);
    auto running = m_syncRuns->run();
    const SyncCoordinator::Outcome outcome = co_await running;
    if (!self || !outcome.ran)
        co_return;
    // Said after every run that made copies, silent or not: the user should know where
    // the second version went.
    if (outcome.conflictCopies == 1)
        Q_EMIT snackBarRequested(QStringLiteral("1 note had changes on two devices: both versions kept"));
    else if (outcome.conflictCopies > 1)
        Q_EMIT snackBarRequested(
            QStringLiteral("%1 notes had changes on two devices: both versions kept").arg(outcome.conflictCopies));
    // A failure is shown only for a run that is not silent, and only when the run reported an
    // error itself and did not throw.
    if (silent || outcome.threw || outcome.type != SyncResultType::Error)
        co_return;
    Q_EMIT snackBarRequested(QStringLiteral("Sync failed: ") + outcome.message.value_or(QString()));
}

QCoro::Task<void> HomeScreenState::scheduledSync()
{
    // Nothing goes out while the stored notes could not be read or wait for the
    // user's choice about them.
    if (!m_loadError.isEmpty() || !m_unreadableMessage.isEmpty())
        co_return;
    auto running = performSyncTask(true);
    co_await running;
}

// Brings the list, the load error, the tags and the loading flag into step with the store. Each
// load takes a number, and one overtaken by a newer load leaves everything alone: if load 3 is
// waiting when load 4 starts, load 3 finds 3 != 4 and returns.
QCoro::Task<void> HomeScreenState::loadNotes()
{
    QPointer<HomeScreenState> self(this);
    const quint64 load = ++m_notesLoad;
    NotesService service(m_app->store(), m_app->clock());
    QList<Note> notes;
    QString failure;
    try {
        auto task = service.loadNotes();
        notes = co_await task;
    } catch (const std::exception &e) {
        // Only remembered here and handled after the number test, so an older load that fails
        // cannot empty the list a newer one has filled.
        failure = reason(e);
    }
    if (!self || load != m_notesLoad)
        co_return;
    if (failure.isEmpty()) {
        m_notes.setNotes(std::move(notes));
        // Clearing the error also lets scheduledSync run again.
        setLoadError(QString());
    } else {
        debugLog(QStringLiteral("Home: notes could not be read: ") + failure);
        m_notes.setNotes({}); // nothing to act on: every change would fail on the same text
        setLoadError(unreadableMessage());
    }
    refreshTags();
    finishLoading();
}

// Uses a counter of its own, so a notes load and a folders load under way together do not cancel
// each other. When reading fails, the folders already shown stay.
QCoro::Task<void> HomeScreenState::loadFolders()
{
    QPointer<HomeScreenState> self(this);
    const quint64 load = ++m_foldersLoad;
    FoldersService service(m_app->store(), m_app->clock());
    QList<Folder> folders;
    try {
        auto task = service.loadFolders();
        folders = co_await task;
    } catch (const std::exception &e) {
        if (self)
            debugLog(QStringLiteral("Home: folders could not be read: ") + reason(e));
        co_return;
    }
    if (!self || load != m_foldersLoad)
        co_return;
    m_folders = folders;
    m_folderModel.setFolders(m_folders);
    // The recount otherwise follows signals from m_notes only, and a new folder list does not
    // cause any of those.
    scheduleFolderCounts();
    QHash<QString, QString> names;
    for (const Folder &f : std::as_const(m_folders))
        names.insert(f.id, f.name);
    m_notes.setFolderNames(names);
}

namespace {

// Expects a positive number. The last two digits are tested first because 11 to 13 are exceptions:
// 1 gives "1st", 21 gives "21st", but 11 gives "11th" and 112 gives "112th".
QString ordinal(qsizetype n)
{
    const qsizetype lastTwo = n % 100;
    const qsizetype last = n % 10;
    const char *suffix = (lastTwo >= 11 && lastTwo <= 13) ? "th" : last == 1 ? "st" : last == 2 ? "nd" : last == 3 ? "rd" : "th";
    return QString::number(n) + QLatin1String(suffix);
}

} // namespace

// Describes the first note in full and only counts the others. For three notes, the first at
// position 2 without a title and with field "color", value "red" and problem "is not a number",
// the result is: The 3rd note in the file could not be read: its color red is not a number, and 2
// more notes could not be read.
QString HomeScreenState::describeUnreadableNotes(const QList<UnreadableNote> &notes)
{
    if (notes.isEmpty())
        return QString();
    const UnreadableNote &first = notes.first();
    const QString place = ordinal(first.position + 1);
    QString title = first.title.simplified();
    constexpr qsizetype kTitleShown = 40;
    // The ellipsis counts towards the limit: a title of 41 characters or more becomes 39
    // characters and the ellipsis, 40 in all.
    if (title.size() > kTitleShown)
        title = title.left(kTitleShown - 1) + QChar(0x2026);
    // Title and place go into a single arg call, which fills both markers in one pass. With
    // chained calls a title containing "%2" would have that part replaced.
    QString text = title.isEmpty() ? QStringLiteral("The %1 note in the file could not be read: ").arg(place)
                                   : QStringLiteral("The note \"%1\" (the %2 in the file) could not be read: ").arg(title, place);
    // Without a field the entry was no note at all. The value is left out where it would add
    // nothing, as when it is empty, null or already described by "is empty".
    if (first.field.isEmpty())
        text += QStringLiteral("it is not a note");
    else if (first.value.isEmpty() || first.value == QLatin1String("null") || first.problem == QLatin1String("is empty"))
        text += QStringLiteral("its %1 %2").arg(first.field, first.problem);
    else
        text += QStringLiteral("its %1 %2 %3").arg(first.field, first.value, first.problem);
    const qsizetype more = notes.size() - 1;
    if (more == 1)
        text += QStringLiteral(", and 1 more note could not be read");
    else if (more > 1)
        text += QStringLiteral(", and %1 more notes could not be read").arg(more);
    return text + QLatin1Char('.');
}

// A non-empty m_unreadableMessage also serves as the sign that the choice is open, and other
// methods test it. describeUnreadableNotes returns text for any non-empty list, so the sign is set
// whenever there is something to choose.
void HomeScreenState::showUnreadableNotes(const QList<UnreadableNote> &notes)
{
    QStringList texts;
    for (const UnreadableNote &u : notes)
        texts << u.text;
    m_unreadableMessage = describeUnreadableNotes(notes);
    m_unreadableText = texts.join(QStringLiteral("\n\n"));
    Q_EMIT unreadableNotesChanged();
}

// Returns true when the caller has to stop. It is more than a test, as it also shows a message and
// asks for the choice again, so callers put it last in their conditions, after the cases that have
// nothing to do anyway.
bool HomeScreenState::waitsForUnreadableChoice()
{
    if (m_unreadableMessage.isEmpty())
        return false;
    // m_openAfterChoice is an optional: an empty id inside it stands for a new note and still
    // counts as a note waiting to open.
    Q_EMIT snackBarRequested(m_openAfterChoice
                                 ? QStringLiteral("Choose first what to do with the notes that could not be read; the note opens then.")
                                 : QStringLiteral("Choose first what to do with the notes that could not be read; until then no change is saved."));
    Q_EMIT unreadableNotesChoiceRequested();
    return true;
}

void HomeScreenState::keepUnreadableNotes()
{
    auto task = keepUnreadableNotesTask();
    Q_UNUSED(task);
}

void HomeScreenState::moveUnreadableNotes()
{
    auto task = moveUnreadableNotesTask();
    Q_UNUSED(task);
}

// Does nothing when no choice is open or a move is under way. There is no wait before
// afterUnreadableChoice, which guards its own waits, so no QPointer is needed here.
QCoro::Task<void> HomeScreenState::keepUnreadableNotesTask()
{
    if (!m_app || m_unreadableMessage.isEmpty() || m_movingUnreadable)
        co_return;
    NotesService notes(m_app->store(), m_app->clock());
    notes.keepUnreadableNotes();
    debugLog(QStringLiteral("Home: the notes that could not be read are kept in the file as they are"));
    Q_EMIT snackBarRequested(QStringLiteral("The notes that could not be read stay in the file as they are."));
    auto next = afterUnreadableChoice();
    co_await next;
}

// Moves the unreadable notes to a file of their own and then goes on as after the other choice.
// When the move fails, afterUnreadableChoice is not called.
QCoro::Task<void> HomeScreenState::moveUnreadableNotesTask()
{
    if (!m_app || m_unreadableMessage.isEmpty() || m_movingUnreadable)
        co_return;
    QPointer<HomeScreenState> self(this);
    NotesService notes(m_app->store(), m_app->clock());
    // Counted before the move, for the messages that follow it.
    const qsizetype count = notes.unreadableNotes().size();
    // Blocks a second press of either button while the move is being written; it is cleared after
    // success and failure alike.
    m_movingUnreadable = true;
    Q_EMIT unreadableNotesChanged();
    QString path;
    QString failure;
    try {
        auto moving = notes.moveUnreadableNotes();
        path = co_await moving;
    } catch (const std::exception &e) {
        failure = reason(e);
    }
    if (!self)
        co_return;
    m_movingUnreadable = false;
    Q_EMIT unreadableNotesChanged();
    if (!failure.isEmpty()) {
        debugLog(QStringLiteral("Home: the notes that could not be read were not moved: ") + failure);
        // If the notes are still pending, the move failed before anything changed, and the user
        // can choose again.
        if (notes.unreadableNotesPending()) {
            Q_EMIT snackBarRequested(QStringLiteral("The notes were not moved: %1. Nothing was changed.").arg(failure));
            co_return;
        }
        // Their text is in the new file, but the list was not written without them.
        Q_EMIT snackBarRequested(QStringLiteral("The notes were copied to a file, but the notes list could not be saved."));
        co_return;
    }
    // The path is filled in last, so a "%" followed by a digit in a folder name cannot be taken
    // for a marker.
    debugLog(QStringLiteral("Home: %1 notes that could not be read were moved to %2").arg(count).arg(path));
    const QString where = QDir::toNativeSeparators(path);
    Q_EMIT snackBarRequested(count == 1 ? QStringLiteral("The note that could not be read was moved to %1.").arg(where)
                                        : QStringLiteral("The %1 notes that could not be read were moved to %2.").arg(count).arg(where));
    auto next = afterUnreadableChoice();
    co_await next;
}

// Catches up on the work that start-up held back, in a fixed order: the purge is awaited so that
// the load sees its result, then comes the backup, then the editor the user had asked for.
QCoro::Task<void> HomeScreenState::afterUnreadableChoice()
{
    QPointer<HomeScreenState> self(this);
    // Cleared before anything else: with the message still set, openEditor would only store the id
    // again and scheduledSync would return at once.
    m_unreadableMessage.clear();
    m_unreadableText.clear();
    Q_EMIT unreadableNotesChanged();
    // Takes the id out and empties the member in one step, so the note opens once and later
    // messages no longer promise to open it.
    const std::optional<QString> open = std::exchange(m_openAfterChoice, std::nullopt);
    // What start-up left for after the choice: the purge and a backup.
    NotesService notes(m_app->store(), m_app->clock());
    try {
        auto purge = notes.purgeExpiredDeletedNotes();
        co_await purge;
    } catch (const std::exception &e) {
        debugLog(QStringLiteral("Home: expired deleted notes could not be purged: ") + reason(e));
    }
    if (!self)
        co_return;
    auto reload = loadNotes();
    co_await reload;
    if (!self)
        co_return;
    performSync(true);
    if (open)
        openEditor(*open);
}

// Needs m_app, so callers use it only on paths where the app was there for the read.
QString HomeScreenState::unreadableMessage() const
{
    return QStringLiteral("Your notes could not be read from the data file %1, so nothing was changed.")
        .arg(QDir::toNativeSeparators(m_app->store().filePath()));
}

// An empty message means that there is no error; the signal is sent only on a real change.
void HomeScreenState::setLoadError(const QString &message)
{
    if (message == m_loadError)
        return;
    m_loadError = message;
    Q_EMIT loadErrorChanged();
}

// Reached after a good load and a failed one alike. Later loads find m_isLoading already false and
// return, so reportNotesListed is not repeated on each reload.
void HomeScreenState::finishLoading()
{
    if (!m_isLoading)
        return;
    m_isLoading = false;
    Q_EMIT isLoadingChanged();
    if (m_app)
        m_app->reportNotesListed();
}

void HomeScreenState::reloadNotes()
{
    if (!m_app)
        return;
    auto task = loadNotes();
    Q_UNUSED(task);
}

void HomeScreenState::reloadFolders()
{
    if (!m_app)
        return;
    auto task = loadFolders();
    Q_UNUSED(task);
}

QString HomeScreenState::folderName(const QString &folderId) const
{
    for (const Folder &f : m_folders) {
        if (f.id == folderId)
            return f.name;
    }
    return QString();
}

// Search and tags.

void HomeScreenState::startSearch()
{
    if (m_isSearching)
        return;
    m_isSearching = true;
    Q_EMIT isSearchingChanged();
}

// The text is cleared even when the search field is not open, because a text filters the list by
// itself.
void HomeScreenState::cancelSearch()
{
    setSearchText(QString());
    if (!m_isSearching)
        return;
    m_isSearching = false;
    Q_EMIT isSearchingChanged();
}

void HomeScreenState::setSearchText(const QString &text)
{
    if (text == m_searchText)
        return;
    m_searchText = text;
    // Has to come before updateFiltering, which asks m_display for its query.
    m_display.setSearchText(text);
    Q_EMIT searchTextChanged();
    updateFiltering();
}

void HomeScreenState::setShowFolders(bool show)
{
    if (show == m_showFolders)
        return;
    m_showFolders = show;
    Q_EMIT showFoldersChanged();
    // Tags are dropped when the view changes in either direction, so no selection goes on
    // filtering unseen.
    setSelectedTags({});
}

void HomeScreenState::toggleTag(const QString &tag)
{
    // Works on a copy: setSelectedTags compares the new list with the member and would see no
    // change if the member had been edited directly.
    QStringList tags = m_selectedTags;
    if (!tags.removeOne(tag))
        tags.append(tag);
    setSelectedTags(tags);
}

void HomeScreenState::clearTags()
{
    setSelectedTags({});
}

void HomeScreenState::setSelectedTags(QStringList tags)
{
    if (tags == m_selectedTags)
        return;
    m_selectedTags = std::move(tags);
    m_display.setSelectedTags(m_selectedTags);
    Q_EMIT selectedTagsChanged();
    updateFiltering();
}

// Asks the display model for its query instead of testing m_searchText, so a text that yields an
// empty query does not count as filtering.
bool HomeScreenState::isFiltering() const
{
    return !m_display.query().isEmpty() || !m_selectedTags.isEmpty();
}

// m_isFiltering holds the value last announced. Typing a second letter, or choosing a second tag,
// leaves it true and sends no signal.
void HomeScreenState::updateFiltering()
{
    const bool filtering = isFiltering();
    if (filtering == m_isFiltering)
        return;
    m_isFiltering = filtering;
    Q_EMIT isFilteringChanged();
}

void HomeScreenState::refreshTags()
{
    // Taken from the full note model, not from the filtered view, so choosing a tag does not
    // shorten the list of tags on offer.
    QStringList tags = m_notes.allTags();
    if (tags == m_allTags)
        return;
    m_allTags = std::move(tags);
    Q_EMIT allTagsChanged();
}

// Font sizes: card title, card preview, list row title.

namespace {

struct FontSizes
{
    int cardTitle, cardPreview, rowTitle;
};

// No app counts as Medium. The folder screen has the same numbers in a function of its own, so a
// change here needs the same change there if both screens are to match.
FontSizes fontSizes(const VelloNotesApp *app)
{
    using Option = SettingsController::FontSizeOption;
    switch (app ? app->settings()->fontSizeOption() : Option::Medium) {
    case Option::Small: return {18, 12, 18};
    case Option::Large: return {23, 16, 23};
    case Option::Medium: break;
    }
    return {20, 14, 20};
}

} // namespace

int HomeScreenState::cardTitleSize() const { return fontSizes(m_app).cardTitle; }
int HomeScreenState::cardPreviewSize() const { return fontSizes(m_app).cardPreview; }
int HomeScreenState::rowTitleSize() const { return fontSizes(m_app).rowTitle; }

// Note actions.

void HomeScreenState::swipeArchive(const QString &noteId)
{
    auto task = swipeArchiveTask(noteId);
    Q_UNUSED(task);
}

void HomeScreenState::swipeDelete(const QString &noteId)
{
    auto task = swipeDeleteTask(noteId);
    Q_UNUSED(task);
}

QCoro::Task<void> HomeScreenState::swipeArchiveTask(QString noteId)
{
    auto task = swipe(std::move(noteId), Change::Archive);
    co_await task;
}

QCoro::Task<void> HomeScreenState::swipeDeleteTask(QString noteId)
{
    auto task = swipe(std::move(noteId), Change::Delete);
    co_await task;
}

// On success the row is already gone and no reload is needed. On failure the notes are read again,
// which brings back the row and its tags. The write is tried even if the row was no longer listed.
QCoro::Task<void> HomeScreenState::swipe(QString noteId, Change change)
{
    if (!m_app || waitsForUnreadableChoice())
        co_return;
    // The row goes at once; the store follows.
    if (m_notes.removeNotes(noteId) > 0)
        refreshTags();
    QPointer<HomeScreenState> self(this);
    NotesService service(m_app->store(), m_app->clock());
    // co_await is not allowed inside a catch block, so the reason is stored and the reload happens
    // after it. As an optional it marks a failure even when the exception's text is empty.
    std::optional<QString> failure;
    try {
        auto task = change == Change::Archive ? service.archiveNote(noteId) : service.softDeleteNote(noteId);
        co_await task;
    } catch (const std::exception &e) {
        failure = reason(e);
    }
    if (!self || !failure)
        co_return;
    debugLog(QStringLiteral("Home: note %1 could not be %2: %3")
                 .arg(noteId, change == Change::Archive ? QStringLiteral("archived") : QStringLiteral("deleted"), *failure));
    // The list must not show a change that was not stored.
    Q_EMIT snackBarRequested(QStringLiteral("The change could not be saved."));
    auto reload = loadNotes();
    co_await reload;
}

void HomeScreenState::togglePin(const QString &noteId)
{
    auto task = togglePinTask(noteId);
    Q_UNUSED(task);
}

QCoro::Task<void> HomeScreenState::togglePinTask(QString noteId)
{
    QPointer<HomeScreenState> self(this);
    const int row = m_app ? m_notes.rowOf(noteId) : -1;
    if (row < 0 || waitsForUnreadableChoice())
        co_return;
    // Read before the write, from what the user saw when tapping; the stored pin is then set to
    // the opposite.
    const bool pinned = m_notes.entry(row).note.isPinned;
    NotesService service(m_app->store(), m_app->clock());
    std::optional<QString> failure;
    try {
        auto task = service.togglePin(noteId, !pinned);
        co_await task;
    } catch (const std::exception &e) {
        failure = reason(e);
    }
    if (!self)
        co_return;
    if (failure) {
        debugLog(QStringLiteral("Home: pin of note %1 could not be saved: %2").arg(noteId, *failure));
        Q_EMIT snackBarRequested(QStringLiteral("The change could not be saved."));
    }
    // Done after success and failure alike: it shows the new pin state, or puts back the stored
    // one.
    auto reload = loadNotes();
    co_await reload;
}

void HomeScreenState::openEditor(const QString &noteId)
{
    auto task = openEditorTask(noteId);
    Q_UNUSED(task);
}

// An open choice about unreadable notes comes first, then the lock check, then the signal that
// makes QML push the editor. An empty id means a new note, which has no lock to pass.
QCoro::Task<void> HomeScreenState::openEditorTask(QString noteId)
{
    QPointer<HomeScreenState> self(this);
    if (!m_unreadableMessage.isEmpty()) {
        // Its save would be refused: the choice first, then the editor.
        m_openAfterChoice = noteId;
        waitsForUnreadableChoice();
        co_return;
    }
    std::optional<Note> note;
    if (!noteId.isEmpty()) {
        const int row = m_notes.rowOf(noteId);
        if (row < 0)
            co_return; // gone meanwhile (a swipe, a reload)
        // A copy, since a reload during the PIN check could change or remove the row.
        note = m_notes.entry(row).note;
    }
    if (note && note->isLocked) {
        // Read before the check: a note that opens only because no PIN is set is not reported as
        // unlocked.
        const bool askedForPin = m_app && m_app->settings()->hasPin();
        auto check = passesLockCheck();
        const bool passed = co_await check;
        if (!self || !passed)
            co_return;
        if (askedForPin && m_app)
            m_app->noteUnlocked(note->id);
    }
    // Kept for editorClosedTask, which compares it with the count after the editor has closed.
    m_countAtOpen = noteCount();
    m_coach.dismiss(); // no tour over the editor
    Q_EMIT editorRequested(note ? QVariant::fromValue(*note) : QVariant(), m_countAtOpen);
}

void HomeScreenState::editorClosed(bool wasNew)
{
    auto task = editorClosedTask(wasNew);
    Q_UNUSED(task);
}

// The reload has to finish before the counts are compared. With 4 notes at opening and 5 now, a
// new note was stored and the tour moves on; with 4 still, it does not. A rise in the count while
// an existing note was open does not count either.
QCoro::Task<void> HomeScreenState::editorClosedTask(bool wasNew)
{
    QPointer<HomeScreenState> self(this);
    if (!m_app)
        co_return;
    auto reload = loadNotes();
    co_await reload;
    if (!self)
        co_return;
    if (wasNew && noteCount() > m_countAtOpen) {
        Q_EMIT tourActionDone();
        m_coach.advanceFromAction();
    }
}

// The guided tour.

const QString HomeScreenState::kFabKey = QStringLiteral("fab");
const QString HomeScreenState::kLayoutKey = QStringLiteral("layout");
const QString HomeScreenState::kFoldersKey = QStringLiteral("folders");
const QString HomeScreenState::kMenuKey = QStringLiteral("menu");

void HomeScreenState::maybeShowCoachMarks()
{
    if (!m_coach.shouldShow())
        return;
    // The timer dies with the screen, so a closed screen starts nothing.
    QTimer::singleShot(kTourStartDelayMs, this, [this] { m_coach.show(tourSteps()); });
}

// A step with an empty key has no control to point at. Here the first and the last step are like
// that, and they have no hint either.
QList<CoachMarkStep> HomeScreenState::tourSteps()
{
    auto step = [](QString key, QString title, QString description, qreal margin, QString hint) {
        CoachMarkStep s;
        s.targetKey = std::move(key);
        s.title = std::move(title);
        s.description = std::move(description);
        s.spotlightMargin = margin;
        // Derived from the hint, so a step waits for the user's tap exactly when it has a text
        // that says what to tap.
        s.interactive = !hint.isEmpty();
        s.actionHint = std::move(hint);
        return s;
    };
    return {
        step({}, QStringLiteral("Welcome to Nuvra Notes!"),
             QStringLiteral("Let's show you around in just a few taps. Each step lets you try the real controls "
                            "\u2014 go ahead and tap!"),
             14, {}),
        step(kFabKey, QStringLiteral("Create your first note"),
             QStringLiteral("Tap the + button to write something. Notes are auto-saved as you type."), 20,
             QStringLiteral("Tap the button above to continue")),
        step(kLayoutKey, QStringLiteral("Switch layouts"),
             QStringLiteral("Toggle between a card view and a compact list view \u2014 pick whichever suits you."), 24,
             QStringLiteral("Tap the icon above")),
        step(kFoldersKey, QStringLiteral("Organize with folders"),
             QStringLiteral("Switch to Folders view to group related notes together. Tap again to come back."), 24,
             QStringLiteral("Tap the icon above")),
        step(kMenuKey, QStringLiteral("Search & more"),
             QStringLiteral("Open the menu to search your notes, visit your Archive, or head to Settings."), 24,
             QStringLiteral("Tap the menu above")),
        step({}, QStringLiteral("You're all set!"),
             QStringLiteral("Tap any note to open it. Inside you can format text, add #tags, and lock notes with a PIN."),
             14, {}),
    };
}

// Folders.

void HomeScreenState::scheduleFolderCounts()
{
    // One pending recount is enough, because it reads the rows only when it runs. The zero timer
    // fires once control is back in the event loop, after the burst that asked for it.
    if (m_folderCountsDue)
        return;
    m_folderCountsDue = true;
    // Once after a burst of row changes (a reload updates many rows one by one).
    QTimer::singleShot(0, this, [this] {
        // Cleared before counting, so a change that comes from now on schedules a recount of its
        // own.
        m_folderCountsDue = false;
        QHash<QString, int> counts;
        // Goes through m_notes and not the display model, so a search or a chosen tag does not
        // alter the counts. Folders without notes get no entry in the hash.
        for (int row = 0; row < m_notes.rowCount(); ++row) {
            const Note &n = m_notes.entry(row).note;
            if (n.folderId)
                ++counts[*n.folderId];
        }
        m_folderModel.setNoteCounts(counts);
    });
}

QVariant HomeScreenState::folderValue(const QString &folderId) const
{
    const auto f = m_folderModel.folder(folderId);
    return f ? QVariant::fromValue(*f) : QVariant();
}

// QCoro tasks start when they are called, so both reads are under way before the first wait. If
// the state goes during that wait, the folder load finishes by itself and its own check stops it
// from touching members.
QCoro::Task<void> HomeScreenState::reloadAll()
{
    QPointer<HomeScreenState> self(this);
    auto notes = loadNotes();
    auto folders = loadFolders();
    co_await notes;
    if (self)
        co_await folders;
}

// Tells whether the state still exists after the reload. The value comes from the local QPointer,
// so it can be read even when the object is gone.
QCoro::Task<bool> HomeScreenState::folderChangeFailed(QString why)
{
    // The grid must not show what was not stored: say so and show the stored state.
    debugLog(QStringLiteral("Home: a folder change could not be saved: ") + why);
    Q_EMIT snackBarRequested(QStringLiteral("The change could not be saved."));
    QPointer<HomeScreenState> self(this);
    auto reload = reloadAll();
    co_await reload;
    co_return bool(self);
}

// Shared by creating, editing and locking: the id decides which stored folder is written. It uses
// m_app without a test, so callers have to check it first. Only the folders are reloaded after
// success, because no note changes.
QCoro::Task<void> HomeScreenState::writeFolder(Folder folder)
{
    QPointer<HomeScreenState> self(this);
    FoldersService service(m_app->store(), m_app->clock());
    std::optional<QString> failure;
    try {
        auto write = service.upsertFolder(std::move(folder));
        co_await write;
    } catch (const std::exception &e) {
        failure = reason(e);
    }
    if (!self)
        co_return;
    if (failure) {
        auto report = folderChangeFailed(*failure);
        co_await report;
        co_return;
    }
    auto reload = loadFolders();
    co_await reload;
}

void HomeScreenState::createFolder(const QString &name, qint64 colorIndex)
{
    auto task = createFolderTask(name, colorIndex);
    Q_UNUSED(task);
}

// Reads the stored folders afresh instead of using the model, which may lag behind the store, and
// gives up with a message if they cannot be read, since a free id could not be found then.
QCoro::Task<void> HomeScreenState::createFolderTask(QString name, qint64 colorIndex)
{
    if (!m_app)
        co_return;
    QPointer<HomeScreenState> self(this);
    // The id is the creation millisecond; one already taken (two folders in one
    // millisecond, or an id from the backup) moves on to the next free one, so a new
    // folder never replaces another.
    FoldersService service(m_app->store(), m_app->clock());
    QList<Folder> stored;
    std::optional<QString> failure;
    try {
        auto load = service.loadFolders();
        stored = co_await load;
    } catch (const std::exception &e) {
        failure = reason(e);
    }
    if (!self)
        co_return;
    if (failure) {
        auto report = folderChangeFailed(*failure);
        co_await report;
        co_return;
    }
    QSet<QString> taken;
    for (const Folder &f : std::as_const(stored))
        taken.insert(f.id);
    // Microseconds become milliseconds: 5000123 gives 5000. If "5000" and "5001" are taken, the
    // loop stops at 5002.
    qint64 millis = m_app->clock().nowMicros() / 1000;
    while (taken.contains(QString::number(millis)))
        ++millis;
    Folder folder;
    folder.id = QString::number(millis);
    folder.name = name;
    folder.colorIndex = colorIndex;
    auto write = writeFolder(std::move(folder));
    co_await write;
}

void HomeScreenState::editFolder(const QString &folderId, const QString &name, qint64 colorIndex)
{
    auto task = editFolderTask(folderId, name, colorIndex);
    Q_UNUSED(task);
}

// Starts from a copy of the listed folder and replaces two fields, so the id stays and the write
// hits the same folder. An id that is no longer listed changes nothing.
QCoro::Task<void> HomeScreenState::editFolderTask(QString folderId, QString name, qint64 colorIndex)
{
    std::optional<Folder> folder = m_folderModel.folder(folderId);
    if (!m_app || !folder)
        co_return;
    folder->name = name;
    folder->colorIndex = colorIndex; // the lock stays as it is
    auto write = writeFolder(std::move(*folder));
    co_await write;
}

// Only asks: the deletion starts when deleteFolderConfirmed is called with the same id. A folder
// that is no longer listed brings up no question.
void HomeScreenState::requestDeleteFolder(const QString &folderId)
{
    if (const auto folder = m_folderModel.folder(folderId))
        Q_EMIT folderDeleteConfirmationRequested(folderId, QStringLiteral("Delete \"%1\"?").arg(folder->name));
}

void HomeScreenState::deleteFolderConfirmed(const QString &folderId)
{
    auto task = deleteFolderTask(folderId);
    Q_UNUSED(task);
}

QCoro::Task<void> HomeScreenState::deleteFolderTask(QString folderId)
{
    if (!m_app || waitsForUnreadableChoice()) // its notes' change would be refused
        co_return;
    QPointer<HomeScreenState> self(this);
    NotesService notes(m_app->store(), m_app->clock());
    FoldersService folders(m_app->store(), m_app->clock());
    std::optional<QString> failure;
    // Both steps share one try block, so when the notes cannot be changed the folder is not
    // deleted. If only the second step fails, the notes are already out of the folder, and the
    // reload of both lists shows that.
    try {
        // Notes first: a folder removed before its notes would leave them pointing nowhere.
        auto moveOut = notes.removeFolderFromNotes(folderId);
        co_await moveOut;
        auto remove = folders.deleteFolder(folderId);
        co_await remove;
    } catch (const std::exception &e) {
        failure = reason(e);
    }
    if (!self)
        co_return;
    if (failure) {
        auto report = folderChangeFailed(*failure);
        co_await report;
        co_return;
    }
    auto reload = reloadAll();
    co_await reload;
}

void HomeScreenState::openFolder(const QString &folderId)
{
    auto task = openFolderTask(folderId);
    Q_UNUSED(task);
}

// The test for the open choice comes before the lock check, so nobody enters a PIN for a folder
// that would not open. Unlike a note, the folder is not remembered for opening after the choice.
QCoro::Task<void> HomeScreenState::openFolderTask(QString folderId)
{
    // A copy that stays valid during the PIN check; the folder screen is opened with these values.
    const std::optional<Folder> folder = m_folderModel.folder(folderId);
    if (!m_app || !folder || waitsForUnreadableChoice()) // its notes could not be saved
        co_return;
    QPointer<HomeScreenState> self(this);
    if (folder->isLocked) {
        auto check = passesLockCheck();
        const bool passed = co_await check;
        if (!self || !passed)
            co_return;
    }
    m_coach.dismiss();
    Q_EMIT folderRequested(QVariant::fromValue(*folder));
}

void HomeScreenState::folderScreenClosed()
{
    if (!m_app)
        return;
    // Notes and folders are both read again, as the folder screen can change its notes as well as
    // the folder's name and colour.
    auto task = reloadAll();
    Q_UNUSED(task);
}

void HomeScreenState::toggleFolderLock(const QString &folderId)
{
    auto task = toggleFolderLockTask(folderId);
    Q_UNUSED(task);
}

// A PIN is involved in two of four cases: unlocking with a PIN set asks for it, and locking
// without one has the user set it up first. Locking with a PIN set, or unlocking when none exists,
// goes straight to the write. Where a dialog is needed and none is available, or it does not
// succeed, the lock stays as it is.
QCoro::Task<void> HomeScreenState::toggleFolderLockTask(QString folderId)
{
    std::optional<Folder> folder = m_folderModel.folder(folderId);
    if (!m_app || !folder)
        co_return;
    QPointer<HomeScreenState> self(this);
    const bool hasPin = m_app->settings()->hasPin();
    if (folder->isLocked && hasPin) {
        if (!m_pinDialogs)
            co_return;
        auto verify = m_pinDialogs->verifyStoredPin(QStringLiteral("Enter PIN to unlock folder"));
        const bool ok = co_await verify;
        if (!self || !ok)
            co_return;
    } else if (!folder->isLocked && !hasPin) {
        if (!m_pinDialogs)
            co_return;
        auto setup = m_pinDialogs->setupNewPin();
        const bool ok = co_await setup;
        if (!self || !ok)
            co_return;
    }
    // Flips the copy taken before the dialogs; the grid follows when writeFolder reloads the
    // folders.
    folder->isLocked = !folder->isLocked;
    auto write = writeFolder(std::move(*folder));
    co_await write;
}

// Shared by locked notes and locked folders. Callers have to test their own QPointer afterwards,
// since the screen may close while the dialog is open.
QCoro::Task<bool> HomeScreenState::passesLockCheck()
{
    if (m_pinDialogs) {
        auto check = m_pinDialogs->passesLockCheck();
        co_return co_await check;
    }
    // Without a pad nobody can be asked: only a missing PIN lets a locked item open.
    co_return m_app && !m_app->settings()->hasPin();
}
