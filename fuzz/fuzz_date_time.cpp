// DateTime::parse on any text; an accepted value writes a text that parses to the same value.
#include "fuzz_support.h"

#include "models/date_time.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::optional<DateTime> value = DateTime::parse(fuzzText(data, size));
    if (!value)
        return 0;
    const QString text = value->toIso8601();
    const std::optional<DateTime> again = DateTime::parse(text);
    if (!again || !again->isIdenticalTo(*value)) {
        std::fprintf(stderr, "written date-time does not read back: %s\n", qPrintable(text));
        std::abort();
    }
    return 0;
}
