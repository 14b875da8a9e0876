#include "note_display_model.h"

#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <numeric>
#include <vector>

#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#include <emmintrin.h>
#define NUVRA_SSE2_SEARCH 1
#endif

namespace {

// Stamps are unique across display models, so a memo is never mistaken for another's.
quint64 nextStamp()
{
    static std::atomic<quint64> counter{0};
    return ++counter;
}

// Where needle first occurs in haystack at or after from, or -1. Sixteen positions
// at a time are tested for the needle's first and last byte, and only those with
// both are compared whole: notes that miss are scanned to their end, so this scan
// is most of a keystroke's cost.
qsizetype findBytes(QByteArrayView haystack, QByteArrayView needle, qsizetype from)
{
    const qsizetype n = needle.size();
    const char *s = haystack.data();
    const qsizetype last = haystack.size() - n; // the last possible start
    if (from > last)
        return -1;
    if (n == 1) {
        const void *hit = std::memchr(s + from, needle[0], size_t(haystack.size() - from));
        return hit ? static_cast<const char *>(hit) - s : -1;
    }
    const char *nd = needle.data();
    qsizetype i = from;
#ifdef NUVRA_SSE2_SEARCH
    const __m128i first = _mm_set1_epi8(nd[0]);
    const __m128i lastByte = _mm_set1_epi8(nd[n - 1]);
    for (; i + 15 <= last; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i + n - 1));
        unsigned mask = unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, lastByte))));
        while (mask) {
            const int bit = __builtin_ctz(mask);
            if (std::memcmp(s + i + bit + 1, nd + 1, size_t(n - 2)) == 0)
                return i + bit;
            mask &= mask - 1;
        }
    }
#endif
    for (; i <= last; ++i) {
        if (s[i] == nd[0] && s[i + n - 1] == nd[n - 1] && std::memcmp(s + i + 1, nd + 1, size_t(n - 2)) == 0)
            return i;
    }
    return -1;
}

} // namespace

NoteDisplayModel::NoteDisplayModel(NoteListModel *notes, QObject *parent)
    : QSortFilterProxyModel(parent), m_notes(notes), m_stamp(nextStamp())
{
    setSourceModel(notes);
    setDynamicSortFilter(true);
    sort(0);
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(this, signal, this, &NoteDisplayModel::notifyCount);
    connect(this, &QAbstractItemModel::modelReset, this, &NoteDisplayModel::notifyCount);
    connect(this, &QAbstractItemModel::layoutChanged, this, &NoteDisplayModel::notifyCount);
    // Removed rows leave the others' ranks in order; new or changed ones have none.
    connect(notes, &QAbstractItemModel::rowsInserted, this, &NoteDisplayModel::ranksStale);
    connect(notes, &QAbstractItemModel::dataChanged, this, &NoteDisplayModel::ranksStale);
    connect(notes, &QAbstractItemModel::modelReset, this, &NoteDisplayModel::ranksStale);
    m_count = rowCount();
}

int NoteDisplayModel::rowOf(const QString &noteId) const
{
    const int sourceRow = m_notes->rowOf(noteId);
    return sourceRow < 0 ? -1 : mapFromSource(m_notes->index(sourceRow)).row();
}

void NoteDisplayModel::notifyCount()
{
    const int now = rowCount();
    if (now == m_count)
        return;
    m_count = now;
    Q_EMIT countChanged();
}

void NoteDisplayModel::setSearchText(const QString &text)
{
    const QString query = text.trimmed().toLower();
    if (query == m_query)
        return;
    rowCount(); // the proxy maps rows lazily: map them under the old filter first
    const QByteArray needle = query.toUtf8();
    m_previousStamp = m_stamp;
    m_shift = m_needle.isEmpty() ? -1 : needle.indexOf(m_needle);
    m_narrowing = m_shift >= 0;
    m_stamp = nextStamp();
    m_query = query;
    m_needle = needle;
    refilter();
}

void NoteDisplayModel::setUnlockedNotes(const QSet<QString> &ids)
{
    if (ids == m_unlocked)
        return;
    rowCount();
    // Only locked notes that gained or lost their body search again.
    for (int row = 0; row < m_notes->rowCount(); ++row) {
        const NoteListEntry &e = m_notes->entry(row);
        if (e.isLocked && ids.contains(e.note.id) != m_unlocked.contains(e.note.id))
            e.searchStamp = 0;
    }
    m_unlocked = ids;
    if (!m_needle.isEmpty())
        refilter();
}

void NoteDisplayModel::setSelectedTags(const QStringList &tags)
{
    if (tags == m_tags)
        return;
    rowCount();
    m_tags = tags;
    refilter();
}

void NoteDisplayModel::setSortOrder(SortOrder order)
{
    if (order == m_order)
        return;
    m_order = order;
    m_ranksStale = true;
    rankRows();
    invalidate();
}

// The proxy applies a filter change row by row, and each run of changed rows costs
// it a pass over its whole mapping: fine for a few rows, far slower than one new
// mapping (filter, then one sort) when thousands change, as early keystrokes do.
void NoteDisplayModel::refilter()
{
    constexpr qint64 kRowByRowBudget = 2000000; // changed rows times rows
    const int rows = m_notes->rowCount();
    qint64 changed = 0;
    for (int row = 0; row < rows && changed * rows <= kRowByRowBudget; ++row) {
        const bool shown = mapFromSource(m_notes->index(row)).isValid();
        changed += filterAcceptsRow(row, {}) != shown;
    }
    if (changed == 0)
        return;
    if (changed * rows <= kRowByRowBudget) {
        invalidateRowsFilter();
    } else {
        rankRows();
        invalidate();
    }
}

void NoteDisplayModel::ranksStale()
{
    m_ranksStale = true;
    if (m_rankingScheduled)
        return;
    // Ranked after the change is handled, off the path of the next keystroke.
    m_rankingScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_rankingScheduled = false;
        rankRows();
    });
}

void NoteDisplayModel::rankRows()
{
    if (!m_ranksStale)
        return;
    std::vector<int> rows(size_t(m_notes->rowCount()));
    std::iota(rows.begin(), rows.end(), 0);
    std::sort(rows.begin(), rows.end(), [this](int a, int b) { return keyLess(a, b); });
    m_rankStamp = nextStamp();
    for (size_t i = 0; i < rows.size(); ++i) {
        const NoteListEntry &e = m_notes->entry(rows[i]);
        e.rank = int(i);
        e.rankStamp = m_rankStamp;
    }
    m_ranksStale = false;
}

QByteArrayView NoteDisplayModel::searchedText(const NoteListEntry &e) const
{
    // Without the PIN a locked note's words must not be found out by typing them.
    if (e.isLocked && !m_unlocked.contains(e.note.id))
        return QByteArrayView(e.searchText()).first(e.bodyAt());
    return e.searchText();
}

bool NoteDisplayModel::matchesQuery(const NoteListEntry &e) const
{
    if (m_needle.isEmpty())
        return true;
    if (e.searchStamp != m_stamp) {
        const bool narrowed = m_narrowing && e.searchStamp == m_previousStamp;
        e.searchStamp = m_stamp;
        if (narrowed && e.matchAt < 0)
            return false; // missed the shorter query: nothing of the note need be read
        const QByteArrayView text = searchedText(e);
        const qsizetype from = narrowed ? std::max<qsizetype>(0, e.matchAt - m_shift) : 0;
        e.matchAt = findBytes(text, m_needle, from);
    }
    return e.matchAt >= 0;
}

bool NoteDisplayModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    if (sourceParent.isValid())
        return false;
    const NoteListEntry &e = m_notes->entry(sourceRow);
    for (const QString &tag : m_tags) {
        if (!e.note.tags.contains(tag))
            return false;
    }
    return matchesQuery(e);
}

bool NoteDisplayModel::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    const NoteListEntry &a = m_notes->entry(left.row());
    const NoteListEntry &b = m_notes->entry(right.row());
    if (a.rankStamp == m_rankStamp && b.rankStamp == m_rankStamp && m_rankStamp)
        return a.rank < b.rank;
    return keyLess(left.row(), right.row());
}

// Pinned first, then the sort order's key; equal keys keep stored order.
bool NoteDisplayModel::keyLess(int leftRow, int rightRow) const
{
    const NoteListEntry &ea = m_notes->entry(leftRow);
    const NoteListEntry &eb = m_notes->entry(rightRow);
    const Note &a = ea.note;
    const Note &b = eb.note;
    if (a.isPinned != b.isPinned)
        return a.isPinned;
    switch (m_order) {
    case SortOrder::NewestFirst:
        if (a.lastEdited != b.lastEdited)
            return a.lastEdited > b.lastEdited;
        break;
    case SortOrder::OldestFirst:
        if (a.lastEdited != b.lastEdited)
            return a.lastEdited < b.lastEdited;
        break;
    case SortOrder::Alphabetical:
        if (const int c = ea.titleLower().compare(eb.titleLower()); c != 0)
            return c < 0;
        break;
    case SortOrder::ByColor:
        if (a.colorIndex != b.colorIndex)
            return a.colorIndex < b.colorIndex;
        break;
    }
    return leftRow < rightRow;
}
