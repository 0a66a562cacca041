// Diagnostic payload JSON of any shape: checkCrash never crashes, and each diagnostic it sends is
// JSON text holding the library's name.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "telemetry/crash/DiagnosticPayloadCapture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    size_t seen = 0;
    const umb_crash::TesqoDiagnosticSubscriber subscriber("zanfo", [&seen](const std::string& json,
                                                                           bool) {
        if (json.empty() || json.front() != '{' || json.find("\"zanfo\"") == std::string::npos) {
            std::abort();
        }
        ++seen;
    });
    if (subscriber.checkCrash(input, true) != seen) std::abort();
    return 0;
}
