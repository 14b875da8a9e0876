#include "note_editor_state.h"

#include "document/note_document.h"
#include "document/note_export.h"
#include "document/text_counts.h"
#include "models/palette.h"
#include "note_history_model.h"
#include "pin_dialogs.h"
#include "platform/debug_log.h"
#include "platform/preferences_store.h"
#include "services/conflict_copies.h"
#include "services/folders_service.h"
#include "services/notes_service.h"
#include "services/record_list_codec.h"
#include "vello_notes_app.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QMimeData>
#include <QFont>
#include <QRegularExpression>
#include <QTextBlock>
#include <QElapsedTimer>
#include <QTextCursor>
#include <QTextDocument>
#include <QThread>

// Each task is made in a statement of its own and then awaited: g++ 12 may destroy
// temporaries of a co_await expression twice.

namespace {

// Kept in m_saveError after a failed write and cleared by the next one that succeeds. An auto-save
// that fails shows nothing else; saving, leaving and archiving also send a snack bar.
const QString kNotSaved = QStringLiteral("Not saved — retrying");

const QString kCouldNotSave = QStringLiteral("The note could not be saved. Your changes are still here.");

// Any weight from DemiBold up counts as bold, although setBold() writes just Bold or Normal.
bool hasBold(const QTextCharFormat &f) { return f.fontWeight() >= QFont::DemiBold; }
bool hasItalic(const QTextCharFormat &f) { return f.fontItalic(); }
void setBold(QTextCharFormat &f, bool on) { f.setFontWeight(on ? QFont::Bold : QFont::Normal); }
void setItalic(QTextCharFormat &f, bool on) { f.setFontItalic(on); }

// Clears a flag when it goes out of scope, also when a step throws.
struct FlagGuard
{
    // The guarded flag must outlive the guard. It is set to false at the end, not to its earlier
    // value, so a guard nested in another on the same flag would end the outer one's effect early.
    bool &flag;
    explicit FlagGuard(bool &f) : flag(f) { flag = true; }
    ~FlagGuard() { flag = false; }
};

// What a slice of a long note's filling may take of the UI thread (layout included).
constexpr qint64 kSliceMs = 20;

} // namespace

// What a save writes besides the note: versions stored elsewhere, kept as notes of their own.
struct NoteEditorState::StoreWrite
{
    QList<Note> copies;
};

// A long note being read off the UI thread. The reader owns nothing of the state: an editor
// closed meanwhile just drops what it made.
struct NoteEditorState::Opening
{
    QString body;
    NoteDocument::Body parsed;
    bool tooLong = false;
    QString plain;  // only for a note shown read-only
    QList<std::pair<qsizetype, qsizetype>> pieces; // its rows: start and length in plain
    bool struckLines = false; // checked lines got their strike (or lost a stray one)
    TextCounts counts;
    qsizetype bytes = 0;

    void run()
    {
        parsed = NoteDocument::parse(body);
        tooLong = parsed.characters > kEditableCharacters;
        const QString text = NoteDocument::plainText(parsed);
        counts = TextCounts::of(QString(), text);
        bytes = body.toUtf8().size();
        body.clear();
        if (tooLong) {
            plain = text;
            parsed = {};
            cutIntoPieces();
        } else {
            // Done here rather than on the whole document once it is in the text area.
            struckLines = NoteDocument::syncCheckedStrikethrough(parsed);
        }
    }

    // One row per line, long lines cut where no surrogate pair is split; the line end
    // itself is not shown.
    void cutIntoPieces()
    {
        qsizetype start = 0;
        while (start < plain.size()) {
            qsizetype end = plain.indexOf(QLatin1Char('\n'), start);
            if (end < 0)
                end = plain.size();
            qsizetype from = start;
            do {
                qsizetype length = std::min(end - from, kReadOnlyPieceLength);
                if (from + length < end && plain.at(from + length - 1).isHighSurrogate())
                    --length;
                pieces.append({from, length});
                from += length;
            } while (from < end);
            start = end + 1;
        }
    }
};

NoteEditorState::NoteEditorState(QObject *parent) : QObject(parent)
{
    m_autoSaveTimer.setInterval(kAutoSaveMs);
    connect(&m_autoSaveTimer, &QTimer::timeout, this, &NoteEditorState::autoSave);
    m_savedIndicatorTimer.setSingleShot(true);
    m_savedIndicatorTimer.setInterval(kSavedIndicatorMs);
    connect(&m_savedIndicatorTimer, &QTimer::timeout, this, [this] {
        m_showSaved = false;
        Q_EMIT stateChanged();
    });
}

NoteEditorState::~NoteEditorState() = default;

// A value that holds no Note means a new note. open() copies the fields once, so setting another
// note after that does not change what is being edited; buildNote() still reads the pin from here.
void NoteEditorState::setNote(const QVariant &note)
{
    if (note.canConvert<Note>())
        m_note = note.value<Note>();
    else
        m_note.reset();
}

QVariant NoteEditorState::noteValue() const
{
    return m_note ? QVariant::fromValue(*m_note) : QVariant();
}

void NoteEditorState::setTextDocument(QQuickTextDocument *document)
{
    if (m_textDocument == document)
        return;
    // The document may come before or after componentComplete(); whichever is later gets past
    // open()'s first test.
    m_textDocument = document;
    Q_EMIT textDocumentChanged();
    if (m_complete)
        open();
}

QTextDocument *NoteEditorState::document() const
{
    return m_bodyLoaded && m_textDocument ? m_textDocument->textDocument() : nullptr;
}

void NoteEditorState::componentComplete()
{
    m_complete = true;
    // Closing the window waits for this editor's last words.
    if (m_app)
        m_app->setOpenEditor(this);
    open();
}

void NoteEditorState::open()
{
    QTextDocument *doc = m_textDocument ? m_textDocument->textDocument() : nullptr;
    if (!doc || !m_app || !m_noteId.isEmpty())
        return;
    const qint64 nowMillis = m_app->clock().nowMicros() / 1000;
    m_opened = m_note.has_value();
    m_noteId = m_note ? m_note->id : QString::number(nowMillis);
    m_colorIndex = m_note ? m_note->colorIndex : Palette::wrap(m_noteCount);
    m_isArchived = m_note && m_note->isArchived;
    m_isLocked = m_note && m_note->isLocked;
    m_tags = m_note ? m_note->tags : QStringList();
    m_folderId = m_note ? m_note->folderId : std::nullopt;
    if (!m_folderId && !m_initialFolderId.isEmpty())
        m_folderId = m_initialFolderId;
    m_title = m_note ? m_note->title : QString();

    const QString body = m_note ? m_note->body : QString();
    if (body.size() <= kOpenAtOnceLength) {
        NoteDocument::load(doc, body);
        startEditing(true);
    } else {
        doc->clear();
        startOpening(body);
    }
    m_autoSaveTimer.start();
    watchStore();
    auto folders = loadFolders();
    run(std::move(folders), "loading folders");

    Q_EMIT titleChanged();
    Q_EMIT stateChanged();
    Q_EMIT countsChanged();
    Q_EMIT cursorFormatChanged();
}

void NoteEditorState::startOpening(const QString &body)
{
    m_loading = true;
    auto opening = std::make_shared<Opening>();
    opening->body = body;
    QThread *reader = QThread::create([opening] { opening->run(); });
    connect(reader, &QThread::finished, this, [this, opening] { opened(opening); });
    connect(reader, &QThread::finished, reader, &QObject::deleteLater);
    reader->start(QThread::LowPriority);
}

void NoteEditorState::opened(const std::shared_ptr<Opening> &opening)
{
    m_bodyCounts = opening->counts;
    m_storedBytes = opening->bytes;
    if (opening->tooLong) {
        m_readOnly = true;
        m_loading = false;
        m_readOnlyText = std::move(opening->plain);
        m_readOnlyPieces = std::move(opening->pieces);
        Q_EMIT openingChanged();
        Q_EMIT countsChanged();
        return;
    }
    m_parsed = std::move(opening->parsed);
    m_struckWhileOpening = opening->struckLines;
    m_filled = 0;
    Q_EMIT countsChanged();
    fillSlice();
}

void NoteEditorState::fillSlice()
{
    QTextDocument *doc = m_textDocument ? m_textDocument->textDocument() : nullptr;
    if (!doc)
        return;
    QElapsedTimer clock;
    clock.start();
    const qsizetype to = std::min(m_filled + m_sliceLines, m_parsed.lines.size());
    NoteDocument::fill(doc, m_parsed, m_filled, to); // the text area lays the lines out here
    m_filled = to;
    // The next slice is sized to what this one took.
    const qint64 ms = std::max<qint64>(clock.elapsed(), 1);
    const double factor = std::min(2.0, double(kSliceMs) / double(ms));
    m_sliceLines = std::max<qsizetype>(8, qsizetype(double(m_sliceLines) * factor));
    if (m_filled < m_parsed.lines.size()) {
        // Events, frames and a request to close come in between.
        QTimer::singleShot(0, this, &NoteEditorState::fillSlice);
        return;
    }
    NoteDocument::finishLoad(doc);
    m_parsed = {};
    m_loading = false;
    startEditing(false);
    if (m_struckWhileOpening)
        markDirty(); // as if the strike had been applied after the first frame
    Q_EMIT openingChanged();
    Q_EMIT countsChanged();
    Q_EMIT cursorFormatChanged();
}

void NoteEditorState::startEditing(bool strikeSync)
{
    QTextDocument *doc = m_textDocument->textDocument();
    m_bodyLoaded = true;
    m_characterCount = doc->characterCount();
    connect(doc, &QTextDocument::contentsChange, this, &NoteEditorState::onContentsChange);
    if (strikeSync)
        scheduleStrikeSync(); // checked lines stored without their strike get it after the first frame
}

QString NoteEditorState::readOnlyMessage() const
{
    if (!m_readOnly)
        return {};
    return QStringLiteral("This note is too long to edit here (%1 MB). It is shown read-only; nothing of it is changed.")
        .arg(QString::number(double(m_storedBytes) / 1e6, 'f', 1));
}

QString NoteEditorState::readOnlyLine(int index) const
{
    if (index < 0 || index >= m_readOnlyPieces.size())
        return {};
    const auto [start, length] = m_readOnlyPieces.at(index);
    return m_readOnlyText.mid(start, length);
}

void NoteEditorState::setTitle(const QString &title)
{
    if (title == m_title)
        return;
    m_title = title;
    Q_EMIT titleChanged();
    Q_EMIT countsChanged();
    markDirty();
    // markDirty() sends this just for the first change. A later title edit can also turn words
    // that could not be saved into ones that can, or the reverse.
    Q_EMIT unsavedWordsChanged();
}

QString NoteEditorState::appBarTitle() const
{
    if (isNew())
        return QStringLiteral("New Note");
    return m_isArchived ? QStringLiteral("Archived Note") : QStringLiteral("Edit Note");
}

QColor NoteEditorState::accentColor() const
{
    return Palette::color(m_colorIndex);
}

// Falls back to "No folder" while the list is still loading or when the folder is not in it;
// m_folderId is kept and saved all the same.
QString NoteEditorState::folderDisplayName() const
{
    if (m_folderId) {
        for (const Folder &f : m_folders) {
            if (f.id == *m_folderId)
                return f.name;
        }
    }
    return QStringLiteral("No folder");
}

QVariantList NoteEditorState::folderList() const
{
    QVariantList list;
    for (const Folder &f : m_folders)
        list.append(QVariantMap{{QStringLiteral("id"), f.id},
                                {QStringLiteral("name"), f.name},
                                {QStringLiteral("color"), Palette::color(f.colorIndex)}});
    return list;
}

QString NoteEditorState::countsLabel() const
{
    if (QTextDocument *doc = document())
        return TextCounts::of(m_title, NoteDocument::plainText(doc)).label();
    // Loading or read-only: the title joins the body's words with a space.
    TextCounts counts = TextCounts::of(m_title, QString());
    counts.words += m_bodyCounts.words;
    counts.characters += m_bodyCounts.characters;
    return counts.label();
}

void NoteEditorState::markDirty()
{
    // Counted also when the editor is already dirty, so performSave() can notice an edit made
    // while its write was running.
    ++m_changeCount;
    if (!m_dirty) {
        m_dirty = true;
        Q_EMIT stateChanged();
        Q_EMIT unsavedWordsChanged();
    }
}

// An opened note whose title was blanked gives true even with an empty body. A new note holding
// nothing but spaces gives false.
bool NoteEditorState::hasWordsWithoutTitle() const
{
    // An opened note loses its stored words' edits; a new one only what was typed in it.
    if (!m_dirty || !trimmedTitle().isEmpty())
        return false;
    const QTextDocument *doc = document();
    return m_opened || (doc && !NoteDocument::plainText(doc).trimmed().isEmpty());
}

void NoteEditorState::keepUntitledWords()
{
    if (!hasWordsWithoutTitle())
        return;
    debugLog(QStringLiteral("Editor: the app ends with words but no title; they are saved as \"Untitled\""));
    setTitle(QStringLiteral("Untitled"));
}

// Covers words that can be saved and words that lack a title. A new, untitled note with just a tag
// chosen is dirty but gives false, and leaveTask() closes it without asking.
bool NoteEditorState::hasUnsavedWords() const
{
    return (m_dirty && !trimmedTitle().isEmpty()) || hasWordsWithoutTitle();
}

void NoteEditorState::onContentsChange(int position, int charsRemoved, int charsAdded)
{
    // A moved cursor or a new selection changes nothing here: only edits of text or
    // formatting reach this, so merely looking at a note never rewrites it.
    if (charsRemoved == 0 && charsAdded == 0)
        return;
    QTextDocument *doc = document();
    // Formatting changes report equal counts; only a grown document had text typed.
    const int inserted = doc->characterCount() - m_characterCount;
    m_characterCount = doc->characterCount();
    if (inserted > 0 && position == m_pendingAt)
        applyPendingFormat(position, inserted);
    // An undo brings back earlier text as it was; fixing it would cut the redo history.
    const int redoSteps = doc->availableRedoSteps();
    const bool undoing = redoSteps > m_redoSteps;
    m_redoSteps = redoSteps;
    if (charsAdded > 0 && !m_applyingStrikeSync && !undoing)
        scheduleChecklistFix(position, charsAdded);
    markDirty();
    Q_EMIT countsChanged();
    Q_EMIT cursorFormatChanged();
    Q_EMIT unsavedWordsChanged(); // typing into an untitled note can make words to lose
    if (!m_applyingStrikeSync && NoteDocument::takeListChanges(doc)) {
        // A tick and its strike are one undo step; an undo already brought both back.
        m_strikeJoinsStep = undoing ? -1 : doc->availableUndoSteps();
        scheduleStrikeSync();
    }
}

void NoteEditorState::scheduleChecklistFix(int position, int charsAdded)
{
    QTextDocument *doc = document();
    // Cursors follow later edits, so the range still holds the new lines when it runs.
    QTextCursor range(doc);
    range.setPosition(position);
    // characterCount() includes the final paragraph mark, so the last valid cursor position is one
    // less: 2 for "ab", which counts 3.
    range.setPosition(std::min(position + charsAdded, doc->characterCount() - 1), QTextCursor::KeepAnchor);
    if (m_checklistFix.isNull()) {
        m_checklistFix = range;
    } else {
        // Widened to one range covering both: 10 to 12 waiting and 40 to 45 new become 10 to 45,
        // handled in a single run.
        const int start = std::min(m_checklistFix.selectionStart(), range.selectionStart());
        const int end = std::max(m_checklistFix.selectionEnd(), range.selectionEnd());
        m_checklistFix.setPosition(start);
        m_checklistFix.setPosition(end, QTextCursor::KeepAnchor);
        return; // already scheduled
    }
    // Not inside the document's change signal: the text layout is still being updated there.
    QTimer::singleShot(0, this, &NoteEditorState::runChecklistFix);
}

void NoteEditorState::runChecklistFix()
{
    // Emptied before the repair starts, so later edits book a run of their own. When a save has
    // already called this directly, the timer that is still due finds a null cursor and returns.
    const QTextCursor pending = std::exchange(m_checklistFix, QTextCursor());
    QTextDocument *doc = document();
    // The last test drops a range that belongs to a text document which has since been replaced.
    if (pending.isNull() || !doc || pending.document() != doc)
        return;
    // Without the flag, onContentsChange() would take the repair's own edits for new lines and
    // book another repair.
    FlagGuard guard(m_applyingStrikeSync);
    NoteDocument::fixNewChecklistLines(doc, pending.selectionStart(), pending.selectionEnd() - pending.selectionStart());
}

void NoteEditorState::scheduleStrikeSync()
{
    // Several changes before the event loop runs again share one pass over the document.
    if (m_strikeSyncScheduled)
        return;
    m_strikeSyncScheduled = true;
    // Runs after the current change has been handled and drawn, never inside it.
    QTimer::singleShot(0, this, [this] {
        if (!m_strikeSyncScheduled)
            return; // already run by a save
        m_strikeSyncScheduled = false;
        syncCheckedStrikethrough();
    });
}

void NoteEditorState::syncCheckedStrikethrough()
{
    QTextDocument *doc = document();
    if (m_applyingStrikeSync || !doc)
        return;
    FlagGuard guard(m_applyingStrikeSync);
    // Joined only while the edit that asked for it is still the last one.
    const int steps = std::exchange(m_strikeJoinsStep, -1);
    QTextCursor join(doc);
    const bool joining = steps > 0 && steps == doc->availableUndoSteps();
    if (joining)
        join.joinPreviousEditBlock();
    NoteDocument::syncCheckedStrikethrough(doc);
    if (joining)
        join.endEditBlock();
    NoteDocument::takeListChanges(doc);
}

void NoteEditorState::autoSave()
{
    // A dirty note without a title waits here for one. m_writeInFlight covers writes that
    // m_isSaving does not, such as the one made while leaving.
    if (!m_dirty || trimmedTitle().isEmpty() || m_isSaving || m_writeInFlight)
        return;
    auto task = performSave();
    // run() takes a task without a result, and performSave() has already shown a failure in
    // m_saveError, so the bool is dropped. The lambda captures nothing: its captures would be gone
    // once this statement ends, whereas a parameter is moved into the coroutine's frame.
    run([](QCoro::Task<bool> t) -> QCoro::Task<void> { co_await t; }(std::move(task)), "auto-save");
}

Note NoteEditorState::buildNote() const
{
    Note note;
    note.id = m_noteId;
    note.title = trimmedTitle();
    // Until the whole note is in the document, and for a note shown read-only, the body
    // is written back as it was stored.
    note.body = document() ? NoteDocument::toStoredBody(document()) : m_note->body;
    note.setLastEdited(m_app->clock().nowLocal());
    note.colorIndex = m_colorIndex;
    note.isArchived = m_isArchived;
    note.isPinned = m_note && m_note->isPinned;
    note.isLocked = m_isLocked;
    note.tags = m_tags;
    note.folderId = m_folderId;
    if (m_note)
        note.otherMembers = m_note->otherMembers; // another writer's members stay with the note
    return note;
}

QCoro::Task<bool> NoteEditorState::performSave()
{
    if (trimmedTitle().isEmpty() || !m_textDocument || (!document() && !m_note))
        co_return false;
    runChecklistFix(); // a line added just before this save is saved fixed
    if (m_strikeSyncScheduled) {
        // A box ticked just before this save: write the line with its strike.
        m_strikeSyncScheduled = false;
        syncCheckedStrikethrough();
    }
    followStore(); // a version stored elsewhere since the last look is handled before this write
    if (m_deletedElsewhere || (m_followAfterLoading && !m_dirty))
        co_return true; // nothing of the user's to write; the editor follows the store
    const Note note = buildNote();
    const quint64 captured = m_changeCount;
    QPointer<NoteEditorState> self(this);
    NotesService notes(m_app->store(), m_app->clock());
    StoreWrite write = prepareWrite(note);
    m_writeInFlight = true;
    QString error;
    try {
        auto task = write.copies.isEmpty() ? notes.upsertNote(note) : notes.upsertNotes(write.copies + QList<Note>{note});
        wroteInMemory(note);
        co_await task;
    } catch (const std::exception &e) {
        error = QString::fromStdString(e.what());
    }
    if (!self)
        co_return error.isEmpty();
    m_writeInFlight = false;
    if (!error.isEmpty()) {
        // Stays dirty: the next tick or the next attempt to leave writes again.
        debugLog(QStringLiteral("Editor: the note could not be saved: ") + error);
        m_saveError = kNotSaved;
        QString why = error.trimmed();
        if (!why.isEmpty())
            why[0] = why[0].toUpper();
        if (!why.endsWith(QLatin1Char('.')))
            why += QLatin1Char('.');
        m_saveErrorDetail = why + QStringLiteral(" What you typed stays here, and saving is tried again.");
        m_showSaved = false;
        Q_EMIT stateChanged();
        co_return false;
    }
    m_saveError.clear();
    m_saveErrorDetail.clear();
    if (m_changeCount == captured)
        m_dirty = false; // a change made while the write ran stays dirty
    m_showSaved = true;
    m_savedIndicatorTimer.start();
    Q_EMIT stateChanged();
    Q_EMIT unsavedWordsChanged();
    tellKept();
    co_return true;
}

void NoteEditorState::save()
{
    if (m_isSaving)
        return;
    // performSave() would refuse an untitled note without a word, so the user is told here.
    if (trimmedTitle().isEmpty()) {
        Q_EMIT snackBarRequested(QStringLiteral("Title cannot be empty"));
        return;
    }
    auto task = saveTask();
    run(std::move(task), "saving");
}

QCoro::Task<void> NoteEditorState::saveTask()
{
    QPointer<NoteEditorState> self(this);
    // Set before the write begins, which makes save() and autoSave() return early until it has
    // finished.
    m_isSaving = true;
    Q_EMIT stateChanged();
    auto task = performSave();
    const bool ok = co_await task;
    if (!self)
        co_return;
    m_isSaving = false;
    Q_EMIT stateChanged();
    if (ok) {
        Q_EMIT closeRequested();
    } else {
        Q_EMIT snackBarRequested(kCouldNotSave);
        Q_EMIT saveFailed();
    }
}

void NoteEditorState::leave()
{
    auto task = leaveTask();
    run(std::move(task), "leaving");
}

// Leaving goes one of three ways: a dirty note with a title is written first and closes on
// success, words without a title are put to the user, and anything else closes at once.
QCoro::Task<void> NoteEditorState::leaveTask()
{
    if (m_closing)
        co_return;
    QPointer<NoteEditorState> self(this);
    if (m_dirty && !trimmedTitle().isEmpty()) {
        m_closing = true;
        auto task = performSave();
        const bool ok = co_await task;
        if (!self)
            co_return;
        // Reset before the result is looked at, so that after a failed write the user can try to
        // leave again.
        m_closing = false;
        if (!ok) {
            // Never close over unsaved words.
            Q_EMIT snackBarRequested(kCouldNotSave);
            Q_EMIT saveFailed();
            co_return;
        }
    } else if (hasWordsWithoutTitle()) {
        // Without a title there is nothing to save them under: the user decides.
        m_archiveAfterDiscard = false;
        Q_EMIT untitledLeaveRequested();
        co_return;
    }
    m_autoSaveTimer.stop();
    Q_EMIT closeRequested();
}

// Gives -1 when there is no document or nothing usable to paste, otherwise what insertBody()
// returns. The range is clamped to the document: in "abc" the last position is 3, so 2 to 10
// becomes 2 to 3.
int NoteEditorState::insertPasted(const QString &html, const QString &text, int from, int to)
{
    QTextDocument *doc = document();
    if (!doc)
        return -1;
    const QString body = NoteDocument::pastedBody(html, text);
    if (body.isEmpty())
        return -1;
    const int last = doc->characterCount() - 1;
    QTextCursor cursor(doc);
    cursor.setPosition(std::clamp(from, 0, last));
    cursor.setPosition(std::clamp(to, 0, last), QTextCursor::KeepAnchor);
    return NoteDocument::insertBody(cursor, body);
}

int NoteEditorState::paste()
{
    const QMimeData *data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!data)
        return -1;
    return insertPasted(data->hasHtml() ? data->html() : QString(), data->text(), m_selectionStart, m_selectionEnd);
}

// Pastes the text last selected with the mouse, on platforms that have such a selection. It goes
// in at the given position, so both ends of the range are the same and the editor's own selection
// is not used.
int NoteEditorState::pasteSelection(int position)
{
    const QMimeData *data = QGuiApplication::clipboard()->mimeData(QClipboard::Selection);
    if (!data)
        return -1;
    return insertPasted(data->hasHtml() ? data->html() : QString(), data->text(), position, position);
}

// The "no" to untitledLeaveRequested. Both places that ask do so before stopping the auto-save
// timer, so there is nothing to restart.
void NoteEditorState::keepEditing()
{
    Q_EMIT leaveAbandoned();
}

void NoteEditorState::discardAndLeave()
{
    if (m_closing)
        return;
    // The question came from toggleArchive(), so the stored note is archived without the unsaved
    // edits. leaveTask() clears the flag before it asks, so an archive that was called off earlier
    // does not come back here.
    if (m_archiveAfterDiscard && !isNew()) {
        auto task = toggleArchiveTask(true);
        run(std::move(task), "archiving");
        return;
    }
    m_autoSaveTimer.stop();
    Q_EMIT closeRequested();
}

void NoteEditorState::cursorChanged(int selectionStart, int selectionEnd, int cursorPosition)
{
    m_selectionStart = selectionStart;
    m_selectionEnd = selectionEnd;
    m_cursorPosition = cursorPosition;
    // A format chosen for the next typed text holds only where it was chosen.
    if (m_pendingAt >= 0 && (cursorPosition != m_pendingAt || selectionStart != selectionEnd))
        clearPendingFormat();
    Q_EMIT cursorFormatChanged();
}

// Rebuilds a cursor from the last reported positions; document() must not be null. They may be
// older than the text, so they are clamped: 9 in a document counting 4 becomes 3. A selection runs
// from its start to its end, whichever way it was made.
QTextCursor NoteEditorState::reportedCursor() const
{
    QTextDocument *doc = document();
    QTextCursor c(doc);
    const int last = doc->characterCount() - 1;
    if (m_selectionStart == m_selectionEnd) {
        c.setPosition(qBound(0, m_cursorPosition, last));
    } else {
        c.setPosition(qBound(0, m_selectionStart, last));
        c.setPosition(qBound(0, m_selectionEnd, last), QTextCursor::KeepAnchor);
    }
    return c;
}

// With a selection, true means that each piece of text it touches has the format. For 3 to 8, a
// piece at 0 of length 3 ends at 3 and is skipped, while a plain piece at 6 of length 4 makes it
// false. A selection touching no text, such as empty paragraphs, gives true.
bool NoteEditorState::formatAtCursor(bool (*has)(const QTextCharFormat &)) const
{
    const QTextCursor c = reportedCursor();
    if (!c.hasSelection())
        return has(c.charFormat()); // what typing here would take
    const int start = c.selectionStart();
    const int end = c.selectionEnd();
    for (QTextBlock b = c.document()->findBlock(start); b.isValid() && b.position() < end; b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            if (f.position() + f.length() > start && f.position() < end && !has(f.charFormat()))
                return false;
        }
    }
    return true;
}

bool NoteEditorState::cursorBold() const
{
    // A choice waiting for typed text wins over the text around the cursor, so the control shows
    // it at once.
    if (m_pendingBold)
        return *m_pendingBold;
    return document() && formatAtCursor(hasBold);
}

bool NoteEditorState::cursorItalic() const
{
    if (m_pendingItalic)
        return *m_pendingItalic;
    return document() && formatAtCursor(hasItalic);
}

NoteEditorState::ListState NoteEditorState::cursorList() const
{
    if (!document())
        return NoList;
    // With a selection this is the block holding the selection's end.
    switch (NoteDocument::listKind(reportedCursor().block())) {
    case NoteDocument::ListKind::None: return NoList;
    case NoteDocument::ListKind::Bullet: return BulletList;
    default: return Checklist;
    }
}

// A selection is formatted right away. Without one the choice is just remembered with its
// position, and onContentsChange() applies it when text is typed there.
void NoteEditorState::toggleInline(std::optional<bool> &pending, bool (*has)(const QTextCharFormat &),
                                   void (*set)(QTextCharFormat &, bool))
{
    if (!document())
        return;
    QTextCursor c = reportedCursor();
    if (c.hasSelection()) {
        if (set == setBold)
            NoteDocument::toggleBold(c);
        else
            NoteDocument::toggleItalic(c);
    } else {
        // In plain text the first press stores true and the second stores false, rather than
        // clearing the choice. Bold and italic share m_pendingAt, so both can be chosen at one
        // spot and applied together.
        const bool on = pending ? *pending : formatAtCursor(has);
        pending = !on;
        m_pendingAt = c.position();
    }
    Q_EMIT cursorFormatChanged();
}

void NoteEditorState::toggleBold() { toggleInline(m_pendingBold, hasBold, setBold); }
void NoteEditorState::toggleItalic() { toggleInline(m_pendingItalic, hasItalic, setItalic); }

void NoteEditorState::applyPendingFormat(int position, int length)
{
    // Holds just the chosen properties, so merging it leaves the rest of the typed text's format
    // alone.
    QTextCharFormat modifier;
    if (m_pendingBold)
        setBold(modifier, *m_pendingBold);
    if (m_pendingItalic)
        setItalic(modifier, *m_pendingItalic);
    // The choice is now in the modifier and is used up: it formats one insertion and is not
    // applied again.
    clearPendingFormat();
    QTextCursor c(document());
    c.setPosition(position);
    c.setPosition(qMin(position + length, document()->characterCount() - 1), QTextCursor::KeepAnchor);
    FlagGuard guard(m_applyingStrikeSync); // a format change, not a list change to react to
    c.joinPreviousEditBlock(); // undone with the typing
    c.mergeCharFormat(modifier);
    c.endEditBlock();
}

void NoteEditorState::clearPendingFormat()
{
    m_pendingBold.reset();
    m_pendingItalic.reset();
    m_pendingAt = -1;
}

void NoteEditorState::toggleBulletList()
{
    if (document())
        NoteDocument::toggleBulletList(reportedCursor());
}

void NoteEditorState::toggleChecklist()
{
    if (document())
        NoteDocument::toggleChecklist(reportedCursor());
}

// True means the empty list line was turned back into a plain one; false leaves Return to its
// normal effect.
bool NoteEditorState::endListOnReturn()
{
    if (!document() || m_selectionStart != m_selectionEnd)
        return false;
    const QTextCursor c = reportedCursor();
    const NoteDocument::ListKind kind = NoteDocument::listKind(c.block());
    // A block's length includes its paragraph mark, so 1 is an empty line, while "milk" has 5.
    if (kind == NoteDocument::ListKind::None || c.block().length() != 1)
        return false;
    if (kind == NoteDocument::ListKind::Bullet)
        NoteDocument::toggleBulletList(c);
    else
        NoteDocument::toggleChecklist(c);
    Q_EMIT cursorFormatChanged();
    return true;
}

// "  Work  Trip " is trimmed and lower-cased, and its run of spaces becomes one underscore:
// "work_trip". Nothing is returned for a blank tag or one the note already has.
std::optional<QString> NoteEditorState::normalisedTag(const QString &raw) const
{
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    QString tag = raw.trimmed().toLower();
    tag.replace(spaces, QStringLiteral("_"));
    if (tag.isEmpty() || m_tags.contains(tag))
        return std::nullopt;
    return tag;
}

void NoteEditorState::addTag(const QString &raw)
{
    if (const auto tag = normalisedTag(raw)) {
        m_tags.append(*tag);
        markDirty();
        Q_EMIT stateChanged();
    }
}

void NoteEditorState::removeTag(int index)
{
    if (index < 0 || index >= m_tags.size())
        return;
    m_tags.removeAt(index);
    markDirty();
    Q_EMIT stateChanged();
}

void NoteEditorState::chooseFolder(const QString &folderId)
{
    // An empty id stands for no folder and is kept as an absent value, not as an empty string.
    m_folderId = folderId.isEmpty() ? std::nullopt : std::optional<QString>(folderId);
    markDirty();
    Q_EMIT stateChanged();
}

void NoteEditorState::chooseColor(int index)
{
    m_colorIndex = Palette::wrap(index);
    markDirty();
    Q_EMIT stateChanged();
}

void NoteEditorState::toggleLock()
{
    auto task = toggleLockTask();
    run(std::move(task), "locking");
}

QCoro::Task<void> NoteEditorState::toggleLockTask()
{
    if (m_isLocked) {
        m_isLocked = false; // unlocking never asks for the PIN
        markDirty();
        Q_EMIT stateChanged();
        co_return;
    }
    QPointer<NoteEditorState> self(this);
    // Locking needs a PIN to exist. If there are no dialogs to set one up, or the setup does not
    // succeed, the note stays unlocked and is not marked dirty.
    if (!m_app->settings()->hasPin()) {
        if (!m_pinDialogs)
            co_return;
        auto task = m_pinDialogs->setupNewPin();
        const bool set = co_await task;
        if (!set || !self)
            co_return;
    }
    m_isLocked = true;
    markDirty();
    Q_EMIT stateChanged();
}

void NoteEditorState::toggleArchive()
{
    if (isNew())
        return;
    // Archiving closes the editor and these words cannot be saved without a title, so the user is
    // asked first.
    if (hasWordsWithoutTitle()) {
        m_archiveAfterDiscard = true;
        Q_EMIT untitledLeaveRequested();
        return;
    }
    auto task = toggleArchiveTask(false);
    run(std::move(task), "archiving");
}

QCoro::Task<void> NoteEditorState::toggleArchiveTask(bool discardUnsaved)
{
    QPointer<NoteEditorState> self(this);
    m_autoSaveTimer.stop();
    if (!discardUnsaved && m_dirty && !trimmedTitle().isEmpty()) {
        auto save = performSave();
        const bool ok = co_await save;
        if (!self)
            co_return;
        if (!ok) {
            m_autoSaveTimer.start();
            Q_EMIT snackBarRequested(kCouldNotSave);
            co_return;
        }
    }
    NotesService notes(m_app->store(), m_app->clock());
    try {
        auto task = m_isArchived ? notes.unarchiveNote(m_noteId) : notes.archiveNote(m_noteId);
        followOwnChange();
        co_await task;
    } catch (const std::exception &e) {
        debugLog(QStringLiteral("Editor: archiving failed: ") + QString::fromStdString(e.what()));
        if (self) {
            m_autoSaveTimer.start();
            Q_EMIT snackBarRequested(QStringLiteral("The note could not be archived."));
        }
        co_return;
    }
    if (self)
        Q_EMIT closeRequested();
}

void NoteEditorState::requestDelete()
{
    if (!isNew())
        Q_EMIT deleteConfirmationRequested();
}

void NoteEditorState::deleteConfirmed()
{
    if (isNew())
        return;
    auto task = deleteTask();
    run(std::move(task), "deleting");
}

QCoro::Task<void> NoteEditorState::deleteTask()
{
    QPointer<NoteEditorState> self(this);
    m_autoSaveTimer.stop();
    NotesService notes(m_app->store(), m_app->clock());
    try {
        auto task = notes.softDeleteNote(m_noteId);
        followOwnChange();
        co_await task;
    } catch (const std::exception &e) {
        debugLog(QStringLiteral("Editor: deleting failed: ") + QString::fromStdString(e.what()));
        if (self) {
            m_autoSaveTimer.start();
            Q_EMIT snackBarRequested(QStringLiteral("The note could not be deleted."));
        }
        co_return;
    }
    if (self)
        Q_EMIT closeRequested();
}

void NoteEditorState::exportAsTxt()
{
    if (m_loading) {
        Q_EMIT snackBarRequested(QStringLiteral("The note is still opening. Try again in a moment."));
        return;
    }
    QTextDocument *doc = document();
    const QString text = NoteExport::buildText(m_title, doc ? NoteDocument::plainText(doc) : m_readOnlyText);
    if (text.isEmpty()) {
        Q_EMIT snackBarRequested(QStringLiteral("Nothing to export"));
        return;
    }
    const auto folder = NoteExport::exportFolder();
    if (!folder) {
        Q_EMIT snackBarRequested(QStringLiteral("No Downloads or Documents folder was found to export to."));
        return;
    }
    const auto result = NoteExport::writeText(NoteExport::exportPath(*folder, m_title), text);
    if (!result.ok) {
        debugLog(QStringLiteral("Editor: export failed: ") + result.reason); // no title in the log
        Q_EMIT snackBarRequested(QStringLiteral("Could not export: ") + result.error);
        return;
    }
    Q_EMIT persistentSnackBarRequested(QStringLiteral("Saved to ") + QDir::toNativeSeparators(result.path), QStringLiteral("OK"));
}

void NoteEditorState::share()
{
    if (m_loading) {
        Q_EMIT snackBarRequested(QStringLiteral("The note is still opening. Try again in a moment."));
        return;
    }
    QTextDocument *doc = document();
    const QString text = NoteExport::buildText(m_title, doc ? NoteDocument::plainText(doc) : m_readOnlyText);
    if (text.isEmpty()) {
        Q_EMIT snackBarRequested(QStringLiteral("Nothing to share"));
        return;
    }
    if (!QDesktopServices::openUrl(NoteExport::mailtoUrl(NoteExport::shareSubject(m_title), text)))
        Q_EMIT snackBarRequested(QStringLiteral("Could not open your mail program."));
}

QCoro::Task<void> NoteEditorState::loadFolders()
{
    QPointer<NoteEditorState> self(this);
    FoldersService folders(m_app->store(), m_app->clock());
    auto task = folders.loadFolders();
    QList<Folder> list = co_await task;
    if (!self)
        co_return;
    m_folders = std::move(list);
    Q_EMIT foldersChanged();
    // The displayed folder name is looked up in this list, so it can change although m_folderId
    // did not.
    Q_EMIT stateChanged();
}

// Lets a task go on without anyone awaiting it and logs an exception that would otherwise go
// unseen. It uses just its parameters, so it may finish after the editor is gone; what is kept as
// a bare pointer and must live as long, as a string literal does.
QCoro::Task<void> NoteEditorState::run(QCoro::Task<void> task, const char *what)
{
    try {
        co_await task;
    } catch (const std::exception &e) {
        debugLog(QStringLiteral("Editor: %1 failed: %2").arg(QLatin1String(what), QString::fromStdString(e.what())));
    }
}

NoteHistoryModel *NoteEditorState::historyModel() const
{
    if (!m_historyModel)
        m_historyModel = new NoteHistoryModel(const_cast<NoteEditorState *>(this));
    return m_historyModel;
}

void NoteEditorState::showHistory()
{
    if (m_app && !m_noteId.isEmpty())
        historyModel()->show(&m_app->noteHistory(), m_noteId);
}

bool NoteEditorState::restoreVersion(int row)
{
    QTextDocument *doc = document();
    const std::optional<NoteHistory::Version> version = historyModel()->version(row);
    if (!version || !doc || m_readOnly || !m_app)
        return false;
    // What is shown now can be brought back in turn.
    m_app->noteHistory().keep(buildNote(), NoteHistory::Reason::Restore);
    const Note &old = version->note;
    m_title = old.title;
    m_tags = old.tags;
    m_colorIndex = old.colorIndex;
    m_folderId = old.folderId;
    {
        // The whole text is replaced: no checklist fix-up of "new" lines.
        FlagGuard guard(m_applyingStrikeSync);
        NoteDocument::load(doc, old.body);
    }
    m_characterCount = doc->characterCount();
    m_redoSteps = doc->availableRedoSteps();
    clearPendingFormat();
    markDirty(); // saved and backed up as any edit
    scheduleStrikeSync();
    Q_EMIT titleChanged();
    Q_EMIT stateChanged();
    Q_EMIT countsChanged();
    Q_EMIT cursorFormatChanged();
    Q_EMIT unsavedWordsChanged();
    Q_EMIT snackBarRequested(QStringLiteral("Version of %1 restored").arg(NoteHistoryModel::dateLabel(*version)));
    return true;
}

// Following the store.
//
// The editor remembers the stored version its content comes from (its base). When the
// store's notes change and the note under this id is no longer that version, someone
// else wrote it: with nothing unsaved the editor shows the new version; with unsaved
// changes the user's version is written at the next save and the other one is kept as
// a note of its own. The editor's own writes set the base as they go into the store,
// so they never look like someone else's.

namespace {

// What the user edits here; flags such as archived and pinned are not among them.
bool sameWords(const Note &a, const Note &b)
{
    return a.title == b.title && a.body == b.body && a.tags == b.tags && a.colorIndex == b.colorIndex
        && a.folderId == b.folderId && a.isLocked == b.isLocked;
}

} // namespace

void NoteEditorState::watchStore()
{
    PreferencesStore &store = m_app->store();
    connect(&store, &PreferencesStore::keyChanged, this, [this](const QString &key) {
        if (key == NotesService::kKey)
            scheduleFollowStore(); // not from inside the store's signal
    });
    connect(this, &NoteEditorState::openingChanged, this, [this] {
        if (!m_loading && std::exchange(m_followAfterLoading, false))
            scheduleFollowStore();
    });
    if (!m_note)
        return;
    // Not decoded yet (never so once the home screen has loaded): assume the note is
    // stored as given and look once the store is at hand.
    const auto decoded = std::static_pointer_cast<const QList<Note>>(store.decoded(NotesService::kKey));
    if (!decoded && store.contains(NotesService::kKey)) {
        m_base = m_note;
        scheduleFollowStore();
        return;
    }
    const std::optional<Note> stored = decoded ? storedVersion(*decoded) : std::nullopt;
    if (!stored)
        return; // nothing stored under this id: the first save stores it
    m_base = m_note;
    if (!stored->sameStoredForm(*m_note))
        scheduleFollowStore(); // the opening screen's copy was older
}

void NoteEditorState::scheduleFollowStore()
{
    if (m_followScheduled)
        return;
    m_followScheduled = true;
    QTimer::singleShot(0, this, [this] {
        if (m_followScheduled)
            followStore();
    });
}

std::shared_ptr<const QList<Note>> NoteEditorState::storedNotes() const
{
    try {
        return RecordListCodec::read<Note>(m_app->store(), NotesService::kKey, "notes");
    } catch (const std::exception &e) {
        debugLog(QStringLiteral("Editor: the stored notes could not be read: ") + QString::fromStdString(e.what()));
        return nullptr;
    }
}

std::optional<Note> NoteEditorState::storedVersion(const QList<Note> &notes) const
{
    for (const Note &n : notes) {
        if (!n.isUnreadable() && n.id == m_noteId)
            return n;
    }
    return std::nullopt;
}

void NoteEditorState::followStore()
{
    m_followScheduled = false;
    if (!m_app || m_noteId.isEmpty() || m_deletedElsewhere)
        return;
    const auto notes = storedNotes();
    if (!notes)
        return;
    const std::optional<Note> stored = storedVersion(*notes);
    if (!stored && !m_base)
        return; // not stored, as before
    if (stored && m_base && stored->sameStoredForm(*m_base))
        return; // what this editor knows, its own writes included

    if (!m_dirty) {
        if (!stored || stored->deletedAt) {
            closeDeletedElsewhere();
            return;
        }
        if (m_loading) {
            m_followAfterLoading = true; // the slices being filled in are of the old version
            return;
        }
        reloadFrom(*stored);
        return;
    }

    // Unsaved changes: the user's words stay, and the next save writes them. Dirty
    // anew, so that a write in flight (built before this) does not count as that save.
    markDirty();
    if (!stored) {
        m_base.reset(); // the next save stores the note again
        m_keptMessage = QStringLiteral("This note was deleted on another device: your changes were kept as a note");
        debugLog(QStringLiteral("Editor: the open note was deleted elsewhere; the unsaved version is stored again"));
        return;
    }
    const bool otherWords = !m_base || !sameWords(*stored, *m_base);
    if (stored->deletedAt) {
        m_keptMessage = QStringLiteral("This note was deleted on another device: your changes were kept in your notes");
        debugLog(QStringLiteral("Editor: the open note was moved to Recently Deleted elsewhere; the unsaved version stays live"));
    } else {
        if (otherWords)
            m_keptMessage = QStringLiteral("This note was changed on another device: that version was kept as a copy");
        debugLog(QStringLiteral("Editor: the open note was changed elsewhere while it had unsaved changes"));
        // Archived (or unarchived) elsewhere: the user's version takes that along.
        if (m_isArchived != stored->isArchived) {
            m_isArchived = stored->isArchived;
            Q_EMIT stateChanged();
        }
    }
    if (otherWords)
        m_versionsToKeep.append(*stored); // a deleted one's words go to Recently Deleted
    if (m_note) {
        m_note->isPinned = stored->isPinned;
        m_note->otherMembers = stored->otherMembers;
    }
    m_base = stored;
}

void NoteEditorState::followOwnChange()
{
    if (const auto notes = storedNotes())
        m_base = storedVersion(*notes);
}

void NoteEditorState::reloadFrom(const Note &stored)
{
    const bool bodyChanged = !m_base || m_base->body != stored.body || (!document() && !m_readOnly);
    debugLog(QStringLiteral("Editor: the open note was changed elsewhere; showing the stored version"));
    m_note = stored;
    m_base = stored;
    m_title = stored.title;
    m_colorIndex = stored.colorIndex;
    m_isArchived = stored.isArchived;
    m_isLocked = stored.isLocked;
    m_tags = stored.tags;
    m_folderId = stored.folderId;

    QTextDocument *doc = m_textDocument ? m_textDocument->textDocument() : nullptr;
    if (bodyChanged && doc) {
        // The cursor goes back to the same line and column, as far as the new text has them.
        int line = 0;
        int column = 0;
        if (const QTextDocument *shown = document()) {
            const QTextBlock block = shown->findBlock(m_cursorPosition);
            if (block.isValid()) {
                line = block.blockNumber();
                column = m_cursorPosition - block.position();
            }
        }
        const auto placeCursor = [this, line, column] {
            const QTextDocument *shown = document();
            if (!shown)
                return;
            const QTextBlock block = shown->findBlockByNumber(std::min(line, shown->blockCount() - 1));
            const int position = block.position() + std::clamp(column, 0, block.length() - 1);
            m_selectionStart = m_selectionEnd = m_cursorPosition = position;
            Q_EMIT cursorMoveRequested(position);
            Q_EMIT cursorFormatChanged();
        };
        // Loading is not editing: the document's changes are not listened to meanwhile.
        disconnect(doc, &QTextDocument::contentsChange, this, &NoteEditorState::onContentsChange);
        m_checklistFix = QTextCursor();
        m_strikeSyncScheduled = false;
        m_strikeJoinsStep = -1;
        clearPendingFormat();
        const bool wasReadOnly = std::exchange(m_readOnly, false);
        m_bodyLoaded = false;
        m_readOnlyText.clear();
        m_readOnlyPieces.clear();
        m_redoSteps = 0;
        if (stored.body.size() <= kOpenAtOnceLength) {
            NoteDocument::load(doc, stored.body);
            startEditing(true);
            // Only when it changes: the screen puts the cursor at the end when opening ends.
            if (wasReadOnly)
                Q_EMIT openingChanged();
            placeCursor();
        } else {
            doc->clear();
            startOpening(stored.body);
            Q_EMIT openingChanged();
            // After the screen's own reaction to the end of opening.
            connect(this, &NoteEditorState::openingChanged, this, placeCursor, Qt::SingleShotConnection);
        }
    }
    Q_EMIT titleChanged();
    Q_EMIT stateChanged();
    Q_EMIT countsChanged();
    Q_EMIT unsavedWordsChanged();
}

void NoteEditorState::closeDeletedElsewhere()
{
    debugLog(QStringLiteral("Editor: the open note was deleted elsewhere; closing it"));
    m_deletedElsewhere = true;
    m_autoSaveTimer.stop();
    Q_EMIT snackBarRequested(QStringLiteral("This note was deleted on another device"));
    Q_EMIT closeRequested();
}

NoteEditorState::StoreWrite NoteEditorState::prepareWrite(const Note &note)
{
    StoreWrite write;
    if (m_versionsToKeep.isEmpty())
        return write;
    const auto notes = storedNotes();
    if (!notes)
        return write; // the write fails too; the versions wait for the next one
    QSet<QString> usedIds{note.id};
    for (const Note &n : *notes)
        usedIds.insert(n.id);
    const DateTime now = m_app->clock().nowLocal();
    for (const Note &version : std::as_const(m_versionsToKeep)) {
        // A sync run may have kept it already, here or on the other device.
        if (ConflictCopies::alreadyKept(version, *notes) || ConflictCopies::alreadyKept(version, write.copies))
            continue;
        Note copy = ConflictCopies::make(version, usedIds, now);
        if (version.deletedAt)
            copy = copy.copyWith({.deletedAt = version.deletedAt});
        write.copies.append(std::move(copy));
    }
    return write;
}

void NoteEditorState::wroteInMemory(const Note &note)
{
    // Store changes are in memory before their first wait; a refused one changed nothing.
    const auto notes = storedNotes();
    const std::optional<Note> stored = notes ? storedVersion(*notes) : std::nullopt;
    if (!stored || !stored->sameStoredForm(note))
        return;
    m_base = note;
    m_versionsToKeep.clear();
}

void NoteEditorState::tellKept()
{
    if (!m_keptMessage.isEmpty() && m_versionsToKeep.isEmpty())
        Q_EMIT snackBarRequested(std::exchange(m_keptMessage, QString()));
}
