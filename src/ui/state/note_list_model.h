#pragma once

#include "models/date_time.h"
#include "models/note.h"

#include <QAbstractListModel>
#include <QHash>
#include <QStringList>
#include <QtQml/qqml.h>

#include <vector>

// What a row shows and searches of its note's body, worked out from the body once.
struct NoteEntryText
{
    // The card's preview, cut to what a card or row can show: the first lines, each
    // at most a few hundred characters (the row widgets elide after their line count).
    QString preview;
    // The lower-cased title, tags and body text (what the editor shows, not the stored
    // markup) as UTF-8, each after a 0xFF byte (never part of UTF-8, so no match spans
    // two of them): one short scan a note, and no case folding a keystroke.
    QByteArray searchText;
    // Where the body's part of searchText starts (at its 0xFF): what comes before is
    // what a locked note's card shows.
    qsizetype bodyAt = 0;

    // Safe on any thread.
    static NoteEntryText of(const Note &note);
    static NoteEntryText of(const QString &title, const QString &body, const QStringList &tags);
};

// One loaded note with what the list shows and searches. The text parts are made off
// the UI thread after a load, or on first use when needed sooner.
struct NoteListEntry
{
    Note note;
    QString folderName; // empty when the note has no (known) folder
    quint64 serial = 0; // tells a background result which entry it was made for

    // For the alphabetical order: made when first compared, as most orders never need it.
    const QString &titleLower() const
    {
        if (!m_titleLowerMade) {
            m_titleLower = note.title.toLower();
            m_titleLowerMade = true;
        }
        return m_titleLower;
    }
    // The folder and the first tags as shown on the card: made for the rows shown.
    QStringList chips() const;

    const QString &preview() const { return text().preview; }
    const QByteArray &searchText() const { return text().searchText; }
    qsizetype bodyAt() const { return text().bodyAt; }
    bool hasText() const { return m_hasText; }
    void setText(NoteEntryText text) const
    {
        m_text = std::move(text);
        m_hasText = true;
    }

    // The display model's memo of its last search over this entry; a changed note
    // gets a new entry, so a memo never outlives the text it was made from.
    mutable quint64 searchStamp = 0;
    mutable qsizetype matchAt = -1; // first occurrence in searchText, or -1
    // The display model's place for it in the current sort order.
    mutable quint64 rankStamp = 0;
    mutable int rank = 0;
    // note.isLocked, beside the memos: a keystroke reads it for every note that matched,
    // and the note itself lies cache lines away.
    bool isLocked = false;

private:
    const NoteEntryText &text() const
    {
        if (!m_hasText)
            setText(NoteEntryText::of(note));
        return m_text;
    }
    mutable NoteEntryText m_text;
    mutable bool m_hasText = false;
    mutable QString m_titleLower;
    mutable bool m_titleLowerMade = false;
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
    // The same, taking the notes over when the list is not shared (no copy of each note).
    void setNotes(QList<Note> &&notes);
    // Removes every row with this id; the number removed.
    int removeNotes(const QString &id);
    // Folder names by folder id; rows whose name changes are updated.
    void setFolderNames(const QHash<QString, QString> &names);
    // "Now" for the short dates (the year is left out within the current one).
    void setClock(const Clock &clock) { m_clock = clock; }

    const NoteListEntry &entry(int row) const { return m_entries[size_t(row)]; }
    int rowOf(const QString &id) const; // first row with the id, or -1
    QStringList allTags() const;        // distinct, sorted by UTF-16 code units
    // True while entries still wait for their text from the background.
    bool isFillingText() const { return m_filling; }

Q_SIGNALS:
    void countChanged();
    void textFilled(); // every entry has its text

private:
    NoteListEntry makeEntry(Note note);
    void applyFolder(NoteListEntry &entry) const;
    // Works out the text of entries that lack it on a worker thread, a batch at a time.
    void fillTextInBackground();

    quint64 m_nextSerial = 0;
    bool m_filling = false;

    std::vector<NoteListEntry> m_entries;
    QHash<QString, QString> m_folderNames;
    Clock m_clock = Clock::system();
};
