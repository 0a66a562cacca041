#include "engine/tools/media_utils/MediaPathChecks.h"

#include <sys/stat.h>

#include "engine/tools/media_utils/MediaUtilsLog.h"

namespace zerivo::nerbo {

bool RefuseNonRegularInput(const char* tag, const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return false;
    MEDIA_UTILS_LOGE(tag, "input is no regular file: %s", path.c_str());
    return true;
}

bool RefuseOutputOverInput(const char* tag, const std::string& output,
                           const std::vector<std::string>& inputs) {
    struct stat out {};
    if (::stat(output.c_str(), &out) != 0) return false;
    for (const std::string& input : inputs) {
        struct stat in {};
        if (::stat(input.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
            MEDIA_UTILS_LOGE(tag, "output %s is the input %s", output.c_str(), input.c_str());
            return true;
        }
    }
    return false;
}

}  // namespace zerivo::nerbo
