/*
 * Creates the options block and changes it through its handle. The setters skip a null handle and
 * return it as it came, so a chain started on null runs through without effect. Holders of the
 * handle share one block and see each change, but fields are stored one at a time: another thread
 * may see the first of two chained changes without the second.
 */
#include "engine/base/StatManagerOptions.h"

#include <algorithm>

namespace umb_stat {

StatManagerOptions::Handle StatManagerOptions::Create() {
    return std::make_shared<StatManagerOptions>();
}

StatManagerOptions::Handle StatManagerOptions::SetCountScale(Handle h, uint32_t value) {
    // Larger values are cut, not refused: 2500 is stored as 1000, while 0 stays 0.
    if (h) h->count_scale_ = std::min<uint32_t>(value, 1000);
    return h;
}

StatManagerOptions::Handle StatManagerOptions::SetIntervalScale(Handle h, uint32_t value) {
    if (h) h->interval_scale_ = std::min<uint32_t>(value, 1000);
    return h;
}

StatManagerOptions::Handle StatManagerOptions::SetRecordParamsForCrash(Handle h, bool value) {
    if (h) h->record_params_for_crash_ = value;
    return h;
}

StatManagerOptions::Handle StatManagerOptions::SetUploadSpeedLimit(Handle h, uint32_t value) {
    if (h) h->upload_speed_limit_ = value;
    return h;
}

StatManagerOptions::Handle StatManagerOptions::SetMaxMemoryRetryCount(Handle h, uint32_t value) {
    if (h) h->max_memory_retry_count_ = value;
    return h;
}

StatManagerOptions::Handle StatManagerOptions::SetRetryFolderMaxBytes(Handle h, uint64_t value) {
    if (h) h->retry_folder_max_bytes_ = value;
    return h;
}

StatManagerOptions::Handle StatManagerOptions::SetKeepConfiguredDestination(Handle h, bool value) {
    if (h) h->keep_configured_destination_ = value;
    return h;
}

StatManagerOptions::Handle StatManagerOptions::SetIgnoreEnvStatSwitch(Handle h, bool value) {
    if (h) h->ignore_env_stat_switch_ = value;
    return h;
}

}  // namespace umb_stat
