#pragma once

#include "models/note.h"

#include <QCryptographicHash>
#include <QRegularExpression>

// What the writer and the checker agree on: a note's revision is the number at the
// end of its title, and a saved note is identified by a hash of its stored JSON.
namespace CrashCommon {

inline QString titleWithRevision(const QString &words, qint64 revision)
{
    return QStringLiteral("%1 (rev %2)").arg(words).arg(revision);
}

// -1 when the title carries no revision.
inline qint64 revisionOf(const Note &note)
{
    static const QRegularExpression re(QStringLiteral("\\(rev (\\d+)\\)$"));
    const auto m = re.match(note.title);
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

inline QByteArray contentHash(const Note &note)
{
    return QCryptographicHash::hash(note.toJson().toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
}

} // namespace CrashCommon
