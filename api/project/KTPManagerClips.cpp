// The project manager's main track and recorded parts (KTPManager.h).
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <system_error>
#include <vector>

#include "api/project/KTPManager.h"
#include "api/project/KTPTimeline.h"
#include "engine/core/log/UmbLog.h"
#include "sdk/ZanfoNerboUtils.h"

namespace zanfo {
namespace {

// Edits the ordered clip list of the project's main video track and keeps the stored project in
// step with it. An added record is wrapped in a track clip and inserted, refreshVideoClipTimeline
// then lays the clips end to end, and the project is saved last so that it holds the new times.
// Edits made of several steps sit between beginUpdate and commitUpdate. Indices are positions in
// the list and are checked against videoClipCount. The part methods also remove media files, and
// do so before the clip that names the file leaves the list.
constexpr const char* kManagerClipsTag = "KTPManager";

namespace fs = std::filesystem;

// A pixel size truncated toward zero into 32 bits; NaN gives 0, the rest saturates.
int32_t ManagerTruncatedSide(double side) {
    // The range checks come before the cast because converting NaN or an out-of-range double to
    // int32_t is undefined in C++. For example, 1079.6 gives 1079 and 3e9 gives 2147483647.
    if (std::isnan(side)) return 0;
    if (side >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (side <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(side);
}

// Whether the path names something inside the folder (whole components, links resolved).
bool ManagerPathIsInside(const std::string& path, const std::string& folder) {
    std::error_code error;
    // weakly_canonical accepts a path whose last components do not exist. The error_code form
    // reports failure without throwing, and a path that cannot be resolved counts as outside.
    const fs::path file = fs::weakly_canonical(path, error);
    if (error) return false;
    const fs::path root = fs::weakly_canonical(folder, error);
    if (error || root.empty()) return false;
    auto fileIt = file.begin();
    for (auto rootIt = root.begin(); rootIt != root.end(); ++rootIt, ++fileIt) {
        if (rootIt->empty()) continue;  // a trailing separator
        // Comparing components instead of characters keeps /a/task2/x out of /a/task, since task2
        // and task differ as names.
        if (fileIt == file.end() || *fileIt != *rootIt) return false;
    }
    // A component must be left over, so the folder does not count as inside itself.
    return fileIt != file.end();
}

}  // namespace

// With create, a track is added only when the timeline has no video tracks at all. The answer is
// whatever the timeline reports as its main track and can be null.
std::shared_ptr<KTPVideoTrack> KTPManager::mainTrack(bool create) {
    const std::shared_ptr<KTPTimeline>& timeline = project_->timeline();
    if (create && timeline->internalVideoTracks().empty())
        timeline->internalVideoTracks().push_back(std::make_shared<KTPVideoTrack>());
    return timeline->mainVideoTrack();
}

// Appends: an index equal to the count is the end position.
bool KTPManager::addVideoClip(const std::shared_ptr<ZanfoClip>& clip) {
    return addVideoClip(clip, videoClipCount());
}

bool KTPManager::addVideoClip(const std::shared_ptr<ZanfoClip>& clip, int64_t index) {
    if (!clip) {
        UMB_LOGW(kManagerClipsTag, "addVideoClip: no clip record; nothing added");
        return false;
    }
    // The refresh starts a clip where the one before it ends, so a NaN or infinite time could
    // spread to later clips. It is refused before anything changes.
    if (!std::isfinite(clip->startTime()) || !std::isfinite(clip->duration())) {
        UMB_LOGW(kManagerClipsTag, "addVideoClip: start %g, duration %g; nothing added",
                 clip->startTime(), clip->duration());
        return false;
    }
    const int64_t count = videoClipCount();
    // With 3 clips, 0 to 3 are accepted, and 3 appends.
    if (index < 0 || index > count) {
        UMB_LOGW(kManagerClipsTag, "addVideoClip: index %lld is outside 0..%lld; nothing added",
                 static_cast<long long>(index), static_cast<long long>(count));
        return false;
    }
    // Created only after the checks, so a refused call leaves no empty track behind.
    std::shared_ptr<KTPVideoTrack> main = mainTrack(true);
    if (!main) {
        UMB_LOGE(kManagerClipsTag, "addVideoClip: 主流必须存在");
        return false;
    }
    KTPBaseVideoTrack::ClipList& clips = main->internalClipList();
    clips.insert(clips.begin() + index, KTPVideoTrackClip::initWithClip(clip));
    refreshVideoClipTimeline();
    save();
    return true;
}

// An index out of range is ignored without a log. Passing the check also proves that the main
// track exists, because the count is 0 without one.
void KTPManager::deleteVideoClipAtIndex(int64_t index) {
    if (index < 0 || index >= videoClipCount()) return;
    std::shared_ptr<KTPVideoTrack> main = mainTrack(false);
    beginUpdate();
    // The clip that becomes first keeps no transition.
    if (index == 0) removeTransitionAtIndex(0);
    KTPBaseVideoTrack::ClipList& clips = main->internalClipList();
    // Must follow removeTransitionAtIndex(0), which works on position 1. After the erase that clip
    // would sit at 0 and the call would reach its neighbour.
    clips.erase(clips.begin() + index);
    refreshVideoClipTimeline();
    commitUpdate();
}

// Empties the track but keeps it in the timeline. Without a main track nothing is saved.
void KTPManager::deleteAllVideoClips() {
    std::shared_ptr<KTPVideoTrack> main = mainTrack(false);
    if (!main) return;
    main->internalClipList().clear();
    refreshVideoClipTimeline();
    save();
}

// Entries that are not KTPVideoTrackClip are left out, so the result can be shorter than
// videoClipCount and its positions need not match clip indices.
std::vector<std::shared_ptr<ZanfoClip>> KTPManager::videoClips() const {
    std::vector<std::shared_ptr<ZanfoClip>> records;
    std::shared_ptr<KTPVideoTrack> main = project_->timeline()->mainVideoTrack();
    if (!main) return records;
    for (const std::shared_ptr<KTPBaseVideoTrackClip>& clip : main->internalClipList()) {
        auto mainClip = std::dynamic_pointer_cast<KTPVideoTrackClip>(clip);
        if (mainClip) records.push_back(mainClip->nativeClip());
    }
    return records;
}

// Gives one string for each list entry, empty for a null clip or a missing path, so positions
// match clip indices here.
std::vector<std::string> KTPManager::videoUrls() const {
    std::vector<std::string> paths;
    std::shared_ptr<KTPVideoTrack> main = project_->timeline()->mainVideoTrack();
    if (!main) return paths;
    for (const std::shared_ptr<KTPBaseVideoTrackClip>& clip : main->internalClipList())
        paths.push_back(clip ? clip->source()->path().value_or("") : std::string());
    return paths;
}

int64_t KTPManager::videoClipCount() const {
    std::shared_ptr<KTPVideoTrack> main = project_->timeline()->mainVideoTrack();
    return main ? static_cast<int64_t>(main->internalClipList().size()) : 0;
}

double KTPManager::totalDuration() const {
    return project_->duration();
}

// Answers 0 when there is no first clip, which callers cannot tell from a clip whose rotation is
// 0.
int32_t KTPManager::firstClipVideoRotation() const {
    std::shared_ptr<KTPVideoTrack> main = project_->timeline()->mainVideoTrack();
    if (!main || main->internalClipList().empty() || !main->internalClipList().front()) return 0;
    return main->internalClipList().front()->clipRotation();
}

// The first clip with the id decides: if it is not a KTPVideoTrackClip the answer is null, and
// later clips are not tried.
std::shared_ptr<KTPVideoTrackClip> KTPManager::mainVideoTrackClipWithId(int32_t mediaId) const {
    std::shared_ptr<KTPVideoTrack> main = project_->timeline()->mainVideoTrack();
    if (!main) return nullptr;
    for (const std::shared_ptr<KTPBaseVideoTrackClip>& clip : main->internalClipList())
        if (clip && clip->mediaId() == mediaId)
            return std::dynamic_pointer_cast<KTPVideoTrackClip>(clip);
    return nullptr;
}

// Chains the clips from 0: when the first reports an end of 4.0, the second starts at 4.0. It does
// not save, so callers do that afterwards.
void KTPManager::refreshVideoClipTimeline() {
    std::shared_ptr<KTPVideoTrack> main = mainTrack(false);
    if (!main) return;
    float start = 0.0f;
    for (const std::shared_ptr<KTPBaseVideoTrackClip>& clip : main->internalClipList()) {
        auto mainClip = std::dynamic_pointer_cast<KTPVideoTrackClip>(clip);
        if (!mainClip) continue;
        mainClip->setTimelineInWithoutTransition(start);
        // Read after the new start is set, so the next clip follows the updated position. Skipped
        // entries leave start as it was and open no gap.
        start = static_cast<float>(mainClip->timelineOut());
    }
}

// Feeds each clip's own editor record back into it, then lays the clips out again in case their
// lengths changed.
void KTPManager::syncClips() {
    beginUpdate();
    if (std::shared_ptr<KTPVideoTrack> main = mainTrack(false)) {
        for (const std::shared_ptr<KTPBaseVideoTrackClip>& clip : main->internalClipList()) {
            auto mainClip = std::dynamic_pointer_cast<KTPVideoTrackClip>(clip);
            if (mainClip) mainClip->updateWithClip(mainClip->editorClip());
        }
    }
    refreshVideoClipTimeline();
    commitUpdate();
}

// The transition between two clips is kept on the later one, so index 0 clears the clip at
// position 1. With 3 clips, -1 to 1 are accepted, and -1 reaches the first clip. True means the
// clip was found, even if it had no transition.
bool KTPManager::removeTransitionAtIndex(int32_t index) {
    // index + 1 in 64 bits: INT32_MAX names no clip instead of wrapping to a negative index.
    const int64_t next = static_cast<int64_t>(index) + 1;
    if (next < 0 || next >= videoClipCount()) return false;
    auto clip =
        std::dynamic_pointer_cast<KTPVideoTrackClip>(mainTrack(false)->internalClipList()[next]);
    if (!clip) return false;
    std::shared_ptr<ZanfoClip> record = clip->editorClip();
    record->setTransitionEffect(nullptr);
    // The clip is updated from the record, so the effect has to be cleared there first.
    clip->updateWithClip(record);
    refreshVideoClipTimeline();
    save();
    return true;
}

// Opening the stream creates an empty file. The path is returned even if that fails, with just a
// warning, so callers cannot rely on the file existing.
std::string KTPManager::createNewClipFile() {
    ++debugClipIndex_;
    const std::string path = videoDir() + "/" + std::to_string(debugClipIndex_) + "_" +
                             ZanfoNerboUtils::generateUUID() + ".mp4";
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) UMB_LOGW(kManagerClipsTag, "createNewClipFile: %s could not be made", path.c_str());
    return path;
}

void KTPManager::appendVideoWithPath(const std::string& path, ZanfoSize size, double duration,
                                     int32_t rotation) {
    auto clip = std::make_shared<ZanfoClip>();
    clip->setMediaType(ZanfoClip::kVideo);
    clip->setMediaHeight(ManagerTruncatedSide(size.height));
    clip->setMediaWidth(ManagerTruncatedSide(size.width));
    clip->setSrc(path);
    clip->setDuration(duration);
    clip->setRotation(rotation);
    // The result is dropped: a refused clip, such as one with an infinite duration, shows up in
    // the log alone.
    addVideoClip(clip);
}

void KTPManager::deletePartAtIndex(int64_t index) {
    if (index < 0 || index >= videoClipCount()) return;
    const std::shared_ptr<KTPBaseVideoTrackClip>& clip =
        mainTrack(false)->internalClipList()[index];
    // Copied out now, because clip refers into the list and dangles once deleteVideoClipAtIndex
    // erases the entry.
    const std::string path = clip ? clip->source()->path().value_or("") : std::string();
    std::error_code error;
    // A file added from elsewhere is never removed.
    if (!path.empty() && fs::exists(path, error) && ManagerPathIsInside(path, taskPath())) {
        if (!fs::remove(path, error))
            UMB_LOGW(kManagerClipsTag, "deletePartAtIndex: %s not removed (%s)", path.c_str(),
                     error.message().c_str());
    }
    // Runs whether or not the file was removed, so a locked or missing file does not keep the clip
    // in the project.
    deleteVideoClipAtIndex(index);
}

void KTPManager::deleteLastPart() {
    const int64_t count = videoClipCount();
    if (count > 0) deletePartAtIndex(count - 1);
}

// Clears the whole video folder, including files that no clip names, and then the clip list. Clips
// whose files lie elsewhere leave the list but keep their files.
void KTPManager::deleteAllPart() {
    std::error_code error;
    const std::string folder = videoDir();
    if (!folder.empty() && fs::is_directory(folder, error)) {
        // Listed first: removing while the folder is walked would skip entries.
        std::vector<fs::path> entries;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder, error))
            entries.push_back(entry.path());
        for (const fs::path& entry : entries) {
            // A fresh error for each entry lets one failure be logged while the rest are still
            // removed.
            std::error_code removeError;
            fs::remove_all(entry, removeError);
            if (removeError)
                UMB_LOGW(kManagerClipsTag, "deleteAllPart: delete file(%s) error(%s)",
                         entry.filename().c_str(), removeError.message().c_str());
        }
    }
    deleteAllVideoClips();
}

}  // namespace zanfo
