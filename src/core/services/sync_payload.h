#pragma once

#include "models/date_time.h"
#include "models/folder.h"
#include "models/json_text.h"
#include "models/note.h"
#include "services/tombstones.h"

#include <QCborMap>
#include <QList>

#include <optional>

// What a backup may hold. The backup comes from outside (another machine, or anyone who
// can write to the account's Drive), and everything read from it is copied into lists,
// search and previews, so a single huge field can cost gigabytes. The caps sit far above
// what a person types: 100,000 notes of ~1.7 KB each make a backup of about 176 MB, and
// a pasted note of several megabytes still comes across.
namespace BackupLimits {
// The backup file as downloaded: room for a collection of 100,000 notes, which this app
// keeps well. Reading it takes roughly six to seven times its size at the peak (the
// bytes, their UTF-16 text, the parsed tree, the records); larger ones are refused
// before they are read whole.
inline constexpr qint64 kMaxBytes = 256LL * 1024 * 1024;
// Lengths in UTF-16 code units.
inline constexpr qsizetype kMaxTitle = 10'000;
inline constexpr qsizetype kMaxBody = 8 * 1024 * 1024;
inline constexpr qsizetype kMaxTag = 1'000;
inline constexpr qsizetype kMaxTagsPerNote = 1'000;
inline constexpr qsizetype kMaxFolderName = 10'000;
inline constexpr qsizetype kMaxId = 1'000;
} // namespace BackupLimits

// A backup that is well formed but holds an item larger than BackupLimits allows. The
// text names the item and its size.
class OversizeError : public FormatError
{
public:
    using FormatError::FormatError;
};

// The whole collection as kept in the backup file.
struct SyncPayload
{
    QList<Note> notes; // every note: active, archived and deleted
    QList<Folder> folders;
    DateTime lastModified;
    // Notes removed for good on some machine, so that no other brings them back.
    QList<Tombstone> deletedNotes;
    // Top-level members this app does not know (another writer's), as compact text
    // ,"key":value,... kept to be written back after the known ones.
    QString otherMembers;

    // Compact JSON: "version", "lastModified" (UTC), "notes", "folders", "deletedNotes",
    // then the other members, in that order.
    QString toJson() const;
    // Throws FormatError when "notes", "folders" or "lastModified" is missing or wrong,
    // or a record is rejected, and OversizeError for an item past BackupLimits;
    // "version" is not read, and a bad "deletedNotes" entry is left out.
    static SyncPayload fromJson(const QCborMap &object);
    static SyncPayload fromJsonText(QStringView text);
};

enum class SyncResultType { Uploaded, Downloaded, Error };

// Why a run failed, as the user can act on it; the message then holds the detail for
// the log. None: the message is meant for the user as it stands.
enum class SyncFailure { None, NoConnection, SignedOut, StorageFull, TooSlow, Busy, BackupUnreadable, Unexpected };

// What a merge had to settle beyond taking the later version.
struct MergeReport
{
    // Versions that lost to a later one after both sides changed the note; live ones
    // were kept as conflict copies.
    QList<Note> losers;
    int conflictCopies = 0;
};

struct SyncResult
{
    SyncResultType type = SyncResultType::Error;
    std::optional<SyncPayload> payload; // only for Downloaded
    std::optional<QString> message;     // only for Error
    MergeReport merge;
    SyncFailure failure = SyncFailure::None;
};

// Merges the backup into the local collection: per note the later effective change
// (deletedAt, else lastEdited, compared as UTC instants where both carry them) wins
// and a tie stays local; per folder the local one wins. The result holds the union of
// both sides, local order first, then what only the backup has, in backup order, less
// the notes a tombstone of either side removed after their last change.
//
// With `changedAfter` (microseconds: this machine's last successful run), a note that
// changed on both sides since then and differs keeps the losing version too: as a
// conflict copy (a new note, appended) when it is live, in `report` always. A deleted
// version that loses to an edit is not copied.
SyncPayload mergePayloads(const SyncPayload &local, const SyncPayload &remote, const Clock &clock,
                          std::optional<qint64> changedAfter = std::nullopt, MergeReport *report = nullptr);

// Whether a tombstone at `deletedAtMicros` removes this note: it was removed after its
// last change.
bool tombstoneRemoves(qint64 deletedAtMicros, const Note &note);
