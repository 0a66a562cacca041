/*
 * Keeps a project's description and content in memory and moves them between the fields, a
 * KTPDictionary and a JSON file. Loading parses the file, checks the version and then fills the
 * fields; saving stamps the times, builds the dictionary and writes it, undoing the stamp on
 * failure. Both maintain a list of paths this object knows as its own, which decides whether a
 * save first inspects the file already there. Apart from that, size notifications from other
 * threads pass through a small shared state to the main queue, where the resource size is summed
 * up again.
 */
#include "api/project/ZanfoEditorBaseProject.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <mutex>

#include "api/edit/objects/KTPJSON.h"
#include "api/project/KTPFileSystem.h"
#include "engine/base/FileUtils.h"
#include "engine/core/log/UmbLog.h"
#include "engine/core/task/MainQueue.h"
#include "platform/image/JpegFile.h"

namespace zanfo {
namespace {

constexpr const char* kProjectStoreTag = "ZanfoEditorProject";
// The cover is written at the highest JPEG quality.
constexpr double kProjectCoverQuality = 1.0;

// One limit for all projects, used by loads and saves alike. Relaxed access is enough, as no other
// data depends on the value.
std::atomic<uint64_t> gProjectMaxFileBytes{ZanfoEditorBaseProject::kDefaultMaxFileBytes};

double ProjectNowSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// "yyyy-MM-ddTHH:mm:ssZ" in UTC.
std::string ProjectTimeString(double seconds) {
    // floor, unlike a plain cast, also rounds down before 1970: -0.5 becomes -1, not 0. If the
    // time cannot be broken down, the answer is an empty string.
    const time_t whole = static_cast<time_t>(std::floor(seconds));
    struct tm parts {};
    if (!gmtime_r(&whole, &parts)) return std::string();
    char text[64];
    const size_t length = strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return std::string(text, length);
}

// The file's top-level object, read within the size limit; nothing, with a log line, otherwise.
std::shared_ptr<KTPDictionary> ProjectFileObject(const std::string& path) {
    // Read once, so that the limit in the log line is the one the read was held to.
    const uint64_t limit = ZanfoEditorBaseProject::MaxFileBytes();
    const KTPJSONFileRead read = KTPJSONParseFile(path, limit);
    // Only kOk leaves the switch; read.value is used below on the strength of that.
    switch (read.status) {
        case KTPJSONFileRead::Status::kTooLarge:
            UMB_LOGW(kProjectStoreTag, "%s is larger than the limit of %llu bytes", path.c_str(),
                     static_cast<unsigned long long>(limit));
            return nullptr;
        case KTPJSONFileRead::Status::kNotOpened:
            UMB_LOGW(kProjectStoreTag, "cannot read %s", path.c_str());
            return nullptr;
        case KTPJSONFileRead::Status::kNotJSON:
            UMB_LOGW(kProjectStoreTag, "%s is not JSON", path.c_str());
            return nullptr;
        case KTPJSONFileRead::Status::kOk:
            break;
    }
    std::shared_ptr<KTPDictionary> object = read.value->dictionary();
    if (!object) UMB_LOGW(kProjectStoreTag, "the top level of %s is no object", path.c_str());
    return object;
}

// Whether the file loads as a project of the current version.
bool ProjectFileLoads(const std::string& path) {
    const std::shared_ptr<KTPDictionary> object = ProjectFileObject(path);
    if (!object) return false;
    const int32_t version = object->pemrik_intValueForKey("Version");
    if (version == ZanfoEditorBaseProject::CurrentVersion()) return true;
    UMB_LOGW(kProjectStoreTag, "%s holds version %d", path.c_str(), version);
    return false;
}

KTPValue ProjectStringValue(const std::optional<std::string>& text) {
    return KTPValue(text.value_or(std::string()));
}

}  // namespace

// The size notification's link to its project: the observer and the scheduled tasks hold this,
// never the project itself. owner is cleared, under the lock, before the project goes.
struct ZanfoEditorBaseProject::SizeRefresh {
    std::mutex mutex;
    ZanfoEditorBaseProject* owner = nullptr;
    // Set by whichever thread brings the notification and cleared on the main queue, outside the
    // mutex, hence atomic.
    std::atomic<bool> pending{false};
};

ZanfoEditorBaseProject::ZanfoEditorBaseProject()
    : createTime_(ProjectTimeString(ProjectNowSeconds())),
      sizeRefresh_(std::make_shared<SizeRefresh>()) {
    // Must be set before the observer is added, since a notification may come from another thread
    // right away. One that arrives during construction schedules nothing, because no
    // std::shared_ptr holds the project yet.
    sizeRefresh_->owner = this;
    sizeObserver_ = platform::NotificationCenter::Default()->AddObserver(
        KTPSource::kFileSizeDidChangeNotification, [state = sizeRefresh_](std::string_view) {
            // The lock is held through the handler, so a destructor on another thread waits in its
            // own lock until the handler is done with the project.
            std::lock_guard<std::mutex> lock(state->mutex);
            if (state->owner) state->owner->needRefreshSizeFromNotify();
        });
}

ZanfoEditorBaseProject::~ZanfoEditorBaseProject() {
    {
        // The lock covers only the clearing of owner and is released before the observer is
        // removed. A callback that is just starting can then take the mutex, finds no owner and
        // does nothing.
        std::lock_guard<std::mutex> lock(sizeRefresh_->mutex);
        sizeRefresh_->owner = nullptr;
    }
    sizeObserver_.Reset();
}

uint64_t ZanfoEditorBaseProject::MaxFileBytes() {
    return gProjectMaxFileBytes.load(std::memory_order_relaxed);
}

void ZanfoEditorBaseProject::SetMaxFileBytes(uint64_t bytes) {
    gProjectMaxFileBytes.store(bytes == 0 ? kDefaultMaxFileBytes : bytes,
                               std::memory_order_relaxed);
}

bool ZanfoEditorBaseProject::load(const std::string& path) {
    const std::shared_ptr<KTPDictionary> object = ProjectFileObject(path);
    if (!object) {
        // Giving up the path makes the next save look at the file again: content that no longer
        // loads is then kept, even if this object wrote to that path earlier.
        removeOwnPath(path);
        UMB_LOGW(kProjectStoreTag, "project %s not loaded", path.c_str());
        return false;
    }
    if (!loadFromDictionary(object.get())) {
        removeOwnPath(path);
        UMB_LOGW(kProjectStoreTag, "project %s holds version %d, not %d; not loaded", path.c_str(),
                 version_, CurrentVersion());
        return false;
    }
    addOwnPath(path);
    return true;
}

bool ZanfoEditorBaseProject::save(const std::string& path) {
    return save(path, true);
}

bool ZanfoEditorBaseProject::saveWithoutChange(const std::string& path) {
    return save(path, false);
}

bool ZanfoEditorBaseProject::save(const std::string& path, bool change) {
    // The tests run from cheap to costly. An own path or a free one goes straight to the write;
    // only a file this object does not know is parsed. If that file holds version 2, for example,
    // the save answers false and leaves it alone.
    if (!ownsPath(path) && avbase::util::PathExists(path) && !ProjectFileLoads(path)) {
        UMB_LOGW(kProjectStoreTag, "%s exists and does not load as a project; not written over",
                 path.c_str());
        return false;
    }
    // The new times must be in the fields before saveToDictionary runs, as ModifiedTime is part of
    // the file. The old values are kept here so that a failed write can put them back.
    const double innerBefore = innerModifiedTime_;
    std::optional<std::string> modifiedBefore = modifiedTime_;
    if (change) {
        // Both fields come from one reading of the clock: 86400.7 is kept as that number and as
        // "1970-01-02T00:00:00Z".
        const double now = ProjectNowSeconds();
        innerModifiedTime_ = now;
        modifiedTime_ = ProjectTimeString(now);
    }
    // Streamed into the file; a text above the limit is not written, as it would not load again.
    const KTPJSONWrite write =
        KTPJSONWriteFileLimited(KTPValue(saveToDictionary()), path, true, MaxFileBytes());
    const bool written = write.status == KTPJSONWrite::Status::kWritten;
    // These two failures get a line with their reason; any other status short of kWritten gets
    // only the general line below.
    if (write.status == KTPJSONWrite::Status::kNoJSONForm) {
        UMB_LOGE(kProjectStoreTag, "the project has no JSON form");
    } else if (write.status == KTPJSONWrite::Status::kTooLarge) {
        UMB_LOGE(kProjectStoreTag, "the project takes %zu bytes, above the limit of %llu",
                 write.bytes, static_cast<unsigned long long>(MaxFileBytes()));
    }
    if (!written) {
        UMB_LOGE(kProjectStoreTag, "project not saved to %s; the previous file stays",
                 path.c_str());
        innerModifiedTime_ = innerBefore;
        modifiedTime_ = std::move(modifiedBefore);
        return false;
    }
    addOwnPath(path);
    return true;
}

// Goes through the accessors, so config, cover and template are made here if they were not yet,
// and their keys are in each saved file. A save therefore also makes hasCover() true.
std::shared_ptr<KTPDictionary> ZanfoEditorBaseProject::saveToDictionary() const {
    auto d = std::make_shared<KTPDictionary>();
    d->pemrik_setInt(version_, "Version");
    d->pemrik_setObject(ProjectStringValue(projectId_), "ProjectId");
    d->pemrik_setObject(ProjectStringValue(title_), "Title");
    d->pemrik_setLong(static_cast<int64_t>(resourceSize_), "ResourceSize");
    d->pemrik_setObject(ProjectStringValue(createTime_), "CreateTime");
    d->pemrik_setObject(ProjectStringValue(modifiedTime_), "ModifiedTime");
    d->pemrik_setObject(ProjectStringValue(status_), "Status");
    d->pemrik_setObject(ProjectStringValue(info_), "Info");
    // duration() and, below, timelineData() are virtual: a subclass that computes them from its
    // content has its own values written, not the base's fields.
    d->pemrik_setFloat(duration(), "Duration");
    d->pemrik_setObject(KTPValue(config()->saveToDictionary()), "Config");
    d->pemrik_setObject(KTPValue(cover()->saveToDictionary()), "Cover");
    d->pemrik_setObject(KTPValue(templateSource()->saveToDictionary()), "Template");
    d->pemrik_setBool(isCustomCover_, "CustomCover");
    // Without a timeline the key is left out; on loading, the missing key clears the timeline
    // again.
    if (std::shared_ptr<KTPDictionary> timeline = timelineData())
        d->pemrik_setObject(KTPValue(std::move(timeline)), "Timeline");
    return d;
}

bool ZanfoEditorBaseProject::loadFromDictionary(const KTPDictionary* dictionary) {
    const KTPDictionary& d = KTPDictionary::OrNothing(dictionary);
    // Stored before the comparison, so load can name the version it found in its log line.
    version_ = d.pemrik_intValueForKey("Version");
    if (version_ != CurrentVersion()) return false;
    projectId_ = d.pemrik_stringValueForKey("ProjectId");
    title_ = d.pemrik_stringValueForKey("Title");
    resourceSize_ = static_cast<uint64_t>(d.pemrik_longValueForKey("ResourceSize"));
    createTime_ = d.pemrik_stringValueForKey("CreateTime");
    modifiedTime_ = d.pemrik_stringValueForKey("ModifiedTime");
    status_ = d.pemrik_stringValueForKey("Status");
    info_ = d.pemrik_stringValueForKey("Info");
    duration_ = d.pemrik_floatValueForKey("Duration");
    // The raw pointers are good only for the call: the temporary shared_ptr lives to the end of
    // the statement. Existing config, cover and template objects are filled in place, so others
    // who hold them see the loaded values.
    config()->loadFromDictionary(d.pemrik_dictionaryValueForKey("Config").get());
    cover()->loadFromDictionary(d.pemrik_dictionaryValueForKey("Cover").get());
    templateSource()->loadFromDictionary(d.pemrik_dictionaryValueForKey("Template").get());
    isCustomCover_ = d.pemrik_boolValueForKey("CustomCover");
    // Virtual and called last, so a subclass that builds its content here finds the description
    // and config already loaded.
    setTimelineData(d.pemrik_dictionaryValueForKey("Timeline").get());
    return true;
}

void ZanfoEditorBaseProject::setTimelineData(const KTPDictionary* timelineData) {
    timelineData_ = timelineData ? std::make_shared<KTPDictionary>(*timelineData) : nullptr;
}

void ZanfoEditorBaseProject::updateCover(const ZanfoTextImage* image, const std::string& taskPath) {
    bool written = false;
    if (image) {
        const std::string path = KTPFileSystem::CoverFilePath(taskPath);
        const size_t stride = image->width * 4;
        // Divides instead of multiplying, as width * height * 4 could overflow for absurd sizes.
        // With width 100 and 40000 bytes, 40000 / 4 / 100 gives 100 rows, so height 101 is
        // refused. A width of 0 skips the division and is left to the JPEG writer.
        if (image->width != 0 && image->rgba.size() / 4 / image->width < image->height) {
            UMB_LOGW(kProjectStoreTag, "cover image of %zux%zu holds %zu bytes; not written",
                     image->width, image->height, image->rgba.size());
        } else {
            // Taken before the write, because the comparison further down needs the size of the
            // cover that is about to be replaced.
            const uint64_t sizeBefore = cover()->size();
            const platform::JpegWriteStatus status =
                platform::WriteJpegRgba(path, image->width, image->height, image->rgba.data(),
                                        stride, kProjectCoverQuality);
            if (status == platform::JpegWriteStatus::kOk) {
                written = true;
                if (cover()->path() != path) {
                    cover()->setPath(path);
                } else {
                    // The same path keeps its measured size: measure the new file.
                    cover()->setSize(0);
                    // Posted only for a size that really changed, so rewriting an equally large
                    // cover starts no refresh. This project observes the same notification, which
                    // is how its own resourceSize catches up.
                    if (cover()->size() != sizeBefore) {
                        platform::NotificationCenter::Default()->Post(
                            KTPSource::kFileSizeDidChangeNotification);
                    }
                }
            } else {
                UMB_LOGW(kProjectStoreTag, "cover %s not written: %s", path.c_str(),
                         platform::JpegWriteStatusText(status));
            }
        }
    }
    // Set before the save so that the new value is in the file, also when there was no image.
    isCustomCover_ = written;
    saveWithoutChange(KTPFileSystem::ProjectFilePath(taskPath));
}

void ZanfoEditorBaseProject::needRefreshSizeFromNotify() {
    // Only a weak reference is taken, since the observer calls this with the SizeRefresh mutex
    // held. If a strong one were the last to go here, the destructor would run and wait for that
    // same mutex.
    std::weak_ptr<ZanfoEditorBaseProject> weak = weak_from_this();
    // A project no std::shared_ptr holds (or one going away) has nobody to refresh later.
    if (weak.expired()) return;
    // exchange answers the previous value, so of three notifications before the queue runs, the
    // first goes on and the other two return.
    if (sizeRefresh_->pending.exchange(true)) return;
    const int32_t status = avbase::MainQueue::Async(AVBASE_FROM_HERE, [weak = std::move(weak)] {
        if (std::shared_ptr<ZanfoEditorBaseProject> project = weak.lock()) project->refreshSize();
    });
    if (status != avbase::kTaskOk) {
        // Without this reset the flag would stay set after a refusal, and later notifications
        // would return early without ever scheduling a refresh.
        sizeRefresh_->pending.store(false);
        UMB_LOGW(kProjectStoreTag, "resource size refresh not scheduled (%d)", status);
    }
}

void ZanfoEditorBaseProject::refreshSize() {
    // hasCover() is asked first because cover() would create an empty source just to measure it. A
    // cover of 120 and a timeline of 3000 give 3120.
    const uint64_t coverSize = hasCover() ? cover_->size() : 0;
    resourceSize_ = coverSize + resourceSizeInTimeline();
    // Cleared last: a notification raised while the sizes are being read finds the flag still set
    // and schedules no second refresh.
    sizeRefresh_->pending.store(false);
}

bool ZanfoEditorBaseProject::needRefreshSize() const {
    return sizeRefresh_->pending.load();
}

const std::shared_ptr<KTPConfig>& ZanfoEditorBaseProject::config() const {
    // Made without a lock inside a const method, so even reading must stay on the project's one
    // thread. After setConfig with null, the next read makes a new one; cover and templateSource
    // work the same way.
    if (!config_) config_ = std::make_shared<KTPConfig>();
    return config_;
}

const std::shared_ptr<KTPSource>& ZanfoEditorBaseProject::cover() const {
    if (!cover_) cover_ = KTPSource::initWithType(KTPSource::kTypeImage);
    return cover_;
}

const std::shared_ptr<KTPSource>& ZanfoEditorBaseProject::templateSource() const {
    if (!templateSource_) templateSource_ = KTPSource::initWithType(KTPSource::kTypeResource);
    return templateSource_;
}

bool ZanfoEditorBaseProject::ownsPath(const std::string& path) const {
    // Paths are compared as plain text: another spelling of an own path, such as one with a
    // doubled slash, does not match, and save then inspects the file first.
    return std::find(ownPaths_.begin(), ownPaths_.end(), path) != ownPaths_.end();
}

void ZanfoEditorBaseProject::addOwnPath(const std::string& path) {
    // Keeps each path in the list once, however often it is loaded or saved.
    if (!ownsPath(path)) ownPaths_.push_back(path);
}

void ZanfoEditorBaseProject::removeOwnPath(const std::string& path) {
    ownPaths_.erase(std::remove(ownPaths_.begin(), ownPaths_.end(), path), ownPaths_.end());
}

}  // namespace zanfo
