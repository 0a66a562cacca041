/*
 * Makes folders and copies files or trees, reporting failures through std::error_code and turning
 * them into ZanfoError. zanfo_copyFrom sorts the source into file or folder, makes the parent and
 * calls itself for entries that merge into an existing folder. Its single files and those of
 * zanfo_coverCopyFileFrom both end in CopyFile, which keeps a backup during the copy.
 */
#include "sdk/ZanfoSDKFileManager.h"

#include <filesystem>
#include <system_error>

namespace zanfo {
namespace {

namespace fs = std::filesystem;

ZanfoError MissingSource(const std::string& source) {
    return ZanfoError{kZanfoNerboErrorDomain, -1, "source file does not exist (" + source + ")"};
}

ZanfoError SystemError(const std::error_code& ec, const std::string& what) {
    return ZanfoError{"posix", ec.value(), what + ": " + ec.message()};
}

std::optional<ZanfoError> CopyFile(const fs::path& source, const fs::path& destination) {
    std::error_code ec;
    fs::path backup;
    // The link itself is examined, not its target, so a destination that is a symbolic link gets
    // no backup and is written through.
    if (fs::is_regular_file(fs::symlink_status(destination, ec))) {
        backup = destination;
        backup += ".backup";
        fs::rename(destination, backup, ec);
        // The old file could not be moved aside: the copy goes on without a backup.
        if (ec) backup.clear();
    }
    fs::copy_file(source, destination, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        // Built before the restore, and the restore has its own error code, so the caller gets the
        // reason the copy failed.
        const ZanfoError error = SystemError(ec, "copy " + source.string());
        std::error_code ignored;
        if (!backup.empty()) fs::rename(backup, destination, ignored);
        return error;
    }
    // A failed removal does not change the answer: the copy has succeeded and the backup stays
    // behind.
    if (!backup.empty()) fs::remove(backup, ec);
    return std::nullopt;
}

}  // namespace

std::optional<ZanfoError> zanfo_makeDirExist(const std::string& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) return std::nullopt;
    fs::create_directories(path, ec);
    if (ec) return SystemError(ec, "create " + path);
    return std::nullopt;
}

std::optional<ZanfoError> zanfo_copyFrom(const std::string& source,
                                         const std::string& destination) {
    std::error_code ec;
    // Links are followed, so a link to a folder is copied as a folder and a dangling link counts
    // as missing.
    const fs::file_status from = fs::status(source, ec);
    if (source.empty() || !fs::exists(from)) return MissingSource(source);
    const fs::path to(destination);
    // The result is dropped on purpose of flow: if the parent could not be made, the copy that
    // follows fails and reports it.
    if (to.has_parent_path()) zanfo_makeDirExist(to.parent_path().string());
    if (!fs::is_directory(from)) return CopyFile(source, to);
    if (!fs::is_directory(fs::status(to, ec))) {
        fs::copy(source, to, fs::copy_options::recursive, ec);
        if (ec) return SystemError(ec, "copy " + source);
        return std::nullopt;
    }
    for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (auto error = zanfo_copyFrom(it->path().string(), (to / name).string())) return error;
    }
    // A listing error ends the loop just as reaching the last entry does, so the two are told
    // apart here.
    if (ec) return SystemError(ec, "list " + source);
    return std::nullopt;
}

std::optional<ZanfoError> zanfo_coverCopyFileFrom(const std::string& source,
                                                  const std::string& destination) {
    std::error_code ec;
    if (source.empty() || !fs::is_regular_file(source, ec)) return MissingSource(source);
    return CopyFile(source, destination);
}

}  // namespace zanfo
