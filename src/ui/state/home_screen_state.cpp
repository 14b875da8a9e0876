#include "home_screen_state.h"

#include "models/json_text.h"
#include "pin_dialogs.h"
#include "platform/debug_log.h"
#include "platform/preferences_store.h"
#include "services/folders_service.h"
#include "services/notes_service.h"
#include "vello_notes_app.h"

#include <QDir>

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
}

HomeScreenState::~HomeScreenState() = default;

void HomeScreenState::setApp(VelloNotesApp *app)
{
    if (app == m_app)
        return;
    if (m_app)
        disconnect(m_app->settings(), nullptr, this, nullptr);
    m_app = app;
    if (m_app) {
        m_notes.setClock(m_app->clock());
        SettingsController *settings = m_app->settings();
        m_display.setSortOrder(settings->sortOrder());
        connect(settings, &SettingsController::sortOrderChanged, this,
                [this, settings] { m_display.setSortOrder(settings->sortOrder()); });
        connect(settings, &SettingsController::fontSizeOptionChanged, this, &HomeScreenState::fontSizesChanged);
    }
    Q_EMIT appChanged();
    Q_EMIT fontSizesChanged();
}

void HomeScreenState::componentComplete()
{
    auto task = startUp();
    Q_UNUSED(task);
}

QCoro::Task<void> HomeScreenState::startUp()
{
    QPointer<HomeScreenState> self(this);
    if (!m_app) {
        qWarning("HomeScreenState: no app");
        co_return;
    }
    NotesService notes(m_app->store(), m_app->clock());
    // Expired deleted notes go first; the loads then see the purged collection.
    try {
        auto purge = notes.purgeExpiredDeletedNotes();
        co_await purge;
    } catch (const FormatError &e) {
        if (!self)
            co_return;
        // Unreadable notes: nothing is written and nothing else starts.
        debugLog(QStringLiteral("Home: notes could not be read: ") + reason(e));
        m_notes.setNotes({});
        setLoadError(unreadableMessage());
        refreshTags();
        finishLoading();
        co_return;
    } catch (const std::exception &e) {
        debugLog(QStringLiteral("Home: expired deleted notes could not be purged: ") + reason(e));
    }
    if (!self)
        co_return;
    auto notesLoaded = loadNotes();
    auto foldersLoaded = loadFolders();
    co_await notesLoaded;
    co_await foldersLoaded;
    if (!self || !m_loadError.isEmpty())
        co_return; // nothing to build on: the screen shows the error
    Q_EMIT initialLoadDone();
}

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
        failure = reason(e);
    }
    if (!self || load != m_notesLoad)
        co_return;
    if (failure.isEmpty()) {
        m_notes.setNotes(notes);
        setLoadError(QString());
    } else {
        debugLog(QStringLiteral("Home: notes could not be read: ") + failure);
        m_notes.setNotes({}); // nothing to act on: every change would fail on the same text
        setLoadError(unreadableMessage());
    }
    refreshTags();
    finishLoading();
}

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
    QHash<QString, QString> names;
    for (const Folder &f : std::as_const(m_folders))
        names.insert(f.id, f.name);
    m_notes.setFolderNames(names);
}

QString HomeScreenState::unreadableMessage() const
{
    return QStringLiteral("Your notes could not be read from the data file %1, so nothing was changed.")
        .arg(QDir::toNativeSeparators(m_app->store().filePath()));
}

void HomeScreenState::setLoadError(const QString &message)
{
    if (message == m_loadError)
        return;
    m_loadError = message;
    Q_EMIT loadErrorChanged();
}

void HomeScreenState::finishLoading()
{
    if (!m_isLoading)
        return;
    m_isLoading = false;
    Q_EMIT isLoadingChanged();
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
    setSelectedTags({});
}

void HomeScreenState::toggleTag(const QString &tag)
{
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

bool HomeScreenState::isFiltering() const
{
    return !m_display.query().isEmpty() || !m_selectedTags.isEmpty();
}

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

QCoro::Task<void> HomeScreenState::swipe(QString noteId, Change change)
{
    if (!m_app)
        co_return;
    // The row goes at once; the store follows.
    if (m_notes.removeNotes(noteId) > 0)
        refreshTags();
    NotesService service(m_app->store(), m_app->clock());
    try {
        auto task = change == Change::Archive ? service.archiveNote(noteId) : service.softDeleteNote(noteId);
        co_await task;
    } catch (const std::exception &e) {
        debugLog(QStringLiteral("Home: note %1 could not be %2: %3")
                     .arg(noteId, change == Change::Archive ? QStringLiteral("archived") : QStringLiteral("deleted"),
                          reason(e)));
    }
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
    if (row < 0)
        co_return;
    const bool pinned = m_notes.entry(row).note.isPinned;
    NotesService service(m_app->store(), m_app->clock());
    try {
        auto task = service.togglePin(noteId, !pinned);
        co_await task;
    } catch (const std::exception &e) {
        debugLog(QStringLiteral("Home: pin of note %1 could not be saved: %2").arg(noteId, reason(e)));
    }
    if (!self)
        co_return;
    auto reload = loadNotes();
    co_await reload;
}

void HomeScreenState::openEditor(const QString &noteId)
{
    auto task = openEditorTask(noteId);
    Q_UNUSED(task);
}

QCoro::Task<void> HomeScreenState::openEditorTask(QString noteId)
{
    QPointer<HomeScreenState> self(this);
    std::optional<Note> note;
    if (!noteId.isEmpty()) {
        const int row = m_notes.rowOf(noteId);
        if (row < 0)
            co_return; // gone meanwhile (a swipe, a reload)
        note = m_notes.entry(row).note;
    }
    if (note && note->isLocked) {
        bool passed = false;
        if (m_pinDialogs) {
            auto check = m_pinDialogs->passesLockCheck();
            passed = co_await check;
        } else {
            // Without a pad nobody can be asked: only a missing PIN lets the note open.
            passed = m_app && !m_app->settings()->hasPin();
        }
        if (!self || !passed)
            co_return;
    }
    m_countAtOpen = noteCount();
    Q_EMIT editorRequested(note ? QVariant::fromValue(*note) : QVariant(), m_countAtOpen);
}

void HomeScreenState::editorClosed(bool wasNew)
{
    auto task = editorClosedTask(wasNew);
    Q_UNUSED(task);
}

QCoro::Task<void> HomeScreenState::editorClosedTask(bool wasNew)
{
    QPointer<HomeScreenState> self(this);
    if (!m_app)
        co_return;
    auto reload = loadNotes();
    co_await reload;
    if (!self)
        co_return;
    if (wasNew && noteCount() > m_countAtOpen)
        Q_EMIT tourActionDone();
}
