#pragma once

#include <QString>

#include <functional>

// The process's diagnostic output: one plain line per message, no level, no time stamp.
void debugLog(const QString &line);

// Tests capture the lines; passing an empty function restores standard error.
void setDebugLogSink(std::function<void(const QString &)> sink);
