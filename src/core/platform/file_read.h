#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// Files at least this large are read in parts side by side where the system allows.
inline constexpr qint64 kReadInPartsAbove = 8 * 1024 * 1024;
inline constexpr int kMaxReadParts = 4;

// The whole of an open file, including what was appended while it was read; sets
// `problem` and returns nothing when a read fails. Most of a large read's time is the
// kernel giving the fresh buffer its pages one fault at a time, so on Unix a file of at
// least `partsAbove` bytes is read in up to `maxParts` parts by threads of their own,
// which take those faults side by side. Anything unusual (a part cut short because the
// file shrank, an error, no thread to be had) reads the file again the plain way, so
// results and errors are always those of one plain read.
QByteArray readWholeFile(QFile &file, QString &problem, qint64 partsAbove = kReadInPartsAbove,
                         int maxParts = kMaxReadParts);
