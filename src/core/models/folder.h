#pragma once

#include "json_text.h"
#include "note.h"

#include <QCborMap>
#include <QString>

#include <memory>

// A stored folder list element that could not be read, kept as stored; its `title` is
// the element's name when that is readable.
using UnreadableFolder = UnreadableNote;

// A folder; notes name their folder through Note::folderId.
struct Folder
{
    QString id;
    QString name;
    qint64 colorIndex = 0;
    bool isLocked = false;
    // Members this app does not know, as in Note::otherMembers.
    QString otherMembers;

    // Set only on a stand-in for an unreadable list element; such a record is never
    // shown or changed, only written back as its text.
    std::shared_ptr<const UnreadableFolder> unreadable;

    // What the list reader names in a stand-in: the element's readable name, and what
    // an element that is not an object is not.
    static constexpr QLatin1StringView kUnreadableTitleKey{"name"};
    static constexpr QLatin1StringView kUnreadableKind{"folder"};

    bool isUnreadable() const { return unreadable != nullptr; }
    // The stand-in for an unreadable element; its id is one no read folder has.
    static Folder makeUnreadable(UnreadableFolder what);

    bool sameStoredForm(const Folder &o) const
    {
        if (unreadable || o.unreadable)
            return unreadable && o.unreadable && unreadable->text == o.unreadable->text;
        return id == o.id && name == o.name && colorIndex == o.colorIndex && isLocked == o.isLocked
            && otherMembers == o.otherMembers;
    }

    QString toJson() const;
    qsizetype jsonSizeHint() const { return unreadable ? unreadable->text.size() : id.size() + name.size() + otherMembers.size() + 64; }
    void appendJson(QString &out) const;
    // Throws FormatError for a malformed object.
    static Folder fromJson(const QCborMap &object);
    static Folder read(JsonText::Reader &reader); // the same, member by member
};
