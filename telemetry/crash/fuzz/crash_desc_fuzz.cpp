// Crash descriptions and report names from disk: the input is read as a description line and as a
// report file name. A line that parses must format and parse back to the same description; a
// name's crash time needs a 14-digit fifth field; escaped name text holds only safe bytes.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "telemetry/crash/CrashDescInfo.h"
#include "telemetry/crash/CrashFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const umb_crash::CrashDescParse parse = umb_crash::ParseCrashDescContent(input);
    if (parse.status == umb_crash::CrashDescStatus::kOk) {
        const umb_crash::CrashDescInfo& info = parse.info;
        if (info.crashType < 0 || info.crashType > umb_crash::kCrashTypeMax) std::abort();
        if (info.captureResult != 0 && info.captureResult != 1) std::abort();
        // Only the full layout has every field to write back.
        const bool full = !info.launchTime.empty() && !info.stackId.empty() &&
                          !info.crashTag.empty() && !info.crashMsg.empty();
        if (full) {
            const umb_crash::CrashDescParse again =
                umb_crash::ParseCrashDescContent(umb_crash::FormatCrashDescLine(info));
            if (again.status != umb_crash::CrashDescStatus::kOk || !(again.info == info)) {
                std::abort();
            }
        }
    } else if (parse.message.empty() || !(parse.info == umb_crash::CrashDescInfo{})) {
        std::abort();
    }

    if (umb_crash::CrashTimeFromFileName(input) != 0) {
        size_t at = 0;
        for (int i = 0; i < 4; ++i) at = input.find('_', at) + 1;
        if (at == 0 || input.size() < at + 15 || input[at + 14] != '_') std::abort();
    }
    for (char c : umb_crash::CrashSafeNameText(input)) {
        const bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '.' || c == '-';
        if (!safe) std::abort();
    }
    return 0;
}
