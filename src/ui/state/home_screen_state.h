#pragma once

#include "coach_mark_controller.h"
#include "controllers/sync_coordinator.h"
#include "controllers/sync_scheduler.h"
#include "folder_list_model.h"
#include "controllers/settings_controller.h"
#include "models/folder.h"
#include "note_display_model.h"
#include "note_list_model.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QtQml/qqml.h>

#include <qcoro/qcorotask.h>

class VelloNotesApp;
class PinDialogs;

// The home screen's state: the loaded active notes and folders, search, tag filter
// and sort, the swipe and pin actions, and opening the editor.
class HomeScreenState : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_MOC_INCLUDE("vello_notes_app.h")
    Q_MOC_INCLUDE("pin_dialogs.h")
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(VelloNotesApp *app READ app WRITE setApp NOTIFY appChanged REQUIRED)
    Q_PROPERTY(PinDialogs *pinDialogs MEMBER m_pinDialogs NOTIFY pinDialogsChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(FolderListModel *folders READ folders CONSTANT)
    Q_PROPERTY(QString loadError READ loadError NOTIFY loadErrorChanged)
    // Stored notes that could not be read while the others loaded: what to tell the
    // user (empty when there are none, or once the user chose what to do with them),
    // and their stored texts, one after the other.
    Q_PROPERTY(QString unreadableNotesMessage READ unreadableNotesMessage NOTIFY unreadableNotesChanged)
    Q_PROPERTY(QString unreadableNotesText READ unreadableNotesText NOTIFY unreadableNotesChanged)
    Q_PROPERTY(bool isMovingUnreadableNotes READ isMovingUnreadableNotes NOTIFY unreadableNotesChanged)
    Q_PROPERTY(bool isSearching READ isSearching NOTIFY isSearchingChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(bool showFolders READ showFolders WRITE setShowFolders NOTIFY showFoldersChanged)
    Q_PROPERTY(QStringList allTags READ allTags NOTIFY allTagsChanged)
    Q_PROPERTY(QStringList selectedTags READ selectedTags NOTIFY selectedTagsChanged)
    Q_PROPERTY(bool isFiltering READ isFiltering NOTIFY isFilteringChanged)
    Q_PROPERTY(NoteDisplayModel *notes READ notes CONSTANT)
    Q_PROPERTY(int noteCount READ noteCount NOTIFY noteCountChanged)
    Q_PROPERTY(int cardTitleSize READ cardTitleSize NOTIFY fontSizesChanged)
    Q_PROPERTY(int cardPreviewSize READ cardPreviewSize NOTIFY fontSizesChanged)
    Q_PROPERTY(int rowTitleSize READ rowTitleSize NOTIFY fontSizesChanged)
    // The guided tour over this screen; QML hands it the screen and its controls.
    Q_PROPERTY(CoachMarkController *coachMarks READ coachMarks CONSTANT)

public:
    explicit HomeScreenState(QObject *parent = nullptr);
    ~HomeScreenState() override;

    void classBegin() override {}
    void componentComplete() override;

    VelloNotesApp *app() const { return m_app; }
    void setApp(VelloNotesApp *app);
    bool isLoading() const { return m_isLoading; }
    QString loadError() const { return m_loadError; }
    QString unreadableNotesMessage() const { return m_unreadableMessage; }
    QString unreadableNotesText() const { return m_unreadableText; }
    bool isMovingUnreadableNotes() const { return m_movingUnreadable; }
    // "The note "Groceries" (the 12th in the file) could not be read: its lastEdited
    // "2026-02-30T10:00:00" is not a date, and 3 more notes could not be read."
    static QString describeUnreadableNotes(const QList<UnreadableNote> &notes);
    bool isSearching() const { return m_isSearching; }
    QString searchText() const { return m_searchText; }
    void setSearchText(const QString &text);
    bool showFolders() const { return m_showFolders; }
    void setShowFolders(bool show);
    QStringList allTags() const { return m_allTags; }
    QStringList selectedTags() const { return m_selectedTags; }
    bool isFiltering() const;
    NoteDisplayModel *notes() { return &m_display; }
    int noteCount() const { return m_notes.rowCount(); }
    int cardTitleSize() const;
    int cardPreviewSize() const;
    int rowTitleSize() const;
    CoachMarkController *coachMarks() { return &m_coach; }

    // Keys of the controls the tour points at (the `targets` of coachMarks).
    static const QString kFabKey;
    static const QString kLayoutKey;
    static const QString kFoldersKey;
    static const QString kMenuKey;
    static constexpr int kTourStartDelayMs = 600;
    // The first-use tour of this screen, in order.
    static QList<CoachMarkStep> tourSteps();

    // The folder's name, or empty for no folder or one that is gone.
    QString folderName(const QString &folderId) const;
    const QList<Folder> &folders() const { return m_folders; }
    NoteListModel *loadedNotes() { return &m_notes; }

    // The user's choice for the notes that could not be read: keep them in the file
    // as they are, or move them to a file of their own. Until then no note is saved,
    // and opening a note or writing a new one asks for the choice first
    // (unreadableNotesChoiceRequested), then goes on.
    Q_INVOKABLE void keepUnreadableNotes();
    Q_INVOKABLE void moveUnreadableNotes();
    // Asks for that choice when it is still due (true), for screens whose changes
    // would not be saved until then.
    Q_INVOKABLE bool askUnreadableNotesChoiceFirst() { return waitsForUnreadableChoice(); }
    QCoro::Task<void> keepUnreadableNotesTask();
    QCoro::Task<void> moveUnreadableNotesTask();

    Q_INVOKABLE void startSearch();
    Q_INVOKABLE void cancelSearch();
    Q_INVOKABLE void toggleTag(const QString &tag);
    Q_INVOKABLE void clearTags();
    Q_INVOKABLE void reloadNotes();
    Q_INVOKABLE void reloadFolders();
    Q_INVOKABLE void swipeArchive(const QString &noteId);
    Q_INVOKABLE void swipeDelete(const QString &noteId);
    Q_INVOKABLE void togglePin(const QString &noteId);
    Q_INVOKABLE void openEditor(const QString &noteId); // empty: a new note
    Q_INVOKABLE void editorClosed(bool wasNew);
    // Starts the tour a moment after the screen settled, if it is due.
    Q_INVOKABLE void maybeShowCoachMarks();
    // One backup run; a failed run that is not silent says so in a snack bar.
    Q_INVOKABLE void performSync(bool silent);
    QCoro::Task<void> performSyncTask(bool silent);

    FolderListModel *folders() { return &m_folderModel; }

    // Folders. Create and edit take what the folder sheet gave (a trimmed, non-empty
    // name); delete asks through folderDeleteConfirmationRequested first.
    Q_INVOKABLE void createFolder(const QString &name, qint64 colorIndex);
    Q_INVOKABLE void editFolder(const QString &folderId, const QString &name, qint64 colorIndex);
    Q_INVOKABLE void requestDeleteFolder(const QString &folderId);
    Q_INVOKABLE void deleteFolderConfirmed(const QString &folderId);
    Q_INVOKABLE void openFolder(const QString &folderId);
    Q_INVOKABLE void toggleFolderLock(const QString &folderId);
    Q_INVOKABLE void folderScreenClosed();
    // The folder as a value for a sheet or screen, or nothing.
    Q_INVOKABLE QVariant folderValue(const QString &folderId) const;

    // The same actions, awaitable (tests).
    QCoro::Task<void> createFolderTask(QString name, qint64 colorIndex);
    QCoro::Task<void> editFolderTask(QString folderId, QString name, qint64 colorIndex);
    QCoro::Task<void> deleteFolderTask(QString folderId);
    QCoro::Task<void> openFolderTask(QString folderId);
    QCoro::Task<void> toggleFolderLockTask(QString folderId);
    QCoro::Task<void> reloadAll();
    QCoro::Task<void> startUp();
    QCoro::Task<void> loadNotes();
    QCoro::Task<void> loadFolders();
    QCoro::Task<void> swipeArchiveTask(QString noteId);
    QCoro::Task<void> swipeDeleteTask(QString noteId);
    QCoro::Task<void> togglePinTask(QString noteId);
    QCoro::Task<void> openEditorTask(QString noteId);
    QCoro::Task<void> editorClosedTask(bool wasNew);

Q_SIGNALS:
    void appChanged();
    void pinDialogsChanged();
    void isLoadingChanged();
    void loadErrorChanged();
    void unreadableNotesChanged();
    // A note action waits for the choice about the notes that could not be read.
    void unreadableNotesChoiceRequested();
    void isSearchingChanged();
    void searchTextChanged();
    void showFoldersChanged();
    void allTagsChanged();
    void selectedTagsChanged();
    void isFilteringChanged();
    void noteCountChanged();
    void fontSizesChanged();
    // QML pushes the editor with these and calls editorClosed when it closes.
    void editorRequested(const QVariant &note, int noteCount);
    // The first load of notes and folders has succeeded (not sent when the notes
    // cannot be read).
    void initialLoadDone();
    // Folders: confirm a delete (title "Delete \"name\"?"); push a folder's screen.
    void folderDeleteConfirmationRequested(const QString &folderId, const QString &title);
    void folderRequested(const QVariant &folder);
    // A plain message for the user (a change that could not be saved).
    void snackBarRequested(const QString &text);
    // A new note was written from the editor this screen opened.
    void tourActionDone();

private:
    enum class Change { Archive, Delete };
    QCoro::Task<void> swipe(QString noteId, Change change);
    void setSelectedTags(QStringList tags);
    void refreshTags();
    void setLoadError(const QString &message);
    void finishLoading();
    void scheduleFolderCounts();
    QCoro::Task<void> writeFolder(Folder folder);
    QCoro::Task<bool> folderChangeFailed(QString why);
    QCoro::Task<bool> passesLockCheck();
    void updateFiltering();
    QString unreadableMessage() const;
    void showUnreadableNotes(const QList<UnreadableNote> &notes);
    // True (and the choice is asked for) while a note change would not be saved.
    bool waitsForUnreadableChoice();
    QCoro::Task<void> afterUnreadableChoice();
    QCoro::Task<void> scheduledSync();

    VelloNotesApp *m_app = nullptr;
    QPointer<PinDialogs> m_pinDialogs;
    NoteListModel m_notes;
    NoteDisplayModel m_display{&m_notes};
    QList<Folder> m_folders;
    FolderListModel m_folderModel;
    bool m_folderCountsDue = false;
    bool m_isLoading = true;
    QString m_loadError;
    QString m_unreadableMessage;
    QString m_unreadableText;
    bool m_movingUnreadable = false;
    // What to open once the choice is made (empty: a new note); none: nothing.
    std::optional<QString> m_openAfterChoice;
    bool m_isSearching = false;
    QString m_searchText;
    bool m_showFolders = false;
    QStringList m_allTags;
    QStringList m_selectedTags;
    bool m_isFiltering = false;
    int m_countAtOpen = 0;
    quint64 m_notesLoad = 0; // the latest notes load; older ones are dropped
    quint64 m_foldersLoad = 0;
    CoachMarkController m_coach{this};
    SyncCoordinator *m_syncRuns = nullptr;
    SyncScheduler *m_syncSoon = nullptr;
};
