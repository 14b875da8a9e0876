#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// Exporting a note as a plain-text file and sharing it by mail. Opening URLs is
// left to the UI layer.
namespace NoteExport {

struct ExportResult
{
    bool ok = false;
    QString path;
    QString error; // human-readable, empty on success
    QString reason; // the file error alone, for the log: the path holds the note's title
};

// Trimmed title, a blank line, trimmed body; either part alone when the other is empty.
QString buildText(const QString &title, const QString &plainText);

// A file name without extension, usable on Windows, macOS and Linux. Always
// meant to be followed by an extension (exportPath adds ".txt"), so trailing
// dots are kept: Windows only strips them at the very end of a name.
QString fileBaseName(const QString &title);

// Downloads when it exists or can be created, else Documents.
std::optional<QString> exportFolder();

// folder + "/" + fileBaseName(title) + ".txt", with "/" on every platform.
QString exportPath(const QString &folder, const QString &title);

// UTF-8 without BOM, replacing any existing file atomically.
ExportResult writeText(const QString &path, const QString &text);

// Trimmed title, or "Note".
QString shareSubject(const QString &title);

// "mailto:?subject=...&body=..." with %20 for spaces and CRLF line breaks.
QUrl mailtoUrl(const QString &subject, const QString &body);

} // namespace NoteExport
