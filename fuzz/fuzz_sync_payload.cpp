// SyncPayload::fromJsonText of any backup file; an accepted payload writes back to a fixed point.
#include "fuzz_support.h"

#include "models/json_text.h"
#include "services/sync_payload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    SyncPayload payload;
    try {
        payload = SyncPayload::fromJsonText(fuzzText(data, size));
    } catch (const FormatError &) {
        return 0;
    }
    const QString once = payload.toJson();
    try {
        fuzzRequireEqual(once, SyncPayload::fromJsonText(once).toJson(), "payload after a second round");
    } catch (const FormatError &error) {
        std::fprintf(stderr, "written payload is rejected: %s\n", error.what());
        std::abort();
    }
    return 0;
}
