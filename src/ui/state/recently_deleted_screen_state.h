#pragma once

#include "note_list_model.h"

#include <QIdentityProxyModel>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QtQml/qqml.h>

#include <qcoro/qcorotask.h>

#include <optional>

class VelloNotesApp;

// The deleted notes as listed: NoteListModel's roles plus "daysLeft", the badge of
// each card, worked out against the time the list was last built (badges do not
// tick while the screen stays open).
class DeletedNoteListModel : public QIdentityProxyModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Provided by the Recently Deleted screen state")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { DaysLeftRole = NoteListModel::NoteRole + 1 };

    explicit DeletedNoteListModel(NoteListModel *notes, QObject *parent = nullptr);

    int count() const { return rowCount(); }
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // "Now" for the badges; rows already shown are updated.
    void setBuiltAt(qint64 nowMicros);

Q_SIGNALS:
    void countChanged();

private:
    NoteListModel *m_notes;
    qint64 m_builtAt = 0;
};

// The Recently Deleted screen's state: the deleted notes, most recently deleted
// first, with the days left before the purge; restoring one, deleting one for good
// and emptying the list, the last two after a confirmation.
class RecentlyDeletedScreenState : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_MOC_INCLUDE("vello_notes_app.h")
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(VelloNotesApp *app READ app WRITE setApp NOTIFY appChanged REQUIRED)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(DeletedNoteListModel *notes READ notes CONSTANT)
    Q_PROPERTY(int noteCount READ noteCount NOTIFY noteCountChanged)
    // The "Empty" action: only while notes are listed.
    Q_PROPERTY(bool canEmpty READ canEmpty NOTIFY canEmptyChanged)
    Q_PROPERTY(int cardTitleSize READ cardTitleSize NOTIFY fontSizesChanged)
    Q_PROPERTY(int cardPreviewSize READ cardPreviewSize NOTIFY fontSizesChanged)

public:
    explicit RecentlyDeletedScreenState(QObject *parent = nullptr);

    void classBegin() override {}
    void componentComplete() override;

    VelloNotesApp *app() const { return m_app; }
    void setApp(VelloNotesApp *app);
    bool isLoading() const { return m_isLoading; }
    DeletedNoteListModel *notes() { return &m_display; }
    NoteListModel *loadedNotes() { return &m_notes; }
    int noteCount() const { return m_notes.rowCount(); }
    bool canEmpty() const { return !m_isLoading && noteCount() > 0; }
    int cardTitleSize() const;
    int cardPreviewSize() const;

    // "Deletes in 29 days" … "Deletes today" for a note deleted at deletedAt.
    static QString daysLeftText(const DateTime &deletedAt, qint64 nowMicros);

    static inline const QString kNotSaved = QStringLiteral("The change could not be saved.");

    Q_INVOKABLE void reload();
    Q_INVOKABLE void swipeRestore(const QString &noteId);
    // Asks first (confirmationRequested); answerConfirmation goes on.
    Q_INVOKABLE void swipePermanentDelete(const QString &noteId);
    Q_INVOKABLE void emptyAll();
    // The answer to the last confirmationRequested; dismissing the dialog is false.
    Q_INVOKABLE void answerConfirmation(bool confirmed);

    // Awaitable (tests).
    QCoro::Task<void> loadNotes();
    QCoro::Task<void> swipeRestoreTask(QString noteId);
    QCoro::Task<void> answerConfirmationTask(bool confirmed);

Q_SIGNALS:
    void appChanged();
    void isLoadingChanged();
    void noteCountChanged();
    void canEmptyChanged();
    void fontSizesChanged();
    void snackBarRequested(const QString &text);
    // QML shows a dialog with "Cancel" and a red actionText button.
    void confirmationRequested(const QString &title, const QString &text, const QString &actionText);

private:
    struct Pending
    {
        bool wholeList = false; // emptying
        QString noteId; // else the note to delete for good
    };
    QCoro::Task<void> permanentlyDelete(QString noteId);
    QCoro::Task<void> emptyAllConfirmed();
    void updateCanEmpty();
    void reportNotSaved();

    VelloNotesApp *m_app = nullptr;
    NoteListModel m_notes;
    DeletedNoteListModel m_display{&m_notes};
    bool m_isLoading = true;
    bool m_canEmpty = false;
    std::optional<Pending> m_pending;
    quint64 m_load = 0; // the latest load; older ones are dropped
};
