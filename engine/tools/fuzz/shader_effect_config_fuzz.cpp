// Feeds outside bytes to the streaming shader effect reader as a package's config.json.
#include <cstdint>

#include "engine/tools/ShaderEffectConfig.h"
#include "engine/tools/fuzz/PackageFolder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1 << 20)) return 0;
    auto& folder = zerivo::fuzz::PackageFolder::Instance();
    if (!folder.Write(data, size)) return 0;
    zerivo::ShaderEffectConfig config;
    zerivo::ParseShaderEffectConfig(folder.path().c_str(), config);
    return 0;
}
