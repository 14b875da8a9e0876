#pragma once

#include "models/note.h"

#include <QAbstractListModel>
#include <QtQml/qqml.h>

// A list of notes for QML, one row per note.
class NoteListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Provided by screen states")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role { IdRole = Qt::UserRole + 1, TitleRole, ColorIndexRole, IsLockedRole, IsPinnedRole, NoteRole };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setNotes(QList<Note> notes);
    const QList<Note> &notes() const { return m_notes; }

Q_SIGNALS:
    void countChanged();

private:
    QList<Note> m_notes;
};
