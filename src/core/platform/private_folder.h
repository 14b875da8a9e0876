#pragma once

#include <QString>

// The data folder and the app's own files in it are the user's alone: the notes, the
// log (which names notes and folders) and the lock. On Windows the per-user AppData
// folder is private already and these do nothing.

// Makes the folder and any missing parents with no access for group or others. An
// existing folder keeps its mode unless `tightenExisting` (for the app's own default
// folder; a folder the user chose is left as they set it). True when it is a folder.
bool makePrivateFolder(const QString &path, bool tightenExisting = false);

// Takes group and other access off an existing file, keeping the owner's bits as they
// are (a stricter mode stays stricter).
void keepFilePrivate(const QString &path);
