#include "conflict_copies.h"

namespace ConflictCopies {

QString titleFor(const Note &version)
{
    const DateTime at = version.exactEffectiveMicros() ? DateTime::fromInstant(*version.exactEffectiveMicros(), false)
                                                       : version.effectiveTime().toLocal();
    const QString when = QStringLiteral("%1-%2-%3 %4:%5")
                             .arg(at.year(), 4, 10, QLatin1Char('0'))
                             .arg(at.month(), 2, 10, QLatin1Char('0'))
                             .arg(at.day(), 2, 10, QLatin1Char('0'))
                             .arg(at.hour(), 2, 10, QLatin1Char('0'))
                             .arg(at.minute(), 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1 (conflict %2)").arg(version.title, when);
}

Note make(const Note &version, QSet<QString> &usedIds, const DateTime &now)
{
    Note copy;
    // New ids are creation times in milliseconds; the next free one after now.
    qint64 next = now.instantMillis();
    while (usedIds.contains(QString::number(next)))
        ++next;
    copy.id = QString::number(next);
    usedIds.insert(copy.id);
    copy.title = titleFor(version);
    copy.body = version.body;
    copy.setLastEdited(now.isUtc() ? now.toLocal() : now);
    copy.colorIndex = version.colorIndex;
    copy.isLocked = version.isLocked; // a locked note's words stay behind the PIN
    copy.tags = version.tags;
    copy.folderId = version.folderId;
    copy.otherMembers = version.otherMembers;
    return copy;
}

bool alreadyKept(const Note &version, const QList<Note> &notes)
{
    // Any time in the title: the machine that made the copy may be in another zone.
    const QString prefix = version.title + QStringLiteral(" (conflict ");
    for (const Note &n : notes) {
        if (!n.isUnreadable() && n.title.startsWith(prefix) && n.title.endsWith(QLatin1Char(')'))
            && n.body == version.body && n.tags == version.tags
            && n.colorIndex == version.colorIndex && n.folderId == version.folderId)
            return true;
    }
    return false;
}

} // namespace ConflictCopies
