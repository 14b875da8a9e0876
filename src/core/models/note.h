#pragma once

#include "date_time.h"
#include "json_text.h"

#include <QCborMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// A stored list element that could not be read as a note, kept as it was stored so
// that writing the list again writes it back unchanged.
struct UnreadableNote
{
    QString text;        // the element's JSON text, as stored
    qsizetype position = 0; // in the stored list, from 0
    QString title;       // when the element has a readable title
    QString field;       // the key at fault; empty when the element is not an object
    QString problem;     // what is wrong with it, in plain words ("is not a date")
    QString value;       // the key's value as JSON text (shortened); empty when missing
};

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

    // The instants of lastEdited and deletedAt in UTC, written after the eleven keys
    // ("lastEditedUtc", "deletedAtUtc") whenever this app sets those times: a local time
    // alone loses its zone, so another machine or zone reads it as another instant.
    // Notes the app did not change keep what they were stored with.
    std::optional<DateTime> lastEditedUtc;
    std::optional<DateTime> deletedAtUtc;
    // Members this app does not know (another writer's), as compact JSON text of the
    // form ,"key":value,... in their order; written back after the known keys.
    QString otherMembers;

    // Set only on a stand-in for an unreadable list element; such a record is never
    // shown or changed, only written back as its text.
    std::shared_ptr<const UnreadableNote> unreadable;

    bool isDeleted() const { return deletedAt.has_value(); }
    // Sets lastEdited (a local time) and its UTC instant.
    void setLastEdited(const DateTime &now);
    // When the note last changed: deletedAt if it is deleted, else lastEdited, as the
    // instant its text gives in this machine's zone.
    DateTime effectiveTime() const { return deletedAt ? *deletedAt : lastEdited; }
    // The same instant as this app wrote it in UTC; none when the note does not carry it,
    // or carries one that its local text cannot be (another writer changed only that).
    std::optional<qint64> exactEffectiveMicros() const;
    // Whether this note changed later than `other`: by the UTC instants when both carry
    // them, else by the local texts' instants.
    bool changedLaterThan(const Note &other) const;
    // Title, body, tags, colour, folder and flags the same (times and ids not compared).
    bool sameContent(const Note &other) const;
    bool isUnreadable() const { return unreadable != nullptr; }
    // The stand-in for an unreadable element; its id is one no read note has.
    static Note makeUnreadable(UnreadableNote what);

    struct CopyOptions
    {
        std::optional<bool> isArchived;
        std::optional<bool> isPinned;
        std::optional<DateTime> deletedAt;
        bool clearDeletedAt = false;
        bool clearFolderId = false;
    };
    // Never touches id, title, body, lastEdited, colorIndex, isLocked or tags. A new
    // deletedAt brings its UTC instant; clearing it clears both.
    Note copyWith(const CopyOptions &options) const;

    // True when both are written as the same text (dates compared as written).
    bool sameStoredForm(const Note &other) const;

    // Compact JSON object text, keys in the record's field order.
    QString toJson() const;
    // Room to reserve for the JSON text (escapes may need a little more).
    qsizetype jsonSizeHint() const
    {
        if (unreadable)
            return unreadable->text.size();
        return id.size() + title.size() + body.size() * 5 / 4 + tags.size() * 16 + otherMembers.size() + 320;
    }
    void appendJson(QString &out) const;
    // Throws FormatError for a malformed object.
    static Note fromJson(const QCborMap &object);
    // The same, reading the object at the reader's place member by member.
    static Note read(JsonText::Reader &reader);
};
