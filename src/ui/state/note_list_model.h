#pragma once

#include "models/date_time.h"
#include "models/note.h"

#include <QAbstractListModel>
#include <QHash>
#include <QStringList>
#include <QtQml/qqml.h>

#include <vector>

// One loaded note with what the list shows and searches, worked out once at load.
struct NoteListEntry
{
    Note note;
    QString preview;    // cleanPreview of the body
    QString titleLower; // for the alphabetical order
    // The lower-cased title, tags and body text (what the editor shows, not the stored
    // markup) as UTF-8, each after a 0xFF byte
    // (never part of UTF-8, so no match spans two of them): one short scan a note,
    // and no case folding a keystroke.
    QByteArray searchText;
    QString folderName; // empty when the note has no (known) folder
    QStringList chips;

    // The display model's memo of its last search over this entry; a changed note
    // gets a new entry, so a memo never outlives the text it was made from.
    mutable quint64 searchStamp = 0;
    mutable qsizetype matchAt = -1; // first occurrence in searchText, or -1
    // The display model's place for it in the current sort order.
    mutable quint64 rankStamp = 0;
    mutable int rank = 0;
};

// The home screen's loaded active notes, in stored order.
class NoteListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Provided by screen states")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        TitleRole,
        DisplayTitleRole,
        PreviewRole,
        HasPreviewRole,
        ColorIndexRole,
        ColorRole,
        IsPinnedRole,
        IsLockedRole,
        FolderNameRole,
        ChipsRole,
        DateLabelRole,
        ShortDateRole,
        NoteRole,
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Replaces the list. Rows that stay (same id, same order) are kept, changed ones
    // updated in place and the rest inserted or removed, so views keep their place;
    // only a reordered or duplicated list is reset.
    void setNotes(const QList<Note> &notes);
    // Removes every row with this id; the number removed.
    int removeNotes(const QString &id);
    // Folder names by folder id; rows whose name changes are updated.
    void setFolderNames(const QHash<QString, QString> &names);
    // "Now" for the short dates (the year is left out within the current one).
    void setClock(const Clock &clock) { m_clock = clock; }

    const NoteListEntry &entry(int row) const { return m_entries[size_t(row)]; }
    int rowOf(const QString &id) const; // first row with the id, or -1
    QStringList allTags() const;        // distinct, sorted by UTF-16 code units

Q_SIGNALS:
    void countChanged();

private:
    NoteListEntry makeEntry(const Note &note) const;
    void applyFolder(NoteListEntry &entry) const;

    std::vector<NoteListEntry> m_entries;
    QHash<QString, QString> m_folderNames;
    Clock m_clock = Clock::system();
};
