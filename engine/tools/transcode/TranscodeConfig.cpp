/*
 * Keeps one process-wide device name and a list of names per feature, and answers whether that
 * device is listed. The setters, the reset and the query take the same mutex, so a query sees the
 * name and the lists as one state. Setting the name leaves the lists alone, so the two setters may
 * run in either order before a query.
 */
#include "engine/tools/transcode/TranscodeConfig.h"

#include <algorithm>
#include <mutex>

#include "engine/core/log/UmbLog.h"

namespace Ob {

namespace {

constexpr const char* kTranscodeConfigTag = "transcode2";

struct TranscodeWhiteLists {
    std::mutex mutex;
    std::string device;
    std::vector<std::string> lists[2];
};

TranscodeWhiteLists& TranscodeWhiteListSettings() {
    static TranscodeWhiteLists settings;
    return settings;
}

}  // namespace

bool TranscodeConfig::IsFeatureInWhiteList(int32_t feature) {
    TranscodeWhiteLists& s = TranscodeWhiteListSettings();
    std::lock_guard<std::mutex> lock(s.mutex);
    UMB_LOGI(kTranscodeConfigTag, "phone Name is %s", s.device.c_str());
    // Must come before the lookup, since the feature number is the index into the two lists: 2 or
    // -1 would read outside the array.
    if (feature != kTranscodeFeatureDoubleCodec && feature != kTranscodeFeatureReserved) {
        UMB_LOGI(kTranscodeConfigTag, "unknown feature. return false");
        return false;
    }
    // Without this, an unset name would match an empty entry in the list.
    if (s.device.empty()) return false;
    const auto& list = s.lists[feature];
    if (std::find(list.begin(), list.end(), s.device) == list.end()) return false;
    UMB_LOGI(kTranscodeConfigTag, "phone name is in white list");
    return true;
}

void TranscodeConfig::SetDeviceName(const std::string& name) {
    TranscodeWhiteLists& s = TranscodeWhiteListSettings();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.device = name;
}

void TranscodeConfig::SetWhiteList(int32_t feature, const std::vector<std::string>& names) {
    if (feature != kTranscodeFeatureDoubleCodec && feature != kTranscodeFeatureReserved) return;
    TranscodeWhiteLists& s = TranscodeWhiteListSettings();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Replaces the former list; names are not merged.
    s.lists[feature] = names;
}

void TranscodeConfig::Reset() {
    TranscodeWhiteLists& s = TranscodeWhiteListSettings();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.device.clear();
    for (auto& list : s.lists) list.clear();
}

}  // namespace Ob
