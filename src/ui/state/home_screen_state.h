#pragma once

#include "note_list_model.h"

#include <QObject>
#include <QQmlParserStatus>
#include <QtQml/qqml.h>

#include <qcoro/qcorotask.h>

class VelloNotesApp;

// The home screen's state. For now: the active notes in stored order, reloaded when
// the editor closes.
class HomeScreenState : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_MOC_INCLUDE("vello_notes_app.h")
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(VelloNotesApp *app MEMBER m_app REQUIRED)
    Q_PROPERTY(NoteListModel *notes READ notes CONSTANT)
    Q_PROPERTY(QString loadError READ loadError NOTIFY loadErrorChanged)

public:
    explicit HomeScreenState(QObject *parent = nullptr);

    void classBegin() override {}
    void componentComplete() override { reload(); }

    NoteListModel *notes() { return &m_notes; }
    QString loadError() const { return m_loadError; }

    Q_INVOKABLE void reload();
    QCoro::Task<void> reloadTask();

Q_SIGNALS:
    void loadErrorChanged();

private:
    VelloNotesApp *m_app = nullptr;
    NoteListModel m_notes;
    QString m_loadError;
};
