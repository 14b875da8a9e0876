#pragma once

#include "json_text.h"

#include <QCborMap>
#include <QString>

// A folder; notes name their folder through Note::folderId.
struct Folder
{
    QString id;
    QString name;
    qint64 colorIndex = 0;
    bool isLocked = false;

    bool sameStoredForm(const Folder &o) const
    {
        return id == o.id && name == o.name && colorIndex == o.colorIndex && isLocked == o.isLocked;
    }

    QString toJson() const;
    qsizetype jsonSizeHint() const { return id.size() + name.size() + 64; }
    void appendJson(QString &out) const;
    // Throws FormatError for a malformed object.
    static Folder fromJson(const QCborMap &object);
    static Folder read(JsonText::Reader &reader); // the same, member by member
};
