/*
 * Lets tests write notes as short strings: note() parses one string, notes() a list of them, and
 * shown() turns notes back into text, leaving out their times.
 */
#pragma once

#include "models/note.h"

#include <QStringList>

// Notes written as "id/title@lastEdited" or "id/title@lastEdited!deletedAt".
inline Note note(const QString &written)
{
    const QStringList idRest = written.split(u'@');
    // The @ part is required, as idRest[1] is read unchecked; a missing title becomes an empty
    // string through value(1).
    const QStringList idTitle = idRest[0].split(u'/');
    const QStringList times = idRest[1].split(u'!');
    Note n;
    n.id = idTitle[0];
    n.title = idTitle.value(1);
    n.body = QStringLiteral("body of ") + n.id;
    n.lastEdited = *DateTime::parse(times[0]);
    if (times.size() > 1)
        n.deletedAt = *DateTime::parse(times[1]);
    return n;
}

inline QList<Note> notes(const QStringList &written)
{
    QList<Note> list;
    for (const QString &s : written)
        list.append(note(s));
    return list;
}

// "id/title", with " (deleted)" for a deleted note.
inline QStringList shown(const QList<Note> &list)
{
    QStringList out;
    for (const Note &n : list)
        out << n.id + u'/' + n.title + (n.deletedAt ? QStringLiteral(" (deleted)") : QString());
    return out;
}
