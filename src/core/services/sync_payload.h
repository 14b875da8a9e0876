#pragma once

#include "models/date_time.h"
#include "models/folder.h"
#include "models/note.h"

#include <QCborMap>
#include <QList>

#include <optional>

// The whole collection as kept in the backup file.
struct SyncPayload
{
    QList<Note> notes; // every note: active, archived and deleted
    QList<Folder> folders;
    DateTime lastModified;

    // Compact JSON: "version", "lastModified" (UTC), "notes", "folders", in that order.
    QString toJson() const;
    // Throws FormatError when "notes", "folders" or "lastModified" is missing or wrong,
    // or a record is rejected; "version" and other keys are not read.
    static SyncPayload fromJson(const QCborMap &object);
    static SyncPayload fromJsonText(QStringView text);
};

enum class SyncResultType { Uploaded, Downloaded, Error };

struct SyncResult
{
    SyncResultType type = SyncResultType::Error;
    std::optional<SyncPayload> payload; // only for Downloaded
    std::optional<QString> message;     // only for Error
};

// Merges the backup into the local collection: per note the later effective change
// (deletedAt, else lastEdited, compared as instants) wins and a tie stays local;
// per folder the local one wins. Nothing is ever dropped: the result holds the union
// of both sides, local order first, then what only the backup has, in backup order.
SyncPayload mergePayloads(const SyncPayload &local, const SyncPayload &remote, const Clock &clock);
