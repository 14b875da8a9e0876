// cleanPreview of any stored body.
#include "fuzz_support.h"

#include "document/note_preview.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    (void)cleanPreview(fuzzText(data, size));
    return 0;
}
