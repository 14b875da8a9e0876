/*
 * Keeps the deleted notes on screen in step with the store and carries out restore, permanent
 * delete and emptying. Loaded notes go into m_notes, and m_display wraps that model to add the
 * days-left badge. Restoring a note takes its row out first and writes afterwards, while deleting
 * and emptying wait in m_pending until answerConfirmation runs. A failed write ends in a message
 * and a fresh load, so the rows return to what the store holds. Both the badges and canEmpty are
 * recomputed as loads finish.
 */
#include "recently_deleted_screen_state.h"

#include "platform/debug_log.h"
#include "services/notes_service.h"
#include "vello_notes_app.h"

#include <algorithm>
#include <exception>

// Tasks are made in statements of their own and then awaited: g++ 12 may destroy
// temporaries of a co_await expression twice. After every wait the state may be gone.

namespace {

QString reason(const std::exception &e)
{
    return QString::fromStdString(e.what());
}

} // namespace

// The list model.

DeletedNoteListModel::DeletedNoteListModel(NoteListModel *notes, QObject *parent)
    : QIdentityProxyModel(parent), m_notes(notes)
{
    setSourceModel(notes);
    // count() reads the proxy's own rowCount, so the source's signal is passed on to keep QML
    // bindings to it current.
    connect(notes, &NoteListModel::countChanged, this, &DeletedNoteListModel::countChanged);
}

QVariant DeletedNoteListModel::data(const QModelIndex &index, int role) const
{
    if (role != DaysLeftRole)
        return QIdentityProxyModel::data(index, role);
    if (!index.isValid())
        return {};
    const Note &note = m_notes->entry(mapToSource(index).row()).note;
    // A note without a deletion time gets an empty badge.
    return note.deletedAt ? RecentlyDeletedScreenState::daysLeftText(*note.deletedAt, m_builtAt) : QString();
}

QHash<int, QByteArray> DeletedNoteListModel::roleNames() const
{
    QHash<int, QByteArray> names = QIdentityProxyModel::roleNames();
    // The base class supplies the source model's names. DaysLeftRole is numbered NoteRole + 1, so
    // a source role with that same number would collide with it.
    names.insert(DaysLeftRole, "daysLeft");
    return names;
}

void DeletedNoteListModel::setBuiltAt(qint64 nowMicros)
{
    if (nowMicros == m_builtAt)
        return;
    m_builtAt = nowMicros;
    // With no rows the last index would be row -1, hence the check. Naming the single role spares
    // views from rereading the rest.
    if (rowCount() > 0)
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, 0), {DaysLeftRole});
}

// The state.

RecentlyDeletedScreenState::RecentlyDeletedScreenState(QObject *parent) : QObject(parent)
{
    connect(&m_notes, &NoteListModel::countChanged, this, [this] {
        Q_EMIT noteCountChanged();
        updateCanEmpty();
    });
}

void RecentlyDeletedScreenState::setApp(VelloNotesApp *app)
{
    if (app == m_app)
        return;
    // Both senders are disconnected while the old app is still reachable through m_app; otherwise
    // its signals would keep triggering reloads and font updates here.
    if (m_app) {
        disconnect(m_app->settings(), nullptr, this, nullptr);
        disconnect(m_app, nullptr, this, nullptr);
    }
    m_app = app;
    if (m_app) {
        m_notes.setClock(m_app->clock());
        connect(m_app->settings(), &SettingsController::fontSizeOptionChanged, this,
                &RecentlyDeletedScreenState::fontSizesChanged);
        connect(m_app, &VelloNotesApp::notesChangedOutsideScreens, this, &RecentlyDeletedScreenState::reload);
    }
    Q_EMIT appChanged();
    Q_EMIT fontSizesChanged();
}

void RecentlyDeletedScreenState::componentComplete()
{
    // The first load waits until QML has assigned the initial properties, app among them; setApp
    // starts none itself.
    reload();
}

int RecentlyDeletedScreenState::cardTitleSize() const
{
    using Option = SettingsController::FontSizeOption;
    // Without an app the size falls back to Medium.
    switch (m_app ? m_app->settings()->fontSizeOption() : Option::Medium) {
    case Option::Small: return 18;
    case Option::Large: return 23;
    case Option::Medium: break;
    }
    return 20;
}

int RecentlyDeletedScreenState::cardPreviewSize() const
{
    using Option = SettingsController::FontSizeOption;
    switch (m_app ? m_app->settings()->fontSizeOption() : Option::Medium) {
    case Option::Small: return 12;
    case Option::Large: return 16;
    case Option::Medium: break;
    }
    return 14;
}

QString RecentlyDeletedScreenState::daysLeftText(const DateTime &deletedAt, qint64 nowMicros)
{
    // Elapsed time, not calendar days; the fraction of a day is dropped towards zero.
    constexpr qint64 kDayMicros = 86400LL * 1000000LL;
    const qint64 expiry = deletedAt.instantMicros() + NotesService::kPurgeAgeMicros;
    // With 45 hours left, the division gives 1 and the badge reads "Deletes in 1 day"; with 23
    // hours left it gives 0, "Deletes today". An overdue note is clamped to 0 as well, and
    // anything above 30 shows as 30.
    const qint64 days = std::clamp<qint64>((expiry - nowMicros) / kDayMicros, 0, 30);
    if (days == 0)
        return QStringLiteral("Deletes today");
    return QStringLiteral("Deletes in %1 day%2").arg(days).arg(days == 1 ? QString() : QStringLiteral("s"));
}

void RecentlyDeletedScreenState::updateCanEmpty()
{
    // m_canEmpty is the value last announced, whereas canEmpty() is computed afresh, so the signal
    // fires on real changes only.
    if (canEmpty() == m_canEmpty)
        return;
    m_canEmpty = canEmpty();
    Q_EMIT canEmptyChanged();
}

void RecentlyDeletedScreenState::reload()
{
    if (!m_app) {
        qWarning("RecentlyDeletedScreenState: no app");
        return;
    }
    // The coroutine starts at once and keeps running after its task object is dropped.
    auto task = loadNotes();
    Q_UNUSED(task);
}

QCoro::Task<void> RecentlyDeletedScreenState::loadNotes()
{
    QPointer<RecentlyDeletedScreenState> self(this);
    // Numbers this load so that a slower, older one cannot overwrite it: if load 1 is still
    // waiting when load 2 starts, load 1 finds m_load at 2 and leaves without touching the list.
    const quint64 load = ++m_load;
    NotesService service(m_app->store(), m_app->clock());
    QList<Note> notes;
    try {
        auto task = service.loadDeletedNotes();
        notes = co_await task;
    } catch (const std::exception &e) {
        // After a failed read the list stays empty and loading still ends below.
        debugLog(QStringLiteral("Recently Deleted: notes could not be read: ") + reason(e));
    }
    // self is tested first because m_load belongs to the object that may be gone.
    if (!self || load != m_load)
        co_return;
    // Set before the rows go in, so new badges are worked out against the new time.
    m_display.setBuiltAt(m_app->clock().nowMicros());
    m_notes.setNotes(notes);
    if (m_isLoading) {
        m_isLoading = false;
        Q_EMIT isLoadingChanged();
    }
    // Needed even though setNotes can trigger the same update: during the first load m_isLoading
    // was still true then, which kept canEmpty() false.
    updateCanEmpty();
}

void RecentlyDeletedScreenState::reportNotSaved()
{
    // Show what the store holds, not the change that failed.
    Q_EMIT snackBarRequested(kNotSaved);
    reload();
}

void RecentlyDeletedScreenState::swipeRestore(const QString &noteId)
{
    auto task = swipeRestoreTask(noteId);
    Q_UNUSED(task);
}

// noteId is taken by value because the coroutine outlives the caller's string.
QCoro::Task<void> RecentlyDeletedScreenState::swipeRestoreTask(QString noteId)
{
    QPointer<RecentlyDeletedScreenState> self(this);
    // The row is removed before the write, so a second swipe on the same note stops here.
    if (!m_app || m_notes.rowOf(noteId) < 0)
        co_return;
    m_notes.removeNotes(noteId);
    NotesService service(m_app->store(), m_app->clock());
    bool saved = true;
    try {
        auto task = service.restoreNote(noteId);
        co_await task;
    } catch (const std::exception &e) {
        debugLog(QStringLiteral("Recently Deleted: note %1 could not be restored: %2").arg(noteId, reason(e)));
        saved = false;
    }
    if (!self)
        co_return;
    if (saved)
        Q_EMIT snackBarRequested(QStringLiteral("Note restored to Notes"));
    else
        reportNotSaved();
}

void RecentlyDeletedScreenState::swipePermanentDelete(const QString &noteId)
{
    if (m_notes.rowOf(noteId) < 0)
        return;
    // Stored before the signal, so a handler may answer during the emission. A newer request
    // replaces an unanswered one.
    m_pending = Pending{false, noteId};
    Q_EMIT confirmationRequested(QStringLiteral("Delete permanently?"), QStringLiteral("This cannot be undone."),
                                 QStringLiteral("Delete forever"));
}

void RecentlyDeletedScreenState::emptyAll()
{
    if (!canEmpty())
        return;
    m_pending = Pending{true, QString()};
    Q_EMIT confirmationRequested(
        QStringLiteral("Empty Recently Deleted?"),
        QStringLiteral("All notes in this folder will be permanently deleted. This cannot be undone."),
        QStringLiteral("Empty"));
}

void RecentlyDeletedScreenState::answerConfirmation(bool confirmed)
{
    auto task = answerConfirmationTask(confirmed);
    Q_UNUSED(task);
}

QCoro::Task<void> RecentlyDeletedScreenState::answerConfirmationTask(bool confirmed)
{
    if (!m_pending || !m_app)
        co_return; // answered already
    // Cleared before any wait, so a repeated answer finds nothing to do; the local copy carries
    // the note id onwards.
    const Pending pending = *std::exchange(m_pending, std::nullopt);
    // Refusing to empty needs no reload, as no row has moved.
    if (pending.wholeList) {
        if (confirmed) {
            auto task = emptyAllConfirmed();
            co_await task;
        }
    } else if (confirmed) {
        auto task = permanentlyDelete(pending.noteId);
        co_await task;
    } else {
        // The row slid back when the swipe was refused; show the stored state.
        auto task = loadNotes();
        co_await task;
    }
}

QCoro::Task<void> RecentlyDeletedScreenState::permanentlyDelete(QString noteId)
{
    QPointer<RecentlyDeletedScreenState> self(this);
    // The row goes before the write; a failure brings it back through the reload in
    // reportNotSaved.
    m_notes.removeNotes(noteId);
    NotesService service(m_app->store(), m_app->clock());
    try {
        auto task = service.permanentlyDeleteNote(noteId);
        co_await task;
    } catch (const std::exception &e) {
        debugLog(QStringLiteral("Recently Deleted: note %1 could not be deleted: %2").arg(noteId, reason(e)));
        if (self)
            reportNotSaved();
    }
}

QCoro::Task<void> RecentlyDeletedScreenState::emptyAllConfirmed()
{
    QPointer<RecentlyDeletedScreenState> self(this);
    NotesService service(m_app->store(), m_app->clock());
    bool saved = true;
    try {
        auto task = service.emptyRecentlyDeleted();
        co_await task;
    } catch (const std::exception &e) {
        debugLog(QStringLiteral("Recently Deleted: the list could not be emptied: ") + reason(e));
        saved = false;
    }
    if (!self)
        co_return;
    // reportNotSaved is not used here because the load below runs on success and failure alike,
    // and it would start a second one.
    if (!saved)
        Q_EMIT snackBarRequested(kNotSaved);
    auto reloadTask = loadNotes();
    co_await reloadTask;
}
