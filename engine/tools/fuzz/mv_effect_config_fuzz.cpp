// Feeds outside bytes to the MV template reader as a package's config.json.
#include <cstdint>

#include "engine/tools/MvEffectConfig.h"
#include "engine/tools/fuzz/PackageFolder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1 << 20)) return 0;
    auto& folder = zerivo::fuzz::PackageFolder::Instance();
    if (!folder.Write(data, size)) return 0;
    zerivo::ParseMvEffectConfig(folder.path().c_str());
    return 0;
}
