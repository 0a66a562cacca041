/*
 * Turns two file predicates into logged refusals: a caller that gets true stops and picks its own
 * result code. The output is compared with the inputs in list order and the first match ends the
 * search, so an empty list passes.
 */
#include "engine/tools/media_utils/MediaPathChecks.h"

#include "engine/base/FileUtils.h"
#include "engine/tools/media_utils/MediaUtilsLog.h"

namespace zerivo::nerbo {

bool RefuseNonRegularInput(const char* tag, const std::string& path) {
    if (!avbase::util::ExistsAndIsNotRegular(path)) return false;
    MEDIA_UTILS_LOGE(tag, "input is no regular file: %s", path.c_str());
    return true;
}

bool RefuseOutputOverInput(const char* tag, const std::string& output,
                           const std::vector<std::string>& inputs) {
    for (const std::string& input : inputs) {
        if (avbase::util::SameFile(input, output)) {
            MEDIA_UTILS_LOGE(tag, "output %s is the input %s", output.c_str(), input.c_str());
            return true;
        }
    }
    return false;
}

}  // namespace zerivo::nerbo
