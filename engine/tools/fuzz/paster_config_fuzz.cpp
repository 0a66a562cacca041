// Feeds outside bytes to the animated paster reader as a package's config.json, then places the
// parsed paster on a face so the geometry sees every value the reader lets through.
#include <cstdint>

#include "engine/tools/FacePasterPlacement.h"
#include "engine/tools/PasterConfig.h"
#include "engine/tools/fuzz/PackageFolder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1 << 20)) return 0;
    auto& folder = zerivo::fuzz::PackageFolder::Instance();
    if (!folder.Write(data, size)) return 0;
    auto config = zerivo::ParsePasterConfig(folder.path().c_str());
    if (config) {
        const float points[6] = {10, 20, 50, 22, 31, 60};
        float rect[5];
        zerivo::CalcFacePasterRect(rect, *config, points, 6);
    }
    return 0;
}
