/*
 * Turns a task's type and white filter into the text sent with upload events.
 */
#include "engine/core/log/LogUploadTask.h"

namespace umb_logger {

const char* UploadTaskTypeText(uint32_t type) {
    static constexpr const char* kTexts[] = {"datetime", "session", "crash", "white",
                                             "session_unsent"};
    // kTexts must stay in enum order with kUploadUnsent last, as this bound relies on it.
    return type <= kUploadUnsent ? kTexts[type] : "";
}

std::string FormatWhiteFilter(const std::vector<WhiteFilterEntry>& entries) {
    std::string out = "[";
    for (const WhiteFilterEntry& e : entries) {
        // Install id "u" alone with 10 to 20 gives "[u||||10|20,]".
        out += e.install_id + "|" + e.trace_id + "|" + e.business_session_id + "|" +
               e.process_session_id + "|" + std::to_string(e.begin) + "|" + std::to_string(e.end) +
               ",";
    }
    out += "]";
    return out;
}

}  // namespace umb_logger
