#pragma once

#include "models/folder.h"
#include "models/note.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QQuickTextDocument>
#include <QTextCursor>
#include <QTimer>
#include <QtQml/qqml.h>

#include <qcoro/qcorotask.h>

#include "document/note_document.h"
#include "document/text_counts.h"

#include <memory>
#include <optional>

class VelloNotesApp;
class PinDialogs;
class NoteHistoryModel;
class QTextDocument;

// The editor screen's state: one note being edited, its auto-save, and the note
// actions. QML binds the title field and the rich-text area to it; the document
// itself lives in the TextArea's QTextDocument and is read and written through
// NoteDocument.
class NoteEditorState : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_MOC_INCLUDE("vello_notes_app.h")
    Q_MOC_INCLUDE("pin_dialogs.h")
    Q_MOC_INCLUDE("note_history_model.h")
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    // Inputs, set by the screen that opens the editor.
    Q_PROPERTY(VelloNotesApp *app MEMBER m_app REQUIRED)
    Q_PROPERTY(QVariant note WRITE setNote READ noteValue) // a Note, or nothing for a new note
    Q_PROPERTY(int noteCount MEMBER m_noteCount)
    Q_PROPERTY(QString initialFolderId MEMBER m_initialFolderId)
    Q_PROPERTY(QQuickTextDocument *textDocument READ textDocument WRITE setTextDocument NOTIFY textDocumentChanged)
    Q_PROPERTY(PinDialogs *pinDialogs MEMBER m_pinDialogs)
    Q_PROPERTY(int autoSaveInterval READ autoSaveInterval WRITE setAutoSaveInterval) // tests shorten it

    Q_PROPERTY(QString noteId READ noteId NOTIFY stateChanged)
    Q_PROPERTY(bool isNew READ isNew NOTIFY stateChanged)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(QString appBarTitle READ appBarTitle NOTIFY stateChanged)
    Q_PROPERTY(bool isArchived READ isArchived NOTIFY stateChanged)
    Q_PROPERTY(bool isLocked READ isLocked NOTIFY stateChanged)
    Q_PROPERTY(int colorIndex READ colorIndex NOTIFY stateChanged)
    Q_PROPERTY(QColor accentColor READ accentColor NOTIFY stateChanged)
    Q_PROPERTY(QStringList tags READ tags NOTIFY stateChanged)
    Q_PROPERTY(QString folderId READ folderIdText NOTIFY stateChanged)
    Q_PROPERTY(QString folderDisplayName READ folderDisplayName NOTIFY stateChanged)
    Q_PROPERTY(QVariantList folders READ folderList NOTIFY foldersChanged)
    Q_PROPERTY(bool isDirty READ isDirty NOTIFY stateChanged)
    Q_PROPERTY(bool isSaving READ isSaving NOTIFY stateChanged)
    Q_PROPERTY(bool showSaved READ showSaved NOTIFY stateChanged)
    Q_PROPERTY(QString saveError READ saveError NOTIFY stateChanged)
    // Why the last save failed and what happens next, for a tooltip and screen readers.
    Q_PROPERTY(QString saveErrorDetail READ saveErrorDetail NOTIFY stateChanged)
    Q_PROPERTY(QString countsLabel READ countsLabel NOTIFY countsChanged)
    // Leaving now would save these, or ask about them: the window must not just close.
    Q_PROPERTY(bool hasUnsavedWords READ hasUnsavedWords NOTIFY unsavedWordsChanged)
    // The format at the cursor, or of the whole selection; what the toolbar shows.
    Q_PROPERTY(bool cursorBold READ cursorBold NOTIFY cursorFormatChanged)
    Q_PROPERTY(bool cursorItalic READ cursorItalic NOTIFY cursorFormatChanged)
    Q_PROPERTY(ListState cursorList READ cursorList NOTIFY cursorFormatChanged)
    // A long note is read on another thread and put into the text area a slice at a time;
    // until then the text area is read-only.
    Q_PROPERTY(bool loading READ loading NOTIFY openingChanged)
    // A note too long to edit comfortably is shown read-only, a line at a time, as stored.
    Q_PROPERTY(bool readOnlyBody READ readOnlyBody NOTIFY openingChanged)
    Q_PROPERTY(QString readOnlyMessage READ readOnlyMessage NOTIFY openingChanged)
    Q_PROPERTY(int readOnlyLineCount READ readOnlyLineCount NOTIFY openingChanged)
    // The note's earlier versions, listed once showHistory() is called.
    Q_PROPERTY(NoteHistoryModel *history READ historyModel CONSTANT)

public:
    enum ListState { NoList, BulletList, Checklist };
    Q_ENUM(ListState)

    explicit NoteEditorState(QObject *parent = nullptr);
    ~NoteEditorState() override;

    void classBegin() override {}
    void componentComplete() override;

    static constexpr int kAutoSaveMs = 3000;
    static constexpr int kSavedIndicatorMs = 2000;
    // Stored bodies up to this length (UTF-16 units) open at once; longer ones off the UI thread.
    static constexpr qsizetype kOpenAtOnceLength = 64 * 1024;
    // Notes with more characters than this are shown read-only: the text area lays out and
    // draws the whole note, and past this a note blocked the window for over 100 ms while
    // opening (a 1 MB note for 0.6 s) and kept hundreds of megabytes.
    static constexpr qsizetype kEditableCharacters = 150 * 1000;
    // A read-only line longer than this is shown in pieces of this length.
    static constexpr qsizetype kReadOnlyPieceLength = 4000;

    QString noteId() const { return m_noteId; }
    bool isNew() const { return !m_opened; }
    QString title() const { return m_title; }
    void setTitle(const QString &title);
    QString appBarTitle() const;
    bool isArchived() const { return m_isArchived; }
    bool isLocked() const { return m_isLocked; }
    int colorIndex() const { return int(m_colorIndex); }
    QColor accentColor() const;
    QStringList tags() const { return m_tags; }
    QString folderIdText() const { return m_folderId.value_or(QString()); }
    QString folderDisplayName() const;
    QVariantList folderList() const;
    bool isDirty() const { return m_dirty; }
    bool isSaving() const { return m_isSaving; }
    bool showSaved() const { return m_showSaved; }
    QString saveError() const { return m_saveError; }
    QString saveErrorDetail() const { return m_saveErrorDetail; }
    QString countsLabel() const;
    bool hasUnsavedWords() const;
    bool cursorBold() const;
    bool cursorItalic() const;
    ListState cursorList() const;
    bool loading() const { return m_loading; }
    bool readOnlyBody() const { return m_readOnly; }
    QString readOnlyMessage() const;
    int readOnlyLineCount() const { return int(m_readOnlyPieces.size()); }
    Q_INVOKABLE QString readOnlyLine(int index) const;

    int autoSaveInterval() const { return m_autoSaveTimer.interval(); }
    void setAutoSaveInterval(int ms) { m_autoSaveTimer.setInterval(ms); }

    QQuickTextDocument *textDocument() const { return m_textDocument; }
    void setTextDocument(QQuickTextDocument *document);
    void setNote(const QVariant &note);
    QVariant noteValue() const;

    // The text area reports its cursor and selection here; the toolbar acts on them.
    Q_INVOKABLE void cursorChanged(int selectionStart, int selectionEnd, int cursorPosition);
    // On a selection they format it; at a bare cursor bold and italic switch the format
    // of what is typed next, until the cursor moves elsewhere.
    Q_INVOKABLE void toggleBold();
    Q_INVOKABLE void toggleItalic();
    Q_INVOKABLE void toggleBulletList();
    Q_INVOKABLE void toggleChecklist();
    // Enter on an empty list line makes it a plain line; true when it did.
    Q_INVOKABLE bool endListOnReturn();

    // Note actions.
    Q_INVOKABLE void addTag(const QString &raw);
    Q_INVOKABLE void removeTag(int index);
    Q_INVOKABLE void chooseFolder(const QString &folderId); // empty: no folder
    Q_INVOKABLE void chooseColor(int index);
    Q_INVOKABLE void toggleLock();
    Q_INVOKABLE void toggleArchive();
    Q_INVOKABLE void requestDelete();   // asks the screen to confirm
    Q_INVOKABLE void deleteConfirmed(); // the confirmation said "Delete"
    Q_INVOKABLE void save();            // the Save button
    Q_INVOKABLE void leave();           // back arrow, Escape, window closing
    Q_INVOKABLE void discardAndLeave(); // the untitled changes are given up
    Q_INVOKABLE void keepEditing();     // ...or kept: the leave is off
    // The app ends with nobody to ask: words without a title are saved as "Untitled".
    void keepUntitledWords();
    // Paste, drop and the X11 middle-click insert only what a body can hold; each returns
    // the position after the inserted text, or -1 when nothing was inserted.
    Q_INVOKABLE int paste();
    Q_INVOKABLE int pasteSelection(int position);
    Q_INVOKABLE int insertPasted(const QString &html, const QString &text, int from, int to);
    Q_INVOKABLE void exportAsTxt();
    Q_INVOKABLE void share();

    // Version history: lists this note's kept versions; a restore brings one back as an
    // edit of its own (the text shown now is kept as a version first).
    NoteHistoryModel *historyModel() const;
    Q_INVOKABLE void showHistory();
    Q_INVOKABLE bool restoreVersion(int row);

    // Tests.
    QCoro::Task<bool> performSave();
    QCoro::Task<void> leaveTask();
    QTextDocument *document() const; // the note's document once it holds the whole note
    std::optional<QString> normalisedTag(const QString &raw) const;

Q_SIGNALS:
    void textDocumentChanged();
    void titleChanged();
    void stateChanged();
    void foldersChanged();
    void countsChanged();
    void closeRequested();
    void snackBarRequested(const QString &text);
    void persistentSnackBarRequested(const QString &text, const QString &actionText);
    void deleteConfirmationRequested();
    void saveFailed(); // a save on leaving or on the Save button did not reach the disk
    void unsavedWordsChanged();
    void cursorFormatChanged();
    void openingChanged();
    // Leaving (or archiving) would drop changes of a note without a title: ask first.
    void untitledLeaveRequested();
    // A leave will not happen: the user kept editing an untitled note.
    void leaveAbandoned();
    // The note was reloaded from the store: put the text area's cursor here.
    void cursorMoveRequested(int position);

private:
    struct Opening;
    void open();
    void startOpening(const QString &body);
    void opened(const std::shared_ptr<Opening> &opening);
    void fillSlice();
    void startEditing(bool strikeSync);
    QTextCursor reportedCursor() const;
    bool formatAtCursor(bool (*has)(const QTextCharFormat &)) const;
    void toggleInline(std::optional<bool> &pending, bool (*has)(const QTextCharFormat &),
                      void (*set)(QTextCharFormat &, bool));
    void applyPendingFormat(int position, int length);
    void scheduleChecklistFix(int position, int charsAdded);
    void runChecklistFix();
    void clearPendingFormat();
    bool hasWordsWithoutTitle() const;
    void markDirty();
    void onContentsChange(int position, int charsRemoved, int charsAdded);
    void scheduleStrikeSync();
    void syncCheckedStrikethrough();
    void autoSave();
    Note buildNote() const;
    QCoro::Task<void> loadFolders();
    QCoro::Task<void> saveTask();
    QCoro::Task<void> toggleLockTask();
    QCoro::Task<void> toggleArchiveTask(bool discardUnsaved);
    QCoro::Task<void> deleteTask();
    QCoro::Task<void> run(QCoro::Task<void> task, const char *what);
    QString trimmedTitle() const { return m_title.trimmed(); }

    // Following the stored note while it is open (another device's version arriving
    // through a sync run, or anything else replacing it).
    struct StoreWrite;
    void watchStore();
    void scheduleFollowStore();
    void followStore();
    void followOwnChange();
    // The stored notes, or none when they cannot be read now.
    std::shared_ptr<const QList<Note>> storedNotes() const;
    std::optional<Note> storedVersion(const QList<Note> &notes) const;
    void reloadFrom(const Note &stored);
    void closeDeletedElsewhere();
    StoreWrite prepareWrite(const Note &note);
    void wroteInMemory(const Note &note);
    void tellKept();

    VelloNotesApp *m_app = nullptr;
    QPointer<PinDialogs> m_pinDialogs;
    QPointer<QQuickTextDocument> m_textDocument;
    std::optional<Note> m_note;
    int m_noteCount = 0;
    QString m_initialFolderId;
    bool m_complete = false;
    bool m_opened = false; // opened with a note (not new)

    QString m_noteId;
    qint64 m_colorIndex = 0;
    bool m_isArchived = false;
    bool m_isLocked = false;
    QStringList m_tags;
    std::optional<QString> m_folderId;
    QString m_title;
    QList<Folder> m_folders;

    bool m_dirty = false;
    quint64 m_changeCount = 0; // a write clears dirty only if nothing changed since it was built
    bool m_isSaving = false;
    bool m_showSaved = false;
    bool m_writeInFlight = false;
    bool m_closing = false;
    QString m_saveError;
    QString m_saveErrorDetail;
    bool m_applyingStrikeSync = false;
    QTextCursor m_checklistFix; // new lines waiting for their checklist fix
    bool m_strikeSyncScheduled = false;
    int m_strikeJoinsStep = -1; // undo steps right after the edit whose strike joins it
    int m_redoSteps = 0;
    int m_characterCount = 0; // of the document after the last change seen
    int m_selectionStart = 0;
    int m_selectionEnd = 0;
    int m_cursorPosition = 0;
    // Formats for the next typed text at m_pendingAt; unset: as the text before it.
    std::optional<bool> m_pendingBold;
    std::optional<bool> m_pendingItalic;
    int m_pendingAt = -1;
    bool m_archiveAfterDiscard = false;

    bool m_bodyLoaded = false; // the text area's document holds the note
    bool m_loading = false;
    bool m_readOnly = false;
    NoteDocument::Body m_parsed; // what is still to go into the document
    qsizetype m_filled = 0;      // lines of m_parsed already in it
    qsizetype m_sliceLines = 64;
    bool m_struckWhileOpening = false;
    TextCounts m_bodyCounts; // of the body, while it is loading or shown read-only
    qsizetype m_storedBytes = 0;
    QString m_readOnlyText;
    QList<std::pair<qsizetype, qsizetype>> m_readOnlyPieces; // start and length in m_readOnlyText
    QTimer m_autoSaveTimer;
    QTimer m_savedIndicatorTimer;
    mutable NoteHistoryModel *m_historyModel = nullptr;

    // The stored version the editor's content comes from: the note it opened, then each
    // version it wrote. None while the store holds no note with this id.
    std::optional<Note> m_base;
    bool m_followScheduled = false;
    bool m_followAfterLoading = false;
    bool m_deletedElsewhere = false;
    // Versions stored elsewhere while the user had unsaved changes: kept as notes of
    // their own with the next save, and the user told once it is on disk.
    QList<Note> m_versionsToKeep;
    QString m_keptMessage;
};
