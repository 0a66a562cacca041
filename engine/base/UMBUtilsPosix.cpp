/*
 * Answers each query from the platform layer, the dynamic loader or the digest code, with an empty
 * result when there is nothing to give.
 */
#include "engine/base/UMBUtilsPosix.h"

#include <dlfcn.h>

#include <cstring>

#include "engine/base/Digests.h"
#include "platform/DataRoot.h"

namespace avbase::util {

std::optional<std::string> UMBUtilsPosix::RootCacheDirt() {
    std::string dir = platform::CachesDir();
    if (dir.empty()) return std::nullopt;
    return dir;
}

std::string UMBUtilsPosix::bundlePath() {
    Dl_info info{};
    // The function's own address identifies the image it was loaded from; "/a/b/lib.so" then
    // yields "/a/b".
    if (dladdr(reinterpret_cast<void*>(&UMBUtilsPosix::bundlePath), &info) == 0 || !info.dli_fname)
        return {};
    std::string path = info.dli_fname;
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string UMBUtilsPosix::MD5String(const char* text) {
    if (!text) return {};
    return Md5Hex(text, std::strlen(text));
}

}  // namespace avbase::util
