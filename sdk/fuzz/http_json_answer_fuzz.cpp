// Feeds outside bytes to the JSON step of ZanfoHttpClient's GET: every body gives either a value
// or an error, never both and never neither.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sdk/public/ZanfoHttpClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (4 << 20)) return 0;
    const zanfo::ZanfoJsonAnswer answer = zanfo::ZanfoHttpClient::parseJsonAnswer(
        std::string_view(reinterpret_cast<const char*>(data), size));
    if ((answer.json != nullptr) == answer.error.has_value()) std::abort();
    return 0;
}
