/*
 * Makes a uniquely named folder below the caches directory; the shared parent must exist first,
 * because mkdtemp creates only the last path component and rewrites its pattern in place.
 */
#include "examples/example_steps.h"

#include <stdlib.h>

#include "engine/base/FileUtils.h"
#include "engine/base/PathUtils.h"
#include "platform/DataRoot.h"

namespace example {

std::string MakeExampleFolder(const std::string& prefix) {
    const std::string base = avbase::util::JoinPath(platform::CachesDir(), "zanfo_example");
    if (!avbase::util::MakeDirs(base)) return {};
    std::string pattern = avbase::util::JoinPath(base, prefix + "-XXXXXX");
    if (!mkdtemp(pattern.data())) return {};
    return pattern;
}

}  // namespace example
