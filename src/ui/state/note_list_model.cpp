/*
 * Holds loaded notes as list rows and keeps the rows in step with new lists by making the smallest
 * row changes it can. Notes come in through setNotes(), and makeEntry() wraps each one with a
 * folder name and a fresh serial. The preview and search text are costly, so
 * fillTextInBackground() makes them on a worker from copied fields and matches the results back by
 * serial; a row read earlier makes its own. The entries are touched only on the model's side,
 * never by the worker, so rows may change while a batch runs.
 */
#include "note_list_model.h"

#include "document/note_preview.h"
#include "models/date_labels.h"
#include "models/palette.h"
#include "platform/idle_priority.h"

#include <QFutureWatcher>
#include <QSet>

#include <algorithm>


int NoteListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant NoteListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || size_t(index.row()) >= m_entries.size())
        return {};
    const NoteListEntry &e = m_entries[size_t(index.row())];
    const Note &n = e.note;
    switch (role) {
    case IdRole: return n.id;
    case TitleRole: return n.title;
    case DisplayTitleRole: return n.title.isEmpty() ? QStringLiteral("Untitled") : n.title;
    case PreviewRole: return n.isLocked ? QString() : e.preview(); // never a locked body, shown or not
    // Tests the stored body, so asking for this role never forces the text to be made.
    case HasPreviewRole: return !n.body.isEmpty() && !n.isLocked;
    case ColorIndexRole: return n.colorIndex;
    case ColorRole: return Palette::color(n.colorIndex);
    case IsPinnedRole: return n.isPinned;
    case IsLockedRole: return n.isLocked;
    case FolderNameRole: return e.folderName;
    case ChipsRole: return e.chips();
    case DateLabelRole: return formatDate(n.lastEdited);
    case ShortDateRole: return shortDate(n.lastEdited, m_clock.nowLocal());
    case NoteRole: return QVariant::fromValue(n);
    default: return {};
    }
}

QHash<int, QByteArray> NoteListModel::roleNames() const
{
    return {{IdRole, "noteId"},
            {TitleRole, "title"},
            {DisplayTitleRole, "displayTitle"},
            {PreviewRole, "preview"},
            {HasPreviewRole, "hasPreview"},
            {ColorIndexRole, "colorIndex"},
            {ColorRole, "color"},
            {IsPinnedRole, "isPinned"},
            {IsLockedRole, "isLocked"},
            {FolderNameRole, "folderName"},
            {ChipsRole, "chips"},
            {DateLabelRole, "dateLabel"},
            {ShortDateRole, "shortDate"},
            {NoteRole, "note"}};
}

namespace {

// A card shows two lines and a row one; one more tells them there is more.
constexpr int kPreviewLines = 3;
constexpr qsizetype kPreviewLineLength = 400;

QString cutPreview(const QString &preview)
{
    // The lines are found first so the text is made at its final size: every entry
    // keeps its preview, and growing by appending would leave spare room in each.
    QStringView lines[kPreviewLines];
    int count = 0;
    qsizetype size = 0;
    qsizetype from = 0;
    // The <= lets a trailing newline count as a last, empty line. For "ab\n\ncd\nef" the lines are
    // "ab", "" and "cd", and size is 2 + 1 + 3 = 6, the newlines between them included.
    while (count < kPreviewLines && from <= preview.size()) {
        qsizetype end = preview.indexOf(QLatin1Char('\n'), from);
        const bool last = end < 0;
        if (last)
            end = preview.size();
        lines[count] = QStringView(preview).mid(from, std::min(end - from, kPreviewLineLength));
        size += lines[count].size() + (count ? 1 : 0);
        ++count;
        if (last)
            break;
        from = end + 1;
    }
    QString out;
    out.reserve(size);
    for (int line = 0; line < count; ++line) {
        if (line)
            out += QLatin1Char('\n');
        out += lines[line];
    }
    return out;
}

} // namespace

NoteEntryText NoteEntryText::of(const Note &note)
{
    return of(note.title, note.body, note.tags);
}

// Title "Ab", tag "X" and body "Hi" give FF a b FF x FF h i, with bodyAt 5. The body's separator
// is added even when the body is empty, so bodyAt always points at a 0xFF byte.
NoteEntryText NoteEntryText::of(const QString &title, const QString &bodyJson, const QStringList &tags)
{
    NoteEntryText t;
    BodyText body = bodyText(bodyJson);
    t.preview = cutPreview(body.preview);
    const char separator = char(0xFF);
    // Only an estimate: the sizes count UTF-16 units, and text outside ASCII can take more bytes
    // and grow the array.
    t.searchText.reserve(title.size() + body.plain.size() + 16 * tags.size() + 8);
    t.searchText += separator;
    t.searchText += title.toLower().toUtf8();
    for (const QString &tag : tags) {
        t.searchText += separator;
        t.searchText += tag.toLower().toUtf8();
    }
    t.bodyAt = t.searchText.size();
    t.searchText += separator;
    t.searchText += body.plain.toLower().toUtf8();
    return t;
}

// A note in a folder with five tags gives the folder, the first three tags and "+2".
QStringList NoteListEntry::chips() const
{
    QStringList chips;
    if (!folderName.isEmpty())
        chips.append(QStringLiteral("📁 ") + folderName);
    for (qsizetype i = 0; i < std::min<qsizetype>(3, note.tags.size()); ++i)
        chips.append(QLatin1Char('#') + note.tags.at(i));
    if (note.tags.size() > 3)
        chips.append(QLatin1Char('+') + QString::number(note.tags.size() - 3));
    return chips;
}

// Serials are never reused within a model, so an entry that replaces another cannot receive text
// made for the old one.
NoteListEntry NoteListModel::makeEntry(Note note)
{
    NoteListEntry e;
    e.note = std::move(note);
    e.isLocked = e.note.isLocked;
    e.serial = ++m_nextSerial;
    applyFolder(e);
    return e;
}

// Runs one batch at a time. Entries added during a batch are picked up when it finishes, and
// textFilled comes only once no entry lacks text, which may be directly within this call.
void NoteListModel::fillTextInBackground()
{
    if (m_filling)
        return;
    // Only what the text is made from: copying whole notes costs the UI thread at 50k.
    struct Job
    {
        quint64 serial;
        QString title;
        QString body;
        QStringList tags;
    };
    std::vector<Job> jobs;
    jobs.reserve(m_entries.size());
    for (const NoteListEntry &e : m_entries) {
        if (!e.hasText())
            jobs.push_back({e.serial, e.note.title, e.note.body, e.note.tags});
    }
    if (jobs.empty()) {
        Q_EMIT textFilled();
        return;
    }
    m_filling = true;
    using Results = std::vector<std::pair<quint64, NoteEntryText>>;
    // Owned by the model, so the watcher and its handler go with it. The job holds only its own
    // copies and can outlast both. The handler is connected before setFuture() so that a quick job
    // is not missed.
    auto *watcher = new QFutureWatcher<Results>(this);
    connect(watcher, &QFutureWatcher<Results>::finished, this, [this, watcher] {
        watcher->deleteLater();
        Results results = watcher->result();
        // Looked up by serial, not by row, because rows may have been inserted, removed or
        // replaced while the batch ran. A result whose entry is gone is simply dropped.
        QHash<quint64, size_t> at;
        at.reserve(qsizetype(results.size()));
        for (size_t i = 0; i < results.size(); ++i)
            at.insert(results[i].first, i);
        for (const NoteListEntry &e : m_entries) {
            // The entry made its own text on first use in the meantime.
            if (e.hasText())
                continue;
            const auto it = at.constFind(e.serial);
            if (it != at.constEnd())
                e.setText(std::move(results[*it].second));
        }
        // Must be cleared before the call below, which would otherwise return at once.
        m_filling = false;
        fillTextInBackground(); // entries added meanwhile, if any
    });
    // The first screen of cards makes its own rows' text; the rest can wait for the
    // cores the UI and render threads leave free.
    watcher->setFuture(runIdle([jobs = std::move(jobs)] {
        Results results;
        results.reserve(jobs.size());
        for (const Job &job : jobs)
            results.emplace_back(job.serial, NoteEntryText::of(job.title, job.body, job.tags));
        return results;
    }));
}

// A note without a folder, or with an id missing from m_folderNames, gets an empty name.
void NoteListModel::applyFolder(NoteListEntry &e) const
{
    const Note &n = e.note;
    e.folderName = n.folderId ? m_folderNames.value(*n.folderId) : QString();
}

void NoteListModel::setNotes(QList<Note> &&notes)
{
    // A shared list would be copied as a whole by the non-const loop below, so it takes the const
    // path instead. On this path the caller's list ends up empty.
    if (m_entries.empty() && !notes.isEmpty() && notes.isDetached()) {
        // The first load: every row at once, built in place from the notes taken over.
        beginInsertRows({}, 0, int(notes.size()) - 1);
        m_entries.reserve(size_t(notes.size()));
        for (Note &n : notes)
            m_entries.push_back(makeEntry(std::move(n)));
        endInsertRows();
        notes.clear();
        Q_EMIT countChanged();
        fillTextInBackground();
        return;
    }
    setNotes(std::as_const(notes));
}

// An empty model is filled in one insert, a reordered or duplicated list is reset, and anything
// else becomes row removals, updates and insertions. The last way relies on ids being unique on
// both sides and on kept rows having the same order.
void NoteListModel::setNotes(const QList<Note> &notes)
{
    const int oldCount = rowCount();
    QHash<QString, int> newRow;
    newRow.reserve(notes.size());
    bool unique = true;
    // Stops at the first duplicate and leaves newRow incomplete, which is harmless because the
    // row-level branch is then not taken.
    for (int i = 0; i < notes.size() && unique; ++i) {
        unique = !newRow.contains(notes[i].id);
        newRow.insert(notes[i].id, i);
    }
    QSet<QString> oldIds;
    oldIds.reserve(qsizetype(m_entries.size()));
    for (size_t row = 0; row < m_entries.size() && unique; ++row) {
        unique = !oldIds.contains(m_entries[row].note.id);
        oldIds.insert(m_entries[row].note.id);
    }

    // Kept rows must stay in the same relative order for row-level updates.
    bool ordered = unique;
    // Looks up each old row's place in the new list; the places must rise. Old A B C against new A
    // X C gives 0 and 2, so rows are kept. Against new C A it gives 1 then 0, so the model is
    // reset.
    for (int last = -1; const NoteListEntry &e : m_entries) {
        if (!ordered)
            break;
        const int row = newRow.value(e.note.id, -1);
        if (row < 0)
            continue;
        ordered = row > last;
        last = row;
    }

    if (m_entries.empty()) {
        // The first load: every row at once, built in place.
        if (!notes.isEmpty()) {
            beginInsertRows({}, 0, int(notes.size()) - 1);
            m_entries.reserve(size_t(notes.size()));
            for (const Note &n : notes)
                m_entries.push_back(makeEntry(n));
            endInsertRows();
        }
    } else if (!ordered) {
        beginResetModel();
        m_entries.clear();
        m_entries.reserve(size_t(notes.size()));
        for (const Note &n : notes)
            m_entries.push_back(makeEntry(n));
        endResetModel();
    } else {
        // Gone rows, in runs from the end.
        for (int row = int(m_entries.size()) - 1; row >= 0;) {
            if (newRow.contains(m_entries[size_t(row)].note.id)) {
                --row;
                continue;
            }
            const int last = row;
            while (row >= 0 && !newRow.contains(m_entries[size_t(row)].note.id))
                --row;
            beginRemoveRows({}, row + 1, last);
            m_entries.erase(m_entries.begin() + (row + 1), m_entries.begin() + (last + 1));
            endRemoveRows();
        }
        // Walk the new list: kept rows updated when changed, new ones inserted in runs.
        int row = 0;
        // The rows left are all in the new list and in its order, so a mismatch means new notes
        // belong before this row. With rows A C and new list A X Y C, A matches, X and Y go in at
        // rows 1 to 2, and row becomes 3, where C matches.
        for (int i = 0; i < notes.size();) {
            if (size_t(row) < m_entries.size() && m_entries[size_t(row)].note.id == notes[i].id) {
                if (!m_entries[size_t(row)].note.sameStoredForm(notes[i])) {
                    // A whole new entry, so the old text, lower-cased title and search memos are
                    // dropped together.
                    m_entries[size_t(row)] = makeEntry(notes[i]);
                    Q_EMIT dataChanged(index(row), index(row));
                }
                ++row;
                ++i;
                continue;
            }
            const int first = i;
            while (i < notes.size()
                   && (size_t(row) >= m_entries.size() || m_entries[size_t(row)].note.id != notes[i].id))
                ++i;
            // Built first and inserted as one run, so the rows behind it are moved once rather
            // than once per note.
            std::vector<NoteListEntry> added;
            added.reserve(size_t(i - first));
            for (int k = first; k < i; ++k)
                added.push_back(makeEntry(notes[k]));
            beginInsertRows({}, row, row + (i - first) - 1);
            m_entries.insert(m_entries.begin() + row, std::make_move_iterator(added.begin()),
                             std::make_move_iterator(added.end()));
            endInsertRows();
            row += i - first;
        }
    }
    // Compares totals, so one note removed and another added sends no countChanged.
    if (rowCount() != oldCount)
        Q_EMIT countChanged();
    fillTextInBackground();
}

// Scans the whole list because an id may occur more than once. Matches at rows 2 and 3 leave last
// at 3 and row at 1, so both go in one removal that counts 2.
int NoteListModel::removeNotes(const QString &id)
{
    int removed = 0;
    for (int row = int(m_entries.size()) - 1; row >= 0;) {
        if (m_entries[size_t(row)].note.id != id) {
            --row;
            continue;
        }
        const int last = row;
        while (row >= 0 && m_entries[size_t(row)].note.id == id)
            --row;
        beginRemoveRows({}, row + 1, last);
        m_entries.erase(m_entries.begin() + (row + 1), m_entries.begin() + (last + 1));
        endRemoveRows();
        removed += last - row;
    }
    if (removed)
        Q_EMIT countChanged();
    return removed;
}

void NoteListModel::setFolderNames(const QHash<QString, QString> &names)
{
    if (names == m_folderNames)
        return;
    m_folderNames = names;
    const QList<int> roles = {FolderNameRole, ChipsRole};
    // Entries are updated in place and keep their text, as neither the preview nor the search text
    // contains the folder name.
    for (int row = 0; size_t(row) < m_entries.size(); ++row) {
        NoteListEntry &e = m_entries[size_t(row)];
        const QString before = e.folderName;
        applyFolder(e);
        if (e.folderName != before)
            Q_EMIT dataChanged(index(row), index(row), roles);
    }
}

int NoteListModel::rowOf(const QString &id) const
{
    for (size_t row = 0; row < m_entries.size(); ++row) {
        if (m_entries[row].note.id == id)
            return int(row);
    }
    return -1;
}

// Tags differing only in case stay separate, and capitals sort before small letters: "Work" comes
// before "home".
QStringList NoteListModel::allTags() const
{
    QSet<QString> seen;
    for (const NoteListEntry &e : m_entries) {
        for (const QString &tag : e.note.tags)
            seen.insert(tag);
    }
    QStringList tags(seen.begin(), seen.end());
    std::sort(tags.begin(), tags.end());
    return tags;
}
