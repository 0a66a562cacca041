#pragma once
// Task folders: one folder per editing or recording task, holding the project file, recorded
// parts ("video"), photos ("photo"), the cover and the paint image. KTPFileSystem names what lies
// in a task folder, makes new task paths, creates, removes and copies tasks, and turns absolute
// paths into the portable form stored in project files and back.
//
// Portable paths: "$HOME" stands for HomePath (the data root, platform/DataRoot.h) and "$APP" for
// AppPath (the program's folder unless SetAppPath named another), each with symbolic links
// resolved; an absolute data root that resolves whole is resolved once and kept while its text
// stays the same. Tokens and prefixes match whole path components only ("/x/A" is no prefix of
// "/x/AB/f"), and only the leading one is replaced. An absolute path written under an older data
// container (".../Containers/Data/Application/<old id>/...") is moved to the current one when the
// file exists there.
//
// Synchronous on the caller's thread; nothing is locked but SetAppPath and the kept data root,
// both safe from any thread. Failures to create or remove folders are not reported; a task whose
// folders are missing fails later, when its files are written.

#include <optional>
#include <string>

#include "sdk/ZanfoError.h"

namespace zanfo {

class KTPFileSystem {
  public:
    // Keeps the path, creates the task folder and its "video" and "photo" folders when missing.
    explicit KTPFileSystem(std::string taskPath);

    // Names inside a task folder, and the paths of those names under a task path.
    static std::string ProjectFileName() { return "project.zanfovideo.json"; }
    static std::string TemplateFileName() { return "template.json"; }
    static std::string VideoDirName() { return "video"; }
    static std::string PhotoDirName() { return "photo"; }
    static std::string CoverFileName() { return "cover.jpg"; }
    static std::string PaintFileName() { return "paint.png"; }
    static std::string OldProjectFileName() { return "project.json"; }
    // Where a migrated project.json is kept.
    static std::string OldProjectBackupFileName() { return "project.json.bak"; }
    static std::string ProjectFilePath(const std::string& taskPath);
    static std::string TemplateFilePath(const std::string& taskPath);
    static std::string VideoDirPath(const std::string& taskPath);
    static std::string PhotoDirPath(const std::string& taskPath);
    static std::string CoverFilePath(const std::string& taskPath);
    static std::string PaintFilePath(const std::string& taskPath);
    static std::string OldProjectFilePath(const std::string& taskPath);
    static std::string OldProjectBackupFilePath(const std::string& taskPath);

    // "<Documents>/com.zanfo.<module>/<new upper-case UUID>"; nothing is created.
    static std::string TaskPathWithModule(const std::string& module);
    // Removes the cover, both project files (with the older one's backup), "photo" and "video"
    // of an existing task folder, then the folder itself when it is empty; other files keep it.
    static void RemoveTaskPath(const std::string& taskPath);

    static std::string HomePath();
    static std::string AppPath();
    // Names the folder AppPath stands for; empty returns to the program's folder.
    static void SetAppPath(const std::string& path);

    // The portable form: EncodeCurrentPath, else EncodeOldPath, else the path unchanged.
    static std::string EncodePath(const std::string& path);
    // The path with links resolved and its leading HomePath or AppPath replaced by its token;
    // none when it lies under neither.
    static std::optional<std::string> EncodeCurrentPath(const std::string& path);
    // A path of an older container moved to the current container and encoded, when something
    // exists there; none otherwise.
    static std::optional<std::string> EncodeOldPath(const std::string& path);
    // A leading "$APP" or "$HOME" component replaced by its folder; other paths unchanged.
    static std::string DecodePath(const std::string& path);

    const std::string& taskPath() const { return taskPath_; }
    const std::string& projectFilePath() const { return projectFilePath_; }
    const std::string& templateFilePath() const { return templateFilePath_; }
    const std::string& videoDirPath() const { return videoDirPath_; }
    const std::string& photoDirPath() const { return photoDirPath_; }
    const std::string& coverFilePath() const { return coverFilePath_; }
    const std::string& paintFilePath() const { return paintFilePath_; }
    std::string oldProjectFilePath() const { return OldProjectFilePath(taskPath_); }
    bool isProjectFileExist() const;
    bool isOldProjectFileExist() const;

    // Copies "project.json", "project.zanfovideo.json", "cover.jpg", "paint.png", "video" and
    // "photo", those that exist, to the destination task folder (files replace, folders merge);
    // stops at and answers the first error.
    std::optional<ZanfoError> copyAllResourcesTo(const std::string& destinationTaskPath) const;

  private:
    std::string taskPath_;
    std::string projectFilePath_;
    std::string templateFilePath_;
    std::string videoDirPath_;
    std::string photoDirPath_;
    std::string coverFilePath_;
    std::string paintFilePath_;
};

}  // namespace zanfo
