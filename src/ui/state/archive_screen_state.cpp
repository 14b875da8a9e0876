/*
 * Loads the archived notes from the store into a list model, applies swipes and opens notes past
 * their lock check. The invokable methods start a coroutine and let go of its task, so store
 * failures are caught and logged inside. A saved swipe hands out an ArchiveUndo; its run writes
 * the reverse change and emits notesChangedOutsideScreens on the app, which leads back to reload.
 * After a wait, the coroutines test a QPointer to their object before they touch its members.
 */
#include "archive_screen_state.h"

#include "pin_dialogs.h"
#include "platform/debug_log.h"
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

} // namespace

ArchiveScreenState::ArchiveScreenState(QObject *parent) : QObject(parent)
{
    connect(&m_notes, &NoteListModel::countChanged, this, &ArchiveScreenState::noteCountChanged);
}

void ArchiveScreenState::setApp(VelloNotesApp *app)
{
    // Going on with the same app would only drop its connections and make them again.
    if (app == m_app)
        return;
    if (m_app) {
        // The settings are a sender of their own, so cutting the app's connections alone would
        // leave the old font size signal attached.
        disconnect(m_app->settings(), nullptr, this, nullptr);
        disconnect(m_app, nullptr, this, nullptr);
    }
    m_app = app;
    if (m_app) {
        m_notes.setClock(m_app->clock());
        connect(m_app->settings(), &SettingsController::fontSizeOptionChanged, this,
                &ArchiveScreenState::fontSizesChanged);
        connect(m_app, &VelloNotesApp::notesChangedOutsideScreens, this, &ArchiveScreenState::reload);
    }
    Q_EMIT appChanged();
    // The sizes are computed from the app's settings, so another app can change them without any
    // option having changed.
    Q_EMIT fontSizesChanged();
}

void ArchiveScreenState::componentComplete()
{
    // QML has set the initial properties by now, so reload finds the app; setApp itself loads
    // nothing.
    reload();
}

int ArchiveScreenState::cardTitleSize() const
{
    using Option = SettingsController::FontSizeOption;
    // Without an app the sizes are those of Medium.
    switch (m_app ? m_app->settings()->fontSizeOption() : Option::Medium) {
    case Option::Small: return 18;
    case Option::Large: return 23;
    case Option::Medium: break;
    }
    return 20;
}

int ArchiveScreenState::cardPreviewSize() const
{
    using Option = SettingsController::FontSizeOption;
    switch (m_app ? m_app->settings()->fontSizeOption() : Option::Medium) {
    case Option::Small: return 12;
    case Option::Large: return 16;
    case Option::Medium: break;
    }
    return 14;
}

void ArchiveScreenState::reload()
{
    if (!m_app) {
        qWarning("ArchiveScreenState: no app");
        return;
    }
    auto task = loadNotes();
    Q_UNUSED(task);
}

QCoro::Task<void> ArchiveScreenState::loadNotes()
{
    QPointer<ArchiveScreenState> self(this);
    // Each load takes the next number, and only the latest may fill the list: if load 5 starts
    // while load 4 waits, load 4 finds m_load at 5 and leaves both the notes and the loading flag
    // to load 5.
    const quint64 load = ++m_load;
    NotesService service(m_app->store(), m_app->clock());
    QList<Note> notes;
    try {
        auto task = service.loadArchivedNotes();
        notes = co_await task;
    } catch (const std::exception &e) {
        // The list stays empty after a failure and is still shown below, so loading ends in this
        // case too.
        debugLog(QStringLiteral("Archive: notes could not be read: ") + reason(e));
    }
    if (!self || load != m_load)
        co_return;
    m_notes.setNotes(notes);
    if (m_isLoading) {
        m_isLoading = false;
        Q_EMIT isLoadingChanged();
    }
}

void ArchiveScreenState::swipeRestore(const QString &noteId)
{
    auto task = swipeRestoreTask(noteId);
    Q_UNUSED(task);
}

void ArchiveScreenState::swipeDelete(const QString &noteId)
{
    auto task = swipeDeleteTask(noteId);
    Q_UNUSED(task);
}

QCoro::Task<void> ArchiveScreenState::swipeRestoreTask(QString noteId)
{
    auto task = swipe(std::move(noteId), Change::Restore);
    co_await task;
}

QCoro::Task<void> ArchiveScreenState::swipeDeleteTask(QString noteId)
{
    auto task = swipe(std::move(noteId), Change::Delete);
    co_await task;
}

QCoro::Task<void> ArchiveScreenState::swipe(QString noteId, Change change)
{
    QPointer<ArchiveScreenState> self(this);
    // The first swipe removes the row before it waits, so a second one on the same note stops
    // here.
    if (!m_app || m_notes.rowOf(noteId) < 0)
        co_return; // gone meanwhile: nothing to change or to undo
    // The row goes at once; the store follows.
    m_notes.removeNotes(noteId);
    VelloNotesApp *app = m_app;
    NotesService service(app->store(), app->clock());
    bool saved = true;
    try {
        auto task = change == Change::Restore ? service.restoreNote(noteId) : service.softDeleteNote(noteId);
        co_await task;
    } catch (const std::exception &e) {
        debugLog(QStringLiteral("Archive: note %1 could not be %2: %3")
                     .arg(noteId, change == Change::Restore ? QStringLiteral("restored") : QStringLiteral("deleted"),
                          reason(e)));
        saved = false;
    }
    if (!self)
        co_return;
    if (!saved) {
        // Show what the store holds, not the swipe.
        Q_EMIT snackBarRequested(kNotSaved, QString(), nullptr);
        // The row was removed before the store was asked, so a fresh load is what brings the note
        // back.
        auto reloadTask = loadNotes();
        co_await reloadTask;
        co_return;
    }
    auto *undo = new ArchiveUndo(app, noteId, change == Change::Delete);
    Q_EMIT snackBarRequested(change == Change::Restore ? QStringLiteral("Note restored to Notes")
                                                       : QStringLiteral("Note moved to Recently Deleted"),
                             QStringLiteral("Undo"), undo);
}

void ArchiveScreenState::openNote(const QString &noteId)
{
    auto task = openNoteTask(noteId);
    Q_UNUSED(task);
}

QCoro::Task<void> ArchiveScreenState::openNoteTask(QString noteId)
{
    QPointer<ArchiveScreenState> self(this);
    // No app counts as no row, so m_app is set in all that follows up to the first wait.
    const int row = m_app ? m_notes.rowOf(noteId) : -1;
    if (row < 0)
        co_return; // gone meanwhile (a swipe, a reload)
    // A copy, because a reload or a swipe can change the model's rows while the lock check waits.
    const Note note = m_notes.entry(row).note;
    if (note.isLocked) {
        // Noted before the wait: only a note opened while a PIN was set is reported as unlocked.
        // m_app is tested again afterwards, since it may have been replaced or cleared meanwhile.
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
        // Its words may be searched now, as when opened from the home screen.
        if (askedForPin && m_app)
            m_app->noteUnlocked(note.id);
    }
    Q_EMIT editorRequested(QVariant::fromValue(note), noteCount());
}

void ArchiveScreenState::editorClosed()
{
    reload();
}

// Undo.

ArchiveUndo::ArchiveUndo(VelloNotesApp *app, QString noteId, bool wasDeleted)
    : QObject(app), m_app(app), m_noteId(std::move(noteId)), m_wasDeleted(wasDeleted)
{
}

void ArchiveUndo::discard()
{
    if (m_used)
        return; // the run deletes it when done
    // Deletion waits for the event loop; the flag makes a run that comes before it do nothing.
    m_used = true;
    deleteLater();
}

void ArchiveUndo::run()
{
    auto task = runTask();
    Q_UNUSED(task);
}

QCoro::Task<void> ArchiveUndo::runTask()
{
    if (m_used)
        co_return;
    // Set before the first wait, so a second run returns at once and a discard leaves the deletion
    // to this run.
    m_used = true;
    QPointer<ArchiveUndo> self(this);
    NotesService service(m_app->store(), m_app->clock());
    // A copy in the coroutine, so the log line below can name the note even if this object has
    // gone.
    const QString id = m_noteId;
    bool saved = true;
    try {
        // A swipe that restored is undone by archiving alone; one that deleted needs the restore
        // first. Both share one try, so a failed restore skips the archiving.
        if (m_wasDeleted) {
            auto restore = service.restoreNote(id);
            co_await restore;
        }
        auto archive = service.archiveNote(id);
        co_await archive;
    } catch (const std::exception &e) {
        debugLog(QStringLiteral("Archive: undo for note %1 could not be saved: %2").arg(id, reason(e)));
        saved = false;
    }
    if (!self)
        co_return;
    if (!saved)
        Q_EMIT snackBarRequested(ArchiveScreenState::kNotSaved);
    // The Archive, or whatever screen came after it, shows what the store now holds.
    Q_EMIT m_app->notesChangedOutsideScreens();
    // Reached after success and failure alike, so one undo gets one attempt.
    deleteLater();
}
