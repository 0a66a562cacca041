#include "api/project/KTPFileSystem.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <mutex>
#include <vector>

#include "api/edit/objects/ZanfoContainerPath.h"
#include "engine/base/FileUtils.h"
#include "engine/base/PathUtils.h"
#include "engine/core/log/UmbLog.h"
#include "platform/DataRoot.h"
#include "sdk/ZanfoNerboUtils.h"
#include "sdk/ZanfoSDKFileManager.h"

namespace zanfo {
namespace {

constexpr const char* kFileSystemTag = "KTPFileSystem";
constexpr const char* kHomeToken = "$HOME";
constexpr const char* kAppToken = "$APP";

std::string Join(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

std::vector<std::string> Components(const std::string& path) {
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t slash = path.find('/', start);
        const size_t end = slash == std::string::npos ? path.size() : slash;
        names.push_back(path.substr(start, end - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return names;
}

std::string JoinComponents(const std::vector<std::string>& names) {
    std::string path;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) path += '/';
        path += names[i];
    }
    return path;
}

std::optional<std::string> RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) return std::nullopt;
    return std::string(resolved);
}

// Symbolic links resolved in the longest existing leading part; the rest kept, normalised.
std::string ResolveLinks(const std::string& path) {
    if (path.empty() || path.front() != '/') return path;
    if (auto real = RealPath(path)) return *real;
    std::filesystem::path head(path);
    std::filesystem::path tail;
    while (head.has_relative_path()) {
        tail = head.filename() / tail;
        head = head.parent_path();
        if (auto real = RealPath(head.string())) {
            std::string joined = (std::filesystem::path(*real) / tail).lexically_normal().string();
            while (joined.size() > 1 && joined.back() == '/') joined.pop_back();
            return joined;
        }
    }
    return path;
}

bool HasComponent(const std::string& path, const std::string& name) {
    const auto names = Components(path);
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The data root with links resolved, kept for the root's text once it resolves whole: realpath
// walks every component, and each stored path decodes through it.
std::string ResolvedHome(const std::string& root) {
    static std::mutex mutex;
    static std::string kept;
    static std::string resolved;
    if (root.empty() || root.front() != '/') return ResolveLinks(root);
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (kept == root) return resolved;
    }
    std::optional<std::string> real = RealPath(root);
    if (!real) return ResolveLinks(root);
    std::lock_guard<std::mutex> lock(mutex);
    kept = root;
    resolved = *real;
    return resolved;
}

bool IsRegularFile(const std::string& path) {
    struct stat st;
    return avbase::util::StatPath(path, &st) && S_ISREG(st.st_mode);
}

}  // namespace

KTPFileSystem::KTPFileSystem(std::string taskPath)
    : taskPath_(std::move(taskPath)),
      projectFilePath_(ProjectFilePath(taskPath_)),
      templateFilePath_(TemplateFilePath(taskPath_)),
      videoDirPath_(VideoDirPath(taskPath_)),
      photoDirPath_(PhotoDirPath(taskPath_)),
      coverFilePath_(CoverFilePath(taskPath_)),
      paintFilePath_(PaintFilePath(taskPath_)) {
    avbase::util::MakeDirs(taskPath_);
    avbase::util::MakeDirs(videoDirPath_);
    avbase::util::MakeDirs(photoDirPath_);
}

std::string KTPFileSystem::ProjectFilePath(const std::string& taskPath) {
    return Join(taskPath, ProjectFileName());
}
std::string KTPFileSystem::TemplateFilePath(const std::string& taskPath) {
    return Join(taskPath, TemplateFileName());
}
std::string KTPFileSystem::VideoDirPath(const std::string& taskPath) {
    return Join(taskPath, VideoDirName());
}
std::string KTPFileSystem::PhotoDirPath(const std::string& taskPath) {
    return Join(taskPath, PhotoDirName());
}
std::string KTPFileSystem::CoverFilePath(const std::string& taskPath) {
    return Join(taskPath, CoverFileName());
}
std::string KTPFileSystem::PaintFilePath(const std::string& taskPath) {
    return Join(taskPath, PaintFileName());
}
std::string KTPFileSystem::OldProjectFilePath(const std::string& taskPath) {
    return Join(taskPath, OldProjectFileName());
}

std::string KTPFileSystem::OldProjectBackupFilePath(const std::string& taskPath) {
    return Join(taskPath, OldProjectBackupFileName());
}

std::string KTPFileSystem::TaskPathWithModule(const std::string& module) {
    return Join(Join(platform::DocumentsDir(), "com.zanfo." + module),
                ZanfoNerboUtils::generateUUID());
}

void KTPFileSystem::RemoveTaskPath(const std::string& taskPath) {
    if (!avbase::util::IsDirectory(taskPath)) return;
    for (const std::string& name : {CoverFileName(), ProjectFileName(), OldProjectFileName(),
                                    OldProjectBackupFileName(), PhotoDirName(), VideoDirName()}) {
        avbase::util::RemovePath(Join(taskPath, name));
    }
    if (avbase::util::ListDirectory(taskPath, avbase::util::kListEverything).empty()) {
        avbase::util::RemoveFile(taskPath);
    }
}

std::string KTPFileSystem::HomePath() {
    const std::string root = std::filesystem::path(platform::DocumentsDir()).parent_path().string();
    return ResolvedHome(root);
}

std::string KTPFileSystem::AppPath() {
    return ZanfoAppPath();
}

void KTPFileSystem::SetAppPath(const std::string& path) {
    ZanfoSetAppPath(path);
}

std::string KTPFileSystem::EncodePath(const std::string& path) {
    if (path.find('\0') != std::string::npos) {
        UMB_LOGW(kFileSystemTag, "a path holds a NUL byte; stored unchanged");
        return path;
    }
    if (HasComponent(path, ".."))
        UMB_LOGW(kFileSystemTag, "path %s climbs with \"..\"", path.c_str());
    if (auto current = EncodeCurrentPath(path)) return *current;
    if (auto old = EncodeOldPath(path)) return *old;
    return path;
}

std::optional<std::string> KTPFileSystem::EncodeCurrentPath(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
    const std::string resolved = ResolveLinks(path);
    if (auto rest = avbase::util::PathAfterPrefix(resolved, HomePath())) return kHomeToken + *rest;
    if (auto rest = avbase::util::PathAfterPrefix(resolved, AppPath())) return kAppToken + *rest;
    return std::nullopt;
}

std::optional<std::string> KTPFileSystem::EncodeOldPath(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
    const std::string lower = Lower(path);
    std::string base;
    const char* token = nullptr;
    if (lower.find("/containers/bundle/application/") != std::string::npos) {
        base = AppPath();
        token = kAppToken;
    } else if (lower.find("/containers/data/application/") != std::string::npos) {
        base = HomePath();
        token = kHomeToken;
    } else {
        return std::nullopt;
    }
    if (auto rest = avbase::util::PathAfterPrefix(path, base)) return token + *rest;

    std::vector<std::string> names = Components(path);
    const auto container = std::find(names.begin(), names.end(), "Application");
    if (container == names.end() || container + 1 == names.end()) return std::nullopt;
    // The current container's identifier: what follows "Application" in the base, else its last
    // component.
    const std::vector<std::string> baseParts = Components(base);
    auto baseContainer = std::find(baseParts.begin(), baseParts.end(), "Application");
    const std::string currentId =
        baseContainer != baseParts.end() && baseContainer + 1 != baseParts.end()
            ? *(baseContainer + 1)
            : baseParts.back();
    *(container + 1) = currentId;
    const std::string moved = JoinComponents(names);
    if (!avbase::util::PathExists(moved)) return std::nullopt;
    return EncodeCurrentPath(moved);
}

std::string KTPFileSystem::DecodePath(const std::string& path) {
    if (auto rest = avbase::util::PathAfterPrefix(path, kAppToken)) return AppPath() + *rest;
    if (auto rest = avbase::util::PathAfterPrefix(path, kHomeToken)) return HomePath() + *rest;
    if (HasComponent(path, kAppToken) || HasComponent(path, kHomeToken)) {
        UMB_LOGW(kFileSystemTag, "path %s holds a token past its start; kept as it is",
                 path.c_str());
    }
    return path;
}

bool KTPFileSystem::isProjectFileExist() const {
    return IsRegularFile(projectFilePath_);
}

bool KTPFileSystem::isOldProjectFileExist() const {
    return IsRegularFile(oldProjectFilePath());
}

std::optional<ZanfoError> KTPFileSystem::copyAllResourcesTo(
    const std::string& destinationTaskPath) const {
    for (const std::string& name : {OldProjectFileName(), ProjectFileName(), CoverFileName(),
                                    PaintFileName(), VideoDirName(), PhotoDirName()}) {
        const std::string source = Join(taskPath_, name);
        if (!avbase::util::PathExists(source)) continue;
        if (auto error = zanfo_copyFrom(source, Join(destinationTaskPath, name))) return error;
    }
    return std::nullopt;
}

}  // namespace zanfo
