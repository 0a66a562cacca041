#pragma once
// TranscodeConfig: the device white list the transcoder consults before it uses a feature.
// Feature 0 allows two decoders and two encoders, feature 1 is reserved. The device name and each
// feature's list are settings, empty by default, so nothing is granted unless a caller sets them.
// Thread contract: the settings are guarded by a mutex; any thread.

#include <cstdint>
#include <string>
#include <vector>

namespace Ob {

inline constexpr int32_t kTranscodeFeatureDoubleCodec = 0;
inline constexpr int32_t kTranscodeFeatureReserved = 1;

class TranscodeConfig {
  public:
    // True when the device name equals a name on the feature's list; unknown features: false.
    static bool IsFeatureInWhiteList(int32_t feature);

    static void SetDeviceName(const std::string& name);
    static void SetWhiteList(int32_t feature, const std::vector<std::string>& names);
    // Back to the defaults: no device name, empty lists.
    static void Reset();
};

}  // namespace Ob
