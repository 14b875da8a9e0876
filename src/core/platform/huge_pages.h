#pragma once

#include <QtGlobal>

// For a large buffer about to be filled once (the data file, the notes text): on Linux,
// asks the kernel to back it with 2 MB pages where it can, so filling tens of megabytes
// costs a few dozen page faults instead of one per 4 KB. Elsewhere, and for buffers
// too small to hold an aligned 2 MB stretch, it does nothing.
void adviseHugePages(void *data, qsizetype size);
