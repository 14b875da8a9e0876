#pragma once

#include "models/folder.h"

#include <QAbstractListModel>
#include <QHash>

#include <optional>
#include <QtQml/qqml.h>

// The home screen's folders, in stored order, each with its count of active notes.
class FolderListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Provided by screen states")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        NameRole,
        ColorIndexRole,
        ColorRole,
        IsLockedRole,
        NoteCountRole,
        CountLabelRole,
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setFolders(const QList<Folder> &folders);
    // Active notes by folder id; rows whose count changes are updated.
    void setNoteCounts(const QHash<QString, int> &counts);

    const QList<Folder> &folders() const { return m_folders; }
    // The folder with this id, or none.
    std::optional<Folder> folder(const QString &id) const;

    // "0 notes", "1 note", "2 notes".
    static QString countLabel(int count);

Q_SIGNALS:
    void countChanged();

private:
    QList<Folder> m_folders;
    QHash<QString, int> m_counts;
};
