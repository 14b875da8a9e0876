#pragma once

#include "date_time.h"
#include "json_text.h"

#include <QCborMap>
#include <QString>
#include <QStringList>

#include <optional>

// One note of the collection; an immutable value (changes make a new record).
struct Note
{
    QString id;
    QString title;
    QString body;
    DateTime lastEdited;
    qint64 colorIndex = 0;
    bool isArchived = false;
    bool isPinned = false;
    bool isLocked = false;
    std::optional<DateTime> deletedAt;
    QStringList tags; // implicitly shared: copies share the list, as records are read-only
    std::optional<QString> folderId;

    bool isDeleted() const { return deletedAt.has_value(); }

    struct CopyOptions
    {
        std::optional<bool> isArchived;
        std::optional<bool> isPinned;
        std::optional<DateTime> deletedAt;
        bool clearDeletedAt = false;
        bool clearFolderId = false;
    };
    // Never touches id, title, body, lastEdited, colorIndex, isLocked or tags.
    Note copyWith(const CopyOptions &options) const;

    // True when both are written as the same text (dates compared as written).
    bool sameStoredForm(const Note &other) const;

    // Compact JSON object text, keys in the record's field order.
    QString toJson() const;
    // Room to reserve for the JSON text (escapes may need a little more).
    qsizetype jsonSizeHint() const { return id.size() + title.size() + body.size() * 5 / 4 + tags.size() * 16 + 256; }
    void appendJson(QString &out) const;
    // Throws FormatError for a malformed object.
    static Note fromJson(const QCborMap &object);
    // The same, reading the object at the reader's place member by member.
    static Note read(JsonText::Reader &reader);
};
