#pragma once

// Lets a test look at a screen while its stored lists are still being decoded in the
// background: while held, each background decode waits before it starts. A screen's
// load can finish before anyone looks at it when the worker is quick, so a test of
// the loading state holds the decode instead of hoping to be first. The app never
// holds it.
namespace DecodeHold {

void hold();
void release(); // lets every waiting decode go on
// Called by a background decode before it starts: returns at once unless held.
void waitWhileHeld();

} // namespace DecodeHold
