/*
 * Backs the screen of a single folder: it reads the notes from the store, keeps those whose folder
 * id matches, and passes them through m_notes to the display model that QML shows. The invokable
 * actions start coroutines and drop the task, so results arrive later as model changes or signals.
 * Writes go through short-lived service objects over the app's store and clock, and a failed write
 * leads to a snack bar and a fresh read of what is stored. The first load waits for
 * componentComplete, because QML sets the app and the folder one after the other.
 */
#include "folder_notes_screen_state.h"

#include "models/palette.h"
#include "pin_dialogs.h"
#include "platform/debug_log.h"
#include "services/folders_service.h"
#include "services/notes_service.h"
#include "vello_notes_app.h"

#include <exception>

// Tasks are made in statements of their own and then awaited: g++ 12 may destroy
// temporaries of a co_await expression twice. After every wait the state may be gone.

namespace {

QString reason(const std::exception &e)
{
    return QString::fromStdString(e.what());
}

struct FontSizes
{
    int cardTitle, cardPreview, rowTitle;
};

// No app counts as Medium. Medium leaves the switch for the shared return, which also covers a
// value outside the enum.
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

FolderNotesScreenState::FolderNotesScreenState(QObject *parent) : QObject(parent)
{
    connect(&m_notes, &NoteListModel::countChanged, this, &FolderNotesScreenState::noteCountChanged);
}

// Setting the same app again does nothing, otherwise each signal would be connected twice. A new
// app is read once straight away and then followed through its signals.
void FolderNotesScreenState::setApp(VelloNotesApp *app)
{
    if (app == m_app)
        return;
    if (m_app) {
        // The settings object is a sender of its own, so it needs its own disconnect. The null
        // signal and slot match all connections to this object, the lambda ones included.
        disconnect(m_app->settings(), nullptr, this, nullptr);
        disconnect(m_app, nullptr, this, nullptr);
    }
    m_app = app;
    if (m_app) {
        m_notes.setClock(m_app->clock());
        m_display.setUnlockedNotes(m_app->unlockedNotes());
        connect(m_app, &VelloNotesApp::unlockedNotesChanged, this,
                [this] { m_display.setUnlockedNotes(m_app->unlockedNotes()); });
        connect(m_app->settings(), &SettingsController::fontSizeOptionChanged, this,
                &FolderNotesScreenState::fontSizesChanged);
        connect(m_app, &VelloNotesApp::notesChangedOutsideScreens, this, &FolderNotesScreenState::reload);
    }
    Q_EMIT appChanged();
    // The three sizes are worked out from the app's settings, so another app can change them
    // without any settings signal.
    Q_EMIT fontSizesChanged();
}

// A value that is not a Folder leaves the current folder in place. Notes are read again only when
// the id differs, since a new name or colour does not change which notes belong here. Before
// componentComplete nothing is loaded, as that call does it.
void FolderNotesScreenState::setFolder(const QVariant &folder)
{
    if (!folder.canConvert<Folder>()) {
        qWarning("FolderNotesScreenState: folder is not a Folder value");
        return;
    }
    const Folder next = folder.value<Folder>();
    // Compared before m_folder is overwritten; afterwards the ids would always be equal.
    const bool otherFolder = next.id != m_folder.id;
    m_folder = next;
    Q_EMIT folderChanged();
    if (otherFolder && m_complete)
        reload();
}

void FolderNotesScreenState::componentComplete()
{
    m_complete = true;
    reload();
}

QColor FolderNotesScreenState::folderColor() const
{
    return Palette::color(m_folder.colorIndex);
}

QString FolderNotesScreenState::countLabel() const
{
    const int n = noteCount();
    return QString::number(n) + (n == 1 ? QStringLiteral(" note") : QStringLiteral(" notes"));
}

int FolderNotesScreenState::cardTitleSize() const { return fontSizes(m_app).cardTitle; }
int FolderNotesScreenState::cardPreviewSize() const { return fontSizes(m_app).cardPreview; }
int FolderNotesScreenState::rowTitleSize() const { return fontSizes(m_app).rowTitle; }

// Loading.

void FolderNotesScreenState::reload()
{
    if (!m_app)
        return;
    // Dropping a QCoro task does not cancel it: the coroutine runs on to its end by itself.
    auto task = loadNotes();
    Q_UNUSED(task);
}

// Each load takes a number and only the newest may fill the list. If load 1 is still waiting when
// load 2 starts, m_load is 2, so load 1 finds 1 != 2 and leaves without touching anything.
QCoro::Task<void> FolderNotesScreenState::loadNotes()
{
    // Lives in the coroutine's frame and turns null when the state is destroyed, so it has to be
    // tested before any member is used after a wait.
    QPointer<FolderNotesScreenState> self(this);
    if (!m_app)
        co_return;
    const quint64 load = ++m_load;
    NotesService service(m_app->store(), m_app->clock());
    QList<Note> notes;
    try {
        auto task = service.loadNotes();
        notes = co_await task;
    } catch (const std::exception &e) {
        // The list stays as it was: nothing here can be changed while the notes
        // cannot be read, and the home screen reports it.
        if (self)
            debugLog(QStringLiteral("Folder: notes could not be read: ") + reason(e));
        // A failed load ends the loading state too, or the screen would go on showing it.
        if (self && load == m_load)
            finishLoading();
        co_return;
    }
    if (!self || load != m_load)
        co_return;
    // folderId is optional, and a note without one is unequal to every id, so notes outside
    // folders drop out as well.
    notes.removeIf([this](const Note &n) { return n.folderId != m_folder.id; });
    m_notes.setNotes(notes);
    finishLoading();
}

void FolderNotesScreenState::finishLoading()
{
    if (!m_isLoading)
        return;
    m_isLoading = false;
    Q_EMIT isLoadingChanged();
}

// Note actions.

void FolderNotesScreenState::swipeArchive(const QString &noteId)
{
    auto task = swipeArchiveTask(noteId);
    Q_UNUSED(task);
}

void FolderNotesScreenState::swipeDelete(const QString &noteId)
{
    auto task = swipeDeleteTask(noteId);
    Q_UNUSED(task);
}

// The id is taken by value: a reference could point to a string that is gone once the coroutine
// has been suspended.
QCoro::Task<void> FolderNotesScreenState::swipeArchiveTask(QString noteId)
{
    auto task = swipe(std::move(noteId), Change::Archive);
    co_await task;
}

QCoro::Task<void> FolderNotesScreenState::swipeDeleteTask(QString noteId)
{
    auto task = swipe(std::move(noteId), Change::Delete);
    co_await task;
}

// Takes the row out first and writes afterwards. On success the list is already right and nothing
// is reloaded; on failure the reload brings the note back from the store.
QCoro::Task<void> FolderNotesScreenState::swipe(QString noteId, Change change)
{
    QPointer<FolderNotesScreenState> self(this);
    // The app is tested before removeNotes, so no row vanishes when nothing can be written. A
    // second swipe on the same note removes 0 rows and stops here.
    if (!m_app || m_notes.removeNotes(noteId) == 0)
        co_return; // not listed (gone meanwhile): nothing to change
    NotesService service(m_app->store(), m_app->clock());
    try {
        auto task = change == Change::Archive ? service.archiveNote(noteId) : service.softDeleteNote(noteId);
        co_await task;
        co_return;
    } catch (const std::exception &e) {
        debugLog(QStringLiteral("Folder: note %1 could not be %2: %3")
                     .arg(noteId, change == Change::Archive ? QStringLiteral("archived") : QStringLiteral("deleted"),
                          reason(e)));
    }
    if (!self)
        co_return;
    // The row went before the write: show what the store holds now.
    Q_EMIT snackBarRequested(kCouldNotSave);
    auto reloaded = loadNotes();
    co_await reloaded;
}

void FolderNotesScreenState::togglePin(const QString &noteId)
{
    auto task = togglePinTask(noteId);
    Q_UNUSED(task);
}

// Writes the opposite of the pin state the row shows, then reloads after success and failure
// alike, so the list shows the stored state in either case.
QCoro::Task<void> FolderNotesScreenState::togglePinTask(QString noteId)
{
    QPointer<FolderNotesScreenState> self(this);
    const int row = m_app ? m_notes.rowOf(noteId) : -1;
    if (row < 0)
        co_return;
    const bool pinned = m_notes.entry(row).note.isPinned;
    NotesService service(m_app->store(), m_app->clock());
    // co_await is not allowed inside a catch block, so the failure is only noted there and handled
    // below.
    bool failed = false;
    try {
        auto task = service.togglePin(noteId, !pinned);
        co_await task;
    } catch (const std::exception &e) {
        failed = true;
        debugLog(QStringLiteral("Folder: pin of note %1 could not be saved: %2").arg(noteId, reason(e)));
    }
    if (!self)
        co_return;
    if (failed)
        Q_EMIT snackBarRequested(kCouldNotSave);
    auto reloaded = loadNotes();
    co_await reloaded;
}

void FolderNotesScreenState::openEditor(const QString &noteId)
{
    auto task = openEditorTask(noteId);
    Q_UNUSED(task);
}

// An empty id asks for a new note and skips the lock check. A locked note has to pass it before
// editorRequested is sent.
QCoro::Task<void> FolderNotesScreenState::openEditorTask(QString noteId)
{
    QPointer<FolderNotesScreenState> self(this);
    if (!m_app)
        co_return;
    std::optional<Note> note;
    if (!noteId.isEmpty()) {
        const int row = m_notes.rowOf(noteId);
        if (row < 0)
            co_return; // gone meanwhile (a swipe, a reload)
        // A copy, because the row may move or disappear while the PIN check is waiting.
        note = m_notes.entry(row).note;
    }
    if (note && note->isLocked) {
        // Read before the check: a note that opens only because no PIN is set is not reported as
        // unlocked.
        const bool askedForPin = m_app->settings()->hasPin();
        bool passed = false;
        if (m_pinDialogs) {
            auto check = m_pinDialogs->passesLockCheck();
            passed = co_await check;
        } else {
            // Without a pad nobody can be asked: only a missing PIN lets the note open.
            passed = !m_app->settings()->hasPin();
        }
        if (!self || !passed)
            co_return;
        if (askedForPin && m_app)
            m_app->noteUnlocked(note->id);
    }
    Q_EMIT editorRequested(note ? QVariant::fromValue(*note) : QVariant(), noteCount());
}

void FolderNotesScreenState::editorClosed()
{
    reload();
}

// The folder itself.

void FolderNotesScreenState::saveFolder(const QString &name, qint64 colorIndex)
{
    auto task = saveFolderTask(name, colorIndex);
    Q_UNUSED(task);
}

// The header changes only after the store has accepted the folder. After a failed write the
// folders are read again and the one with this id is shown as stored; if it is not among them, the
// header stays as it was.
QCoro::Task<void> FolderNotesScreenState::saveFolderTask(QString name, qint64 colorIndex)
{
    QPointer<FolderNotesScreenState> self(this);
    if (!m_app)
        co_return;
    // Built before the wait and kept in the coroutine's frame, so the log line in the catch block
    // can use its id even when the state is gone.
    const Folder written{m_folder.id, name, colorIndex, m_folder.isLocked};
    FoldersService service(m_app->store(), m_app->clock());
    bool failed = false;
    try {
        auto task = service.upsertFolder(written);
        co_await task;
    } catch (const std::exception &e) {
        failed = true;
        debugLog(QStringLiteral("Folder: folder %1 could not be saved: %2").arg(written.id, reason(e)));
    }
    if (!self)
        co_return;
    if (!failed) {
        m_folder = written;
        Q_EMIT folderChanged();
        co_return;
    }
    Q_EMIT snackBarRequested(kCouldNotSave);
    // Show the folder as the store now holds it.
    QList<Folder> folders;
    try {
        auto load = service.loadFolders();
        folders = co_await load;
    } catch (const std::exception &) {
        co_return; // unreadable folders: the header keeps what it showed
    }
    if (!self)
        co_return;
    for (const Folder &f : std::as_const(folders)) {
        if (f.id == m_folder.id) {
            m_folder = f;
            Q_EMIT folderChanged();
            break;
        }
    }
}
