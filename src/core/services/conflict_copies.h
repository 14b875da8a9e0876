#pragma once

#include "models/date_time.h"
#include "models/note.h"

#include <QList>
#include <QSet>
#include <QString>

// When a note changed in two places and only one version can stay under its id, the
// other is kept as a note of its own: nothing the user wrote is dropped.
namespace ConflictCopies {

// "<title> (conflict 2027-01-04 10:00)", with the time the version was changed, in this
// machine's local time.
QString titleFor(const Note &version);

// A new live note with the version's title (as above), body, tags, colour, folder and
// lock, stamped `now`, under an id no note in `usedIds` has; the id is added to it.
Note make(const Note &version, QSet<QString> &usedIds, const DateTime &now);

// Whether `notes` already holds a copy of this version (made on another machine or an
// earlier run, in any zone): same body, tags, colour and folder, and a copy's title.
bool alreadyKept(const Note &version, const QList<Note> &notes);

} // namespace ConflictCopies
