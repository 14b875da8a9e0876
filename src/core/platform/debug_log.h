#pragma once

#include <QString>

#include <functional>

// The process's diagnostic output: one plain line per message on standard error,
// and with a time stamp in the log file once enableLogFile was called. Safe to call
// from any thread. Known secret forms (tokens, client secrets) are masked.
void debugLog(const QString &line);

// Tests capture the lines; passing an empty function restores standard error.
void setDebugLogSink(std::function<void(const QString &)> sink);

// From now on, lines are also appended to <directory>/nuvra.log (a GUI build on
// Windows has no console). Past maxBytes the file becomes nuvra.log.1, replacing an
// older one, and a new one starts. An empty directory stops the file.
void enableLogFile(const QString &directory, qint64 maxBytes = 1024 * 1024);

// Routes Qt's own messages (qWarning and the like) into the log file as well; they
// still reach the handler that was there before (standard error). Debug messages and
// Qt's own info messages stay out of the file unless NUVRA_DEBUG_LOG=1 was set when
// this was called. Call once.
void installQtMessageLogging();
