/*
 * Presents the kept versions of one note as list rows, along with a selected row and its
 * plain-text preview. show() picks the history and the note, and reload() copies that note's
 * versions into m_versions, running again when the history finishes loading or reports a change to
 * this note. Each reload ends in setCurrentIndex(), the one place where m_preview is made, so
 * title, date and preview all follow m_current.
 */
#include "note_history_model.h"

#include "document/note_document.h"
#include "models/date_labels.h"

int NoteHistoryModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_versions.size());
}

QVariant NoteHistoryModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_versions.size())
        return {};
    const NoteHistory::Version &v = m_versions.at(index.row());
    switch (role) {
    case DateRole: return dateLabel(v);
    case ReasonRole: return NoteHistory::reasonLabel(v.reason);
    case TitleRole: return v.note.title;
    case AccessibleNameRole: return accessibleName(v);
    default: return {};
    }
}

QHash<int, QByteArray> NoteHistoryModel::roleNames() const
{
    return {{DateRole, "dateText"}, {ReasonRole, "reasonText"}, {TitleRole, "title"},
            {AccessibleNameRole, "accessibleName"}};
}

QString NoteHistoryModel::dateLabel(const NoteHistory::Version &version)
{
    return formatDate(version.keptAt.toLocal());
}

QString NoteHistoryModel::accessibleName(const NoteHistory::Version &version)
{
    return QStringLiteral("Version of %1, %2").arg(dateLabel(version), NoteHistory::reasonLabel(version.reason));
}

QString NoteHistoryModel::previewText(const QString &body)
{
    QString text = NoteDocument::plainText(NoteDocument::parse(body));
    while (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    if (text.size() > kPreviewLength) {
        qsizetype cut = kPreviewLength;
        // A cut between the halves of a surrogate pair would leave a broken character. With a high
        // surrogate at index 19999, the cut moves back to 19999 and the whole pair goes.
        if (text.at(cut - 1).isHighSurrogate())
            --cut;
        text = text.left(cut) + QChar(0x2026);
    }
    return text;
}

void NoteHistoryModel::show(NoteHistory *history, const QString &noteId)
{
    // Showing another note of the same history keeps the connections; connecting again would run
    // reload() twice per signal.
    if (m_history != history) {
        if (m_history)
            m_history->disconnect(this);
        m_history = history;
        if (history) {
            connect(history, &NoteHistory::changed, this, [this](const QString &id) {
                if (id == m_noteId)
                    reload();
            });
            connect(history, &NoteHistory::loaded, this, &NoteHistoryModel::reload);
            // The problem property shares this notify signal, so a finished write makes bindings
            // read it again.
            connect(history, &NoteHistory::writeFinished, this, &NoteHistoryModel::loadingChanged);
        }
    }
    m_noteId = noteId;
    const bool wasLoading = m_loading;
    m_loading = history && !history->isLoaded();
    if (m_loading != wasLoading)
        Q_EMIT loadingChanged();
    // m_noteId is already set here, so a reload() triggered by the loaded signal lists the right
    // note.
    if (m_loading)
        history->ensureLoaded();
    reload();
}

void NoteHistoryModel::reload()
{
    const bool wasLoading = m_loading;
    m_loading = m_history && !m_history->isLoaded();
    const qsizetype before = m_versions.size();
    beginResetModel();
    // The list stays empty while the history is still loading; the loaded signal fills it.
    m_versions = m_history && !m_loading ? m_history->versionsOf(m_noteId) : QList<NoteHistory::Version>();
    endResetModel();
    if (m_versions.size() != before)
        Q_EMIT countChanged();
    if (wasLoading != m_loading)
        Q_EMIT loadingChanged();
    m_current = -1; // the list changed under the selection: start again at the newest
    setCurrentIndex(m_versions.isEmpty() ? -1 : 0);
}

std::optional<NoteHistory::Version> NoteHistoryModel::version(int row) const
{
    if (row < 0 || row >= m_versions.size())
        return std::nullopt;
    return m_versions.at(row);
}

void NoteHistoryModel::setCurrentIndex(int index)
{
    if (index < -1 || index >= m_versions.size())
        index = -1;
    // -1 is let through even when already current: reload() sets m_current to -1 first, and an
    // emptied list must still clear the old preview.
    if (index == m_current && index != -1)
        return;
    m_current = index;
    m_preview = index >= 0 ? previewText(m_versions.at(index).note.body) : QString();
    Q_EMIT currentChanged();
}

QString NoteHistoryModel::currentTitle() const
{
    return m_current >= 0 ? m_versions.at(m_current).note.title : QString();
}

QString NoteHistoryModel::currentDate() const
{
    return m_current >= 0 ? dateLabel(m_versions.at(m_current)) : QString();
}
