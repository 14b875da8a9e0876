#pragma once

#include "models/folder.h"
#include "note_display_model.h"
#include "note_list_model.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QtQml/qqml.h>

#include <qcoro/qcorotask.h>

class VelloNotesApp;
class PinDialogs;

// The screen of one folder: its active notes, pinned first and then the most
// recently edited (the home screen's sort setting does not apply), the swipe and
// pin actions, opening and creating notes in the folder, and renaming or
// recolouring the folder.
class FolderNotesScreenState : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_MOC_INCLUDE("vello_notes_app.h")
    Q_MOC_INCLUDE("pin_dialogs.h")
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(VelloNotesApp *app READ app WRITE setApp NOTIFY appChanged REQUIRED)
    // The folder shown: a Folder value as given, replaced after an edit.
    Q_PROPERTY(QVariant folder READ folderValue WRITE setFolder NOTIFY folderChanged)
    Q_PROPERTY(PinDialogs *pinDialogs MEMBER m_pinDialogs NOTIFY pinDialogsChanged)
    Q_PROPERTY(QString folderId READ folderId NOTIFY folderChanged)
    Q_PROPERTY(QString folderName READ folderName NOTIFY folderChanged)
    Q_PROPERTY(QColor folderColor READ folderColor NOTIFY folderChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(NoteDisplayModel *notes READ notes CONSTANT)
    Q_PROPERTY(int noteCount READ noteCount NOTIFY noteCountChanged)
    Q_PROPERTY(QString countLabel READ countLabel NOTIFY noteCountChanged)
    Q_PROPERTY(int cardTitleSize READ cardTitleSize NOTIFY fontSizesChanged)
    Q_PROPERTY(int cardPreviewSize READ cardPreviewSize NOTIFY fontSizesChanged)
    Q_PROPERTY(int rowTitleSize READ rowTitleSize NOTIFY fontSizesChanged)

public:
    explicit FolderNotesScreenState(QObject *parent = nullptr);

    static inline const QString kCouldNotSave = QStringLiteral("The change could not be saved.");

    void classBegin() override {}
    void componentComplete() override;

    VelloNotesApp *app() const { return m_app; }
    void setApp(VelloNotesApp *app);
    QVariant folderValue() const { return QVariant::fromValue(m_folder); }
    void setFolder(const QVariant &folder);
    const Folder &folder() const { return m_folder; }
    QString folderId() const { return m_folder.id; }
    QString folderName() const { return m_folder.name; }
    QColor folderColor() const;
    bool isLoading() const { return m_isLoading; }
    NoteDisplayModel *notes() { return &m_display; }
    int noteCount() const { return m_notes.rowCount(); }
    QString countLabel() const;
    int cardTitleSize() const;
    int cardPreviewSize() const;
    int rowTitleSize() const;

    Q_INVOKABLE void reload();
    Q_INVOKABLE void swipeArchive(const QString &noteId);
    Q_INVOKABLE void swipeDelete(const QString &noteId);
    Q_INVOKABLE void togglePin(const QString &noteId);
    Q_INVOKABLE void openEditor(const QString &noteId); // empty: a new note in this folder
    Q_INVOKABLE void editorClosed();
    // The folder sheet saved: the folder keeps its id and lock.
    Q_INVOKABLE void saveFolder(const QString &name, qint64 colorIndex);

    // The same actions, awaitable (tests).
    QCoro::Task<void> loadNotes();
    QCoro::Task<void> swipeArchiveTask(QString noteId);
    QCoro::Task<void> swipeDeleteTask(QString noteId);
    QCoro::Task<void> togglePinTask(QString noteId);
    QCoro::Task<void> openEditorTask(QString noteId);
    QCoro::Task<void> saveFolderTask(QString name, qint64 colorIndex);

Q_SIGNALS:
    void appChanged();
    void folderChanged();
    void pinDialogsChanged();
    void isLoadingChanged();
    void noteCountChanged();
    void fontSizesChanged();
    // QML pushes the editor with these (and this folder as its initialFolderId) and
    // calls editorClosed when it closes.
    void editorRequested(const QVariant &note, int noteCount);
    void snackBarRequested(const QString &text);

private:
    enum class Change { Archive, Delete };
    QCoro::Task<void> swipe(QString noteId, Change change);
    void finishLoading();

    VelloNotesApp *m_app = nullptr;
    QPointer<PinDialogs> m_pinDialogs;
    Folder m_folder;
    NoteListModel m_notes;
    NoteDisplayModel m_display{&m_notes}; // its default order is this screen's fixed one
    bool m_isLoading = true;
    bool m_complete = false;
    quint64 m_load = 0; // the latest load; older ones are dropped
};
