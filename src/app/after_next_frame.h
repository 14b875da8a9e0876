#pragma once

#include <functional>

class QQuickWindow;

// Runs `then` on the window's thread once a frame that the window began after this
// call has been drawn and swapped. Nothing runs if the window goes first.
void afterNextFrame(QQuickWindow *window, std::function<void()> then);
