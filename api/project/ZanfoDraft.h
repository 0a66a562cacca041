#pragma once
// A draft: a task folder (KTPFileSystem) with its project file, seen through the project's
// identity, title, times, duration, size, cover and template without building its timeline.
//
// The first eight properties mirror the project as of the last reloadWithProject; their setters
// change the draft only. renameTitle (a save with a new modified time), changeProjectId,
// updateCover and updateCoverPath (saves that keep the modified time) carry a change into the
// project and its file. `project` is a ZanfoEditorBaseProject when the draft was opened from its
// folder and a full ZanfoEditorProject once it was saved from the editor, loaded or uploaded.
//
// Failures answer none or false with a warning in the log; nothing raises. Synchronous on the
// caller's thread, one thread at a time (the projects' main-queue contract applies). Held by
// std::shared_ptr. The transfers (upload, load) are defined with their tasks.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/edit/objects/ZanfoTextImage.h"
#include "api/project/KTPSource.h"
#include "api/project/ZanfoEditorBaseProject.h"
#include "sdk/ZanfoError.h"

namespace zanfo {

class ZanfoDraftLoadTask;
class ZanfoDraftProjectUploadTask;

using ZanfoDraftResourceLoader =
    std::function<void(const std::vector<std::shared_ptr<ZanfoDraftLoadTask>>& tasks)>;
using ZanfoDraftProjectUploader =
    std::function<void(const std::shared_ptr<ZanfoDraftProjectUploadTask>& task)>;

class ZanfoDraft : public std::enable_shared_from_this<ZanfoDraft> {
    struct Token {};

  public:
    ZanfoDraft(Token, std::string taskPath);

    // The draft of an existing task folder whose project file loads (no migration of an older
    // "project.json"); none otherwise.
    static std::shared_ptr<ZanfoDraft> initWithTaskPath(const std::string& taskPath);
    // Keeps the path and takes the project (reloadWithProject); nothing is read or written.
    static std::shared_ptr<ZanfoDraft> initWithTaskPath(
        const std::string& taskPath, std::shared_ptr<ZanfoEditorBaseProject> project);
    // Prepares the task folder, copies the project file into it (never over an existing one) and
    // opens it. When the copy fails the folder is removed if this call created it.
    static std::shared_ptr<ZanfoDraft> CreateWithProjectFile(const std::string& projectFile,
                                                             const std::string& taskPath);

    // Keeps the project and copies its description into the draft's properties.
    void reloadWithProject(std::shared_ptr<ZanfoEditorBaseProject> project);
    // Draft and project take the title; the project is saved with a new modified time, which the
    // draft takes. False when the save failed.
    bool renameTitle(const std::string& title);
    bool changeProjectId(const std::string& projectId);
    // The project writes the image as the folder's cover and saves (modified time kept).
    void updateCover(const ZanfoTextImage* image);
    // Copies the image file over the folder's cover file (unless it is that file), points the
    // project's cover at it and saves (modified time kept). False, with nothing changed, when no
    // file is at `path` or the copy fails; false too when the final save fails.
    bool updateCoverPath(const std::string& path);
    // Saves the project to projectFilePath keeping its modified time.
    bool save();

    void uploadWithResourceUploader(
        ZanfoDraftResourceLoader resourceUploader, ZanfoDraftProjectUploader projectUploader,
        std::function<void(std::optional<ZanfoError> error)> completion);
    void load(ZanfoDraftResourceLoader resourceDownloader,
              std::function<void(std::optional<std::string> taskPath,
                                 std::shared_ptr<ZanfoEditorBaseProject> project,
                                 std::optional<ZanfoError> error)>
                  completion);

    const std::optional<std::string>& projectId() const { return projectId_; }
    void setProjectId(std::optional<std::string> id) { projectId_ = std::move(id); }
    const std::optional<std::string>& title() const { return title_; }
    void setTitle(std::optional<std::string> title) { title_ = std::move(title); }
    const std::optional<std::string>& createTime() const { return createTime_; }
    void setCreateTime(std::optional<std::string> time) { createTime_ = std::move(time); }
    const std::optional<std::string>& modifiedTime() const { return modifiedTime_; }
    void setModifiedTime(std::optional<std::string> time) { modifiedTime_ = std::move(time); }
    double duration() const { return duration_; }
    void setDuration(double seconds) { duration_ = seconds; }
    // KiB.
    uint64_t size() const { return size_; }
    void setSize(uint64_t sizeKiB) { size_ = sizeKiB; }
    const std::shared_ptr<KTPSource>& cover() const { return cover_; }
    void setCover(std::shared_ptr<KTPSource> cover) { cover_ = std::move(cover); }
    const std::shared_ptr<KTPSource>& templateSource() const { return templateSource_; }
    void setTemplateSource(std::shared_ptr<KTPSource> source) {
        templateSource_ = std::move(source);
    }
    const std::string& taskPath() const { return taskPath_; }
    const std::string& projectFilePath() const { return projectFilePath_; }
    const std::shared_ptr<ZanfoEditorBaseProject>& project() const { return project_; }

  private:
    std::optional<std::string> projectId_;
    std::optional<std::string> title_;
    std::optional<std::string> createTime_;
    std::optional<std::string> modifiedTime_;
    double duration_ = 0;
    uint64_t size_ = 0;
    std::shared_ptr<KTPSource> cover_;
    std::shared_ptr<KTPSource> templateSource_;
    std::string taskPath_;
    std::string projectFilePath_;
    std::shared_ptr<ZanfoEditorBaseProject> project_;
};

}  // namespace zanfo
