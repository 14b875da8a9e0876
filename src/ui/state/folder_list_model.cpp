/*
 * Serves the folders as list rows and looks up each row's note count by folder id in a separate
 * hash, so folders and counts can be set in either order. New folders reset the whole model, while
 * new counts touch just the rows whose number differs.
 */
#include "folder_list_model.h"

#include "models/palette.h"

int FolderListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_folders.size());
}

QVariant FolderListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_folders.size())
        return {};
    const Folder &f = m_folders[index.row()];
    switch (role) {
    case IdRole: return f.id;
    case NameRole: return f.name;
    case ColorIndexRole: return f.colorIndex;
    case ColorRole: return Palette::color(f.colorIndex);
    case IsLockedRole: return f.isLocked;
    // A folder without an entry in the hash reads as 0.
    case NoteCountRole: return m_counts.value(f.id);
    case CountLabelRole: return countLabel(m_counts.value(f.id));
    default: return {};
    }
}

QHash<int, QByteArray> FolderListModel::roleNames() const
{
    return {{IdRole, "folderId"},       {NameRole, "name"},          {ColorIndexRole, "colorIndex"},
            {ColorRole, "color"},       {IsLockedRole, "isLocked"},  {NoteCountRole, "noteCount"},
            {CountLabelRole, "countLabel"}};
}

void FolderListModel::setFolders(const QList<Folder> &folders)
{
    const int before = int(m_folders.size());
    beginResetModel();
    m_folders = folders;
    endResetModel();
    // Replacing three folders with three others resets the rows but leaves count unchanged, so no
    // signal is sent.
    if (before != m_folders.size())
        Q_EMIT countChanged();
}

void FolderListModel::setNoteCounts(const QHash<QString, int> &counts)
{
    const QHash<QString, int> old = std::exchange(m_counts, counts);
    for (int row = 0; row < m_folders.size(); ++row) {
        const QString &id = m_folders[row].id;
        // Going from {a: 1} to {a: 2, b: 0} updates only row a, since b's missing old count
        // already read as 0.
        if (old.value(id) != m_counts.value(id))
            Q_EMIT dataChanged(index(row), index(row), {NoteCountRole, CountLabelRole});
    }
}

std::optional<Folder> FolderListModel::folder(const QString &id) const
{
    for (const Folder &f : m_folders) {
        if (f.id == id)
            return f;
    }
    return std::nullopt;
}

QString FolderListModel::countLabel(int count)
{
    return QString::number(count) + (count == 1 ? QStringLiteral(" note") : QStringLiteral(" notes"));
}
