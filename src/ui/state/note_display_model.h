#pragma once

#include "controllers/settings_controller.h"
#include "note_list_model.h"

#include <QSet>
#include <QSortFilterProxyModel>
#include <QtQml/qqml.h>

// The notes the home screen shows: the loaded notes searched, filtered by tags and
// sorted, pinned first. Roles are NoteListModel's.
class NoteDisplayModel : public QSortFilterProxyModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Provided by the home screen state")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    using SortOrder = SettingsController::SortOrder;

    explicit NoteDisplayModel(NoteListModel *notes, QObject *parent = nullptr);

    int count() const { return rowCount(); }
    // Where the note with this id is shown, or -1 (filtered out or gone).
    Q_INVOKABLE int rowOf(const QString &noteId) const;

    // Trimmed and lower-cased; empty shows every note.
    void setSearchText(const QString &text);
    QString query() const { return m_query; }
    // A note must carry every one of them (exact, case-sensitive).
    void setSelectedTags(const QStringList &tags);
    void setSortOrder(SortOrder order);
    SortOrder sortOrder() const { return m_order; }
    // Locked notes whose bodies are searched (opened with the PIN in this run); other
    // locked notes match only on what their cards show: title and tags.
    void setUnlockedNotes(const QSet<QString> &ids);

Q_SIGNALS:
    void countChanged();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;

private:
    bool matchesQuery(const NoteListEntry &entry) const;
    QByteArrayView searchedText(const NoteListEntry &entry) const;
    bool keyLess(int leftRow, int rightRow) const;
    void refilter();
    void rankRows();
    void ranksStale();
    void notifyCount();

    NoteListModel *m_notes;
    QString m_query;
    QStringList m_tags;
    QSet<QString> m_unlocked;
    SortOrder m_order = SortOrder::NewestFirst;
    QByteArray m_needle; // the query as UTF-8, as NoteListEntry::searchText holds text
    // Search memos (see NoteListEntry): each query gets a stamp. When the new query
    // contains the previous one, a note that missed the previous one misses it too,
    // and a match comes no earlier than the previous one's first, less the previous
    // query's offset in the new one.
    quint64 m_stamp = 0;
    quint64 m_previousStamp = 0;
    bool m_narrowing = false;
    qsizetype m_shift = 0;
    // Ranks: every row's place in the sort order, so a full sort compares integers.
    // Rows added or changed since have none and are compared by their keys, which
    // orders them the same way.
    quint64 m_rankStamp = 0;
    bool m_ranksStale = true;
    bool m_rankingScheduled = false;
    int m_count = 0;
};
