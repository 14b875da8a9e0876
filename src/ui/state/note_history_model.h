#pragma once

#include "services/note_history.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QtQml/qqml.h>

#include <optional>

// The kept versions of the note open in the editor, newest first, and the one selected
// with its text. Filled only by the editor, so only an opened (unlocked) note's history
// is ever listed.
class NoteHistoryModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Provided by the note editor")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    // Why versions may be missing (the history file could not be read or written).
    Q_PROPERTY(QString problem READ problem NOTIFY loadingChanged)
    Q_PROPERTY(int currentIndex READ currentIndex WRITE setCurrentIndex NOTIFY currentChanged)
    Q_PROPERTY(QString currentTitle READ currentTitle NOTIFY currentChanged)
    Q_PROPERTY(QString currentDate READ currentDate NOTIFY currentChanged)
    // The selected version's text as plain text (cut short for a very long note).
    Q_PROPERTY(QString currentPreview READ currentPreview NOTIFY currentChanged)

public:
    enum Role {
        DateRole = Qt::UserRole + 1, // "Jan 4, 2027 · 10:00", local time
        ReasonRole,                  // "kept before a sync"
        TitleRole,
        AccessibleNameRole,          // "Version of Jan 4, 2027 · 10:00, kept before a sync"
    };

    // The preview shows at most this many characters.
    static constexpr qsizetype kPreviewLength = 20000;

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Lists the note's versions, reading the history first if needed.
    void show(NoteHistory *history, const QString &noteId);
    std::optional<NoteHistory::Version> version(int row) const;

    bool loading() const { return m_loading; }
    QString problem() const { return m_history ? m_history->problem() : QString(); }
    int currentIndex() const { return m_current; }
    void setCurrentIndex(int index);
    QString currentTitle() const;
    QString currentDate() const;
    QString currentPreview() const { return m_preview; }

    static QString dateLabel(const NoteHistory::Version &version);
    static QString accessibleName(const NoteHistory::Version &version);
    // The body as plain text, as the editor would show it.
    static QString previewText(const QString &body);

Q_SIGNALS:
    void countChanged();
    void loadingChanged();
    void currentChanged();

private:
    void reload();

    QPointer<NoteHistory> m_history;
    QString m_noteId;
    QList<NoteHistory::Version> m_versions;
    bool m_loading = false;
    int m_current = -1;
    QString m_preview;
};
