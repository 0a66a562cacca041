#pragma once
// One project in memory and its file "project.zanfovideo.json": the description (version,
// identifier, title, times, status, info, duration, resource size), the output configuration,
// the cover and template sources, and the content as an uninterpreted "Timeline" object, written
// back as stored. Enough to read and rewrite a project's description without building its content.
//
// File: one pretty-printed JSON object with "Version", "ProjectId", "Title", "ResourceSize",
// "CreateTime", "ModifiedTime", "Status", "Info", "Duration", "Config", "Cover", "Template",
// "CustomCover" and, when there is one, "Timeline"; a string that is none is written as "".
// Only version 1 (CurrentVersion) loads; "Version" is read as an integer, so the string "1"
// loads too. Times are UTC, "yyyy-MM-ddTHH:mm:ssZ", so they sort in time order.
//
// Loading fails (false, a log line) when the file cannot be read, is larger than MaxFileBytes,
// is not JSON, has no object at its top level, or holds another version; after a version
// failure only version has changed, after the others nothing has. Saving writes atomically
// (avbase::util::WriteFile): a failed write answers false, logs, and leaves the previous file
// whole and the times in memory as they were; so does a text above MaxFileBytes, which would not
// load again. A save never replaces an existing file that does not load as a project, unless
// this object's last load or save of that path succeeded: such a file is kept for the user and the
// save answers false with a log line.
//
// Resource size: KTPSource's size notification, from any source and any thread, schedules one
// refreshSize on the library's main queue (avbase::MainQueue) unless one is pending; the task
// holds the project weakly, so it needs the project held by a std::shared_ptr. refreshSize sets
// resourceSize to the cover's size (when there is a cover) plus resourceSizeInTimeline.
//
// Thread contract: one thread at a time, the main queue's, except needRefreshSizeFromNotify, which
// may be called from any thread. A host (or test) that uses projects on a thread of its own drains
// the main queue itself (MainQueue kHostDrained), or the refresh races its edits. Held by
// std::shared_ptr.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/edit/objects/KTPDictionary.h"
#include "api/edit/objects/ZanfoTextImage.h"
#include "api/project/KTPConfig.h"
#include "api/project/KTPSource.h"
#include "api/project/KTPStoreProtocol.h"
#include "platform/NotificationCenter.h"

namespace zanfo {

class ZanfoEditorBaseProject : public KTPStoreProtocol,
                               public std::enable_shared_from_this<ZanfoEditorBaseProject> {
  public:
    // Files larger than this are not loaded unless SetMaxFileBytes says otherwise.
    static constexpr uint64_t kDefaultMaxFileBytes = uint64_t{64} << 20;

    // Version 1, created now, everything else 0, false or none; observes the size notification.
    ZanfoEditorBaseProject();
    ~ZanfoEditorBaseProject() override;
    ZanfoEditorBaseProject(const ZanfoEditorBaseProject&) = delete;
    ZanfoEditorBaseProject& operator=(const ZanfoEditorBaseProject&) = delete;

    static int32_t CurrentVersion() { return 1; }
    // The size limit of a project file to load, for every project; 0 restores the default. Safe
    // from any thread.
    static uint64_t MaxFileBytes();
    static void SetMaxFileBytes(uint64_t bytes);

    bool load(const std::string& path) override;
    // Saves with change.
    bool save(const std::string& path) override;
    bool saveWithoutChange(const std::string& path);
    // With change, innerModifiedTime and modifiedTime become now first.
    bool save(const std::string& path, bool change);

    std::shared_ptr<KTPDictionary> saveToDictionary() const;
    // True when the version matched and everything was read.
    bool loadFromDictionary(const KTPDictionary* dictionary);

    // Writes the image as JPEG at quality 1.0 (libjpeg 100) to the task's "cover.jpg"; on success
    // the cover source takes that path and isCustomCover becomes true, otherwise (no image, or a
    // failed write) isCustomCover becomes false and the cover stays. Then saves the project
    // without change to the task's project file, whatever came before.
    void updateCover(const ZanfoTextImage* image, const std::string& taskPath);

    // The size notification's handler: schedules refreshSize unless one is pending.
    void needRefreshSizeFromNotify();
    // resourceSize <- the cover's size (KiB) + resourceSizeInTimeline; clears the pending flag.
    void refreshSize();
    // KiB of the content's files; none in the base.
    virtual uint64_t resourceSizeInTimeline() const { return 0; }
    bool needRefreshSize() const;

    // The content: the stored dictionary itself (shared, as stored), or none.
    virtual std::shared_ptr<KTPDictionary> timelineData() const { return timelineData_; }
    // Stores a copy of the dictionary's members; none clears it.
    virtual void setTimelineData(const KTPDictionary* timelineData);
    virtual double duration() const { return duration_; }
    void setDuration(double duration) { duration_ = duration; }

    int32_t version() const { return version_; }
    void setVersion(int32_t version) { version_ = version; }
    const std::optional<std::string>& projectId() const { return projectId_; }
    void setProjectId(std::optional<std::string> id) { projectId_ = std::move(id); }
    const std::optional<std::string>& title() const { return title_; }
    void setTitle(std::optional<std::string> title) { title_ = std::move(title); }
    uint64_t resourceSize() const { return resourceSize_; }
    void setResourceSize(uint64_t sizeKiB) { resourceSize_ = sizeKiB; }
    const std::optional<std::string>& createTime() const { return createTime_; }
    void setCreateTime(std::optional<std::string> time) { createTime_ = std::move(time); }
    const std::optional<std::string>& modifiedTime() const { return modifiedTime_; }
    void setModifiedTime(std::optional<std::string> time) { modifiedTime_ = std::move(time); }
    const std::optional<std::string>& status() const { return status_; }
    void setStatus(std::optional<std::string> status) { status_ = std::move(status); }
    const std::optional<std::string>& info() const { return info_; }
    void setInfo(std::optional<std::string> info) { info_ = std::move(info); }
    bool isCustomCover() const { return isCustomCover_; }
    void setIsCustomCover(bool custom) { isCustomCover_ = custom; }
    // Seconds since 1970-01-01 UTC of the last save with change; 0 after init and load.
    double innerModifiedTime() const { return innerModifiedTime_; }
    void setInnerModifiedTime(double seconds) { innerModifiedTime_ = seconds; }

    // Made on first read: a KTPConfig, an image source, a resource-package source.
    const std::shared_ptr<KTPConfig>& config() const;
    virtual void setConfig(std::shared_ptr<KTPConfig> config) { config_ = std::move(config); }
    const std::shared_ptr<KTPSource>& cover() const;
    void setCover(std::shared_ptr<KTPSource> cover) { cover_ = std::move(cover); }
    const std::shared_ptr<KTPSource>& templateSource() const;
    void setTemplateSource(std::shared_ptr<KTPSource> source) {
        templateSource_ = std::move(source);
    }

  protected:
    // Whether the cover was made (read or set) already.
    bool hasCover() const { return cover_ != nullptr; }

  private:
    struct SizeRefresh;

    bool ownsPath(const std::string& path) const;
    void addOwnPath(const std::string& path);
    void removeOwnPath(const std::string& path);

    int32_t version_ = 1;
    std::optional<std::string> projectId_;
    std::optional<std::string> title_;
    uint64_t resourceSize_ = 0;
    std::optional<std::string> createTime_;
    std::optional<std::string> modifiedTime_;
    std::optional<std::string> status_;
    std::optional<std::string> info_;
    double duration_ = 0.0;
    mutable std::shared_ptr<KTPConfig> config_;
    mutable std::shared_ptr<KTPSource> cover_;
    mutable std::shared_ptr<KTPSource> templateSource_;
    bool isCustomCover_ = false;
    std::shared_ptr<KTPDictionary> timelineData_;
    double innerModifiedTime_ = 0.0;
    // Paths whose last load or save here succeeded: saved to without a look at what lies there.
    std::vector<std::string> ownPaths_;

    std::shared_ptr<SizeRefresh> sizeRefresh_;
    platform::NotificationCenter::Token sizeObserver_;
};

}  // namespace zanfo
