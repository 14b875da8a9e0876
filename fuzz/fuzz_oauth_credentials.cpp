// The stored credentials reader and the id token's e-mail claim, on any text.
#include "fuzz_support.h"

#include "models/json_text.h"
#include "services/oauth_credentials.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = fuzzText(data, size);
    (void)extractEmailFromIdToken(text);
    try {
        const OAuthCredentials credentials = OAuthCredentials::fromJson(text);
        const QString once = credentials.toJson();
        fuzzRequireEqual(once, OAuthCredentials::fromJson(once).toJson(), "credentials after a second round");
    } catch (const FormatError &) {
    }
    return 0;
}
