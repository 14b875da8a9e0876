#pragma once

#include "note_list_model.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QVariant>
#include <QtQml/qqml.h>

#include <qcoro/qcorotask.h>

class VelloNotesApp;
class PinDialogs;

// The Archive screen's state: the archived notes in stored order, opening one after
// the lock check, and the two swipes (restore, delete), each offering an Undo.
class ArchiveScreenState : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_MOC_INCLUDE("vello_notes_app.h")
    Q_MOC_INCLUDE("pin_dialogs.h")
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(VelloNotesApp *app READ app WRITE setApp NOTIFY appChanged REQUIRED)
    Q_PROPERTY(PinDialogs *pinDialogs MEMBER m_pinDialogs NOTIFY pinDialogsChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(NoteListModel *notes READ notes CONSTANT)
    Q_PROPERTY(int noteCount READ noteCount NOTIFY noteCountChanged)
    Q_PROPERTY(int cardTitleSize READ cardTitleSize NOTIFY fontSizesChanged)
    Q_PROPERTY(int cardPreviewSize READ cardPreviewSize NOTIFY fontSizesChanged)

public:
    explicit ArchiveScreenState(QObject *parent = nullptr);

    void classBegin() override {}
    void componentComplete() override;

    VelloNotesApp *app() const { return m_app; }
    void setApp(VelloNotesApp *app);
    bool isLoading() const { return m_isLoading; }
    NoteListModel *notes() { return &m_notes; }
    int noteCount() const { return m_notes.rowCount(); }
    int cardTitleSize() const;
    int cardPreviewSize() const;

    static inline const QString kNotSaved = QStringLiteral("The change could not be saved.");

    Q_INVOKABLE void reload();
    Q_INVOKABLE void swipeRestore(const QString &noteId);
    Q_INVOKABLE void swipeDelete(const QString &noteId);
    Q_INVOKABLE void openNote(const QString &noteId);
    Q_INVOKABLE void editorClosed();

    // The same actions, awaitable (tests).
    QCoro::Task<void> loadNotes();
    QCoro::Task<void> swipeRestoreTask(QString noteId);
    QCoro::Task<void> swipeDeleteTask(QString noteId);
    QCoro::Task<void> openNoteTask(QString noteId);

Q_SIGNALS:
    void appChanged();
    void pinDialogsChanged();
    void isLoadingChanged();
    void noteCountChanged();
    void fontSizesChanged();
    // QML pushes the editor with these and calls editorClosed when it closes.
    void editorRequested(const QVariant &note, int noteCount);
    // A plain message when undo is null; else one with actionText whose action is
    // undo's run(). The undo belongs to the app, so it still works after this screen
    // has closed; it reports its own failure through its snackBarRequested.
    void snackBarRequested(const QString &text, const QString &actionText, QObject *undo);

private:
    enum class Change { Restore, Delete };
    QCoro::Task<void> swipe(QString noteId, Change change);

    VelloNotesApp *m_app = nullptr;
    QPointer<PinDialogs> m_pinDialogs;
    NoteListModel m_notes;
    bool m_isLoading = true;
    quint64 m_load = 0; // the latest load; older ones are dropped
};

// The "Undo" of one Archive snack bar: archives the note again (taking it out of
// Recently Deleted first when it was deleted), then has the screens shown reload
// (VelloNotesApp::notesChangedOutsideScreens). Owned by the app, since the snack bar
// outlives the screen; it deletes itself once run, or once its snack bar has gone
// without it (discard).
class ArchiveUndo : public QObject
{
    Q_OBJECT
    QML_ANONYMOUS

public:
    ArchiveUndo(VelloNotesApp *app, QString noteId, bool wasDeleted);

    QString noteId() const { return m_noteId; }

    // Once; later calls do nothing.
    Q_INVOKABLE void run();
    QCoro::Task<void> runTask();
    // Its snack bar went without it: it will never run. A run under way finishes first.
    Q_INVOKABLE void discard();

Q_SIGNALS:
    // The store change failed (the list is reloaded all the same).
    void snackBarRequested(const QString &text);

private:
    VelloNotesApp *m_app; // the parent
    QString m_noteId;
    bool m_wasDeleted;
    bool m_used = false;
};
