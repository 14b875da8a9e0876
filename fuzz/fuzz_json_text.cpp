// JsonText::parse on any text; what it accepts must write back to a fixed point.
#include "fuzz_support.h"

#include "models/json_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = fuzzText(data, size);
    for (const auto mode : {JsonText::LargeIntegers::AsDouble, JsonText::LargeIntegers::AsWritten}) {
        QCborValue value;
        try {
            value = JsonText::parse(text, mode);
        } catch (const FormatError &) {
            continue;
        }
        QString once;
        JsonText::appendValue(once, value);
        QString twice;
        try {
            JsonText::appendValue(twice, JsonText::parse(once, mode));
        } catch (const FormatError &error) {
            std::fprintf(stderr, "written text does not parse: %s\n", error.what());
            std::abort();
        }
        fuzzRequireEqual(once, twice, "written JSON after a second round");
    }
    return 0;
}
