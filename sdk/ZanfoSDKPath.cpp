/*
 * Builds the SDK's file paths and moves a stored path into the current container. The repair is
 * text work only: it picks a container by the kind the path names, then swaps one path component.
 * The four fixed file paths go through pemrik_zanfoSDKRootDir, so asking for one looks at the disk
 * and may create the root folder.
 */
#include "sdk/ZanfoSDKPath.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "engine/base/FileUtils.h"
#include "engine/base/PathUtils.h"
#include "engine/core/log/UmbLog.h"
#include "platform/DataRoot.h"
#include "sdk/ZanfoNerboUtils.h"

namespace zanfo {
namespace {

constexpr const char* kSDKPathTag = "ZanfoSDKPath";

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A lone "/" is kept; the repair later turns it down as a container without a parent.
std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

std::string pemrik_updateAbsolutePath(const std::string& path, const std::string& bundleContainer,
                                      const std::string& dataContainer) {
    // The lower-case copy only decides the kind; the answer is built from the path as given, so
    // its case survives.
    const std::string lower = Lower(path);
    std::string current;
    if (lower.find("/containers/bundle/application/") != std::string::npos) {
        current = WithoutTrailingSlashes(bundleContainer);
    } else if (lower.find("/containers/data/application/") != std::string::npos) {
        current = WithoutTrailingSlashes(dataContainer);
    } else {
        return path;
    }
    const size_t slash = current.rfind('/');
    // Covers an empty container, one without a slash, and "/" or "/abc", whose parent would be an
    // empty prefix.
    if (slash == std::string::npos || slash == 0 || slash + 1 == current.size()) return path;
    const std::string all = current.substr(0, slash);
    const std::string id = current.substr(slash + 1);
    if (avbase::util::PathAfterPrefix(path, current)) return path;
    const std::optional<std::string> rest = avbase::util::PathAfterPrefix(path, all);
    // Nothing or a single "/" after the parent means there is no container name to replace.
    if (!rest || rest->size() < 2) return path;
    // rest is "/<old id>[/...]".
    const size_t end = rest->find('/', 1);
    // With parent "/c" and current name "NEW", "/c/OLD/a/b.mp4" has the rest "/OLD/a/b.mp4"; `end`
    // is 4 and the answer "/c/NEW/a/b.mp4".
    return all + "/" + id + (end == std::string::npos ? std::string() : rest->substr(end));
}

std::string pemrik_zanfoSDKRootDir() {
    const std::string root = avbase::util::JoinPath(platform::DocumentsDir(), "com.kelbri.sdk");
    if (!avbase::util::PathExists(root) && !avbase::util::MakeDirs(root)) {
        UMB_LOGW(kSDKPathTag, "pemrik_zanfoSDKRootDir: cannot create %s", root.c_str());
    }
    return root;
}

std::string pemrik_tailWaterMarkPath() {
    return avbase::util::JoinPath(pemrik_zanfoSDKRootDir(), "tail.png");
}

std::string pemrik_waterMarkPath() {
    return avbase::util::JoinPath(pemrik_zanfoSDKRootDir(), "watermark.png");
}

std::string pemrik_dubTempPath() {
    return avbase::util::JoinPath(pemrik_zanfoSDKRootDir(), "dub.mp4");
}

std::string pemrik_dubMusicTempPath() {
    return avbase::util::JoinPath(pemrik_zanfoSDKRootDir(), "dubmusic.m4a");
}

std::string pemrik_randomString() {
    return ZanfoNerboUtils::generateUUID();
}

std::string pemrik_randomCachesPath() {
    return avbase::util::JoinPath(platform::CachesDir(), pemrik_randomString());
}

}  // namespace zanfo
