#include "note_list_model.h"

int NoteListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_notes.size());
}

QVariant NoteListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_notes.size())
        return {};
    const Note &n = m_notes.at(index.row());
    switch (role) {
    case IdRole: return n.id;
    case TitleRole: return n.title;
    case ColorIndexRole: return n.colorIndex;
    case IsLockedRole: return n.isLocked;
    case IsPinnedRole: return n.isPinned;
    case NoteRole: return QVariant::fromValue(n);
    default: return {};
    }
}

QHash<int, QByteArray> NoteListModel::roleNames() const
{
    return {{IdRole, "noteId"}, {TitleRole, "title"}, {ColorIndexRole, "colorIndex"},
            {IsLockedRole, "isLocked"}, {IsPinnedRole, "isPinned"}, {NoteRole, "note"}};
}

void NoteListModel::setNotes(QList<Note> notes)
{
    beginResetModel();
    m_notes = std::move(notes);
    endResetModel();
    Q_EMIT countChanged();
}
