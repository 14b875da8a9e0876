// Google's error bodies and Drive's files-list and about answers, on any bytes.
#include "fuzz_support.h"

#include "services/drive_client.h"
#include "services/google_http.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    (void)googleErrorText(body);
    try {
        (void)DriveAnswers::fileIds(body);
    } catch (const GoogleRequestError &) {
    }
    try {
        (void)DriveAnswers::userEmail(body);
    } catch (const GoogleRequestError &) {
    }
    return 0;
}
