// The parameter text decoder and the args text a report object builds from it: any bytes decode
// without fault, the senders' map-free args text equals the map's, and a decoded map survives
// encoding and decoding again when its texts are free of the separators.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "telemetry/event_report/EventParamsText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto decoded = avbase::mirdle::DecodeEventParams(std::string_view(text));
    const std::string args = avbase::mirdle::JoinEventArgs(decoded);
    // The senders' map-free path must give the same args text.
    std::string direct;
    avbase::mirdle::EventArgsFromParams(text, &direct);
    if (direct != args) std::abort();
    // Also the null-terminated form the public layer hands in (cut at the first zero byte).
    (void)avbase::mirdle::DecodeEventParams(text.c_str());
    bool clean = true;
    for (const auto& [key, value] : decoded) {
        if (key.empty() || value.empty() || key.find('*') != std::string::npos ||
            value.find('*') != std::string::npos || key.front() == ' ' || key.back() == ' ' ||
            value.front() == ' ' || value.back() == ' ') {
            clean = false;
        }
    }
    if (clean &&
        avbase::mirdle::DecodeEventParams(avbase::mirdle::EncodeEventParams(decoded)) != decoded) {
        std::abort();
    }
    return 0;
}
