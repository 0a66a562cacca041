/*
 * Keeps one edit project in a task folder. A lazily loaded ZanfoProjectJson model holds the state;
 * the editing methods change it and then call syncToDisk, which writes the whole model back. Clip
 * edits act on the model's first track and end in clipListChanged, which also marks the cached
 * total duration as outdated. Some output settings live twice, in videoParam_ and in the model,
 * and syncToDisk copies the former over the latter. Deleting a clip also deletes its file, but
 * only inside the task folder. loadAllCommands replays the model to a weakly held delegate.
 */
#include "api/project/ZanfoProjectClient.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "api/edit/objects/NumberText.h"
#include "api/edit/objects/ZanfoEffectCaption.h"
#include "api/edit/objects/ZanfoEffectPaster.h"
#include "api/edit/objects/ZanfoEffectStaticImage.h"
#include "api/edit/objects/ZanfoEffectSubtitle.h"
#include "engine/core/log/UmbLog.h"
#include "sdk/ZanfoSDKPath.h"

namespace zanfo {
namespace {

namespace fs = std::filesystem;
constexpr const char* kProjectClientTag = "ZanfoProjectClient";

// Only the text of the path is normalised and the disk is not read: /t/a/../b joined with video
// gives /t/b/video.
std::string ProjectClientJoin(const std::string& folder, const std::string& name) {
    return (fs::path(folder) / name).lexically_normal().string();
}

// A folder that already exists is no error. A failure is only logged and the callers carry on, so
// they must not take the folder for granted afterwards.
void ProjectClientMakeFolder(const std::string& path) {
    std::error_code error;
    fs::create_directories(path, error);
    if (error)
        UMB_LOGW(kProjectClientTag, "folder %s not made: %s", path.c_str(),
                 error.message().c_str());
}

// Whether the path names something strictly inside the folder, links resolved.
bool ProjectClientInside(const std::string& folder, const std::string& path) {
    // Comparing whole path components keeps siblings apart: for the folder /t/task, the path
    // /t/task2/a.mp4 fails at task against task2, where a plain text prefix test would accept it.
    // weakly_canonical also takes paths whose tail does not exist.
    std::error_code error;
    const fs::path base = fs::weakly_canonical(folder, error);
    // A path that cannot be resolved counts as outside, which makes removeClipFile keep the file.
    if (error || base.empty()) return false;
    const fs::path target = fs::weakly_canonical(path, error);
    if (error) return false;
    auto b = base.begin();
    auto t = target.begin();
    for (; b != base.end(); ++b, ++t) {
        if (b->empty()) continue;  // a trailing separator
        if (t == target.end() || *t != *b) return false;
    }
    // Components left over mean that the target lies deeper than the folder; the folder itself
    // gives false.
    return t != target.end();
}

// The first "<n>.jpg" in the folder not taken, n from the number of its entries.
template <typename T>
bool ProjectClientHolds(const std::vector<std::shared_ptr<T>>& list,
                        const std::shared_ptr<T>& item) {
    // Compares pointers, not contents: two separate objects with equal settings count as
    // different.
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Appends unless listed; false for no object.
template <typename T>
bool ProjectClientAddOnce(std::vector<std::shared_ptr<T>>& list, const std::shared_ptr<T>& item,
                          const char* what) {
    if (!item) {
        UMB_LOGW(kProjectClientTag, "no %s to add", what);
        return false;
    }
    // An object already listed still gives true, so the callers sync again and write out changes
    // made to that object in the meantime.
    if (!ProjectClientHolds(list, item)) list.push_back(item);
    return true;
}

// Removes every entry that is the object; whether there was one.
template <typename T>
bool ProjectClientRemove(std::vector<std::shared_ptr<T>>& list, const std::shared_ptr<T>& item) {
    // std::remove moves the kept entries forward in their order and returns the new end; the erase
    // then drops the rest. A null item matches the null entries of the list.
    const auto end = std::remove(list.begin(), list.end(), item);
    const bool held = end != list.end();
    list.erase(end, list.end());
    return held;
}

int32_t ProjectClientWhole(double value) {
    return SaturateToInt32(value);
}

}  // namespace

// Only derives the paths and touches no file; initWithPath makes the folders and the project file.
ZanfoProjectClient::ZanfoProjectClient(const std::string& taskPath)
    : taskPath_(taskPath),
      projectJsonPath_(ProjectClientJoin(taskPath, kProjectFileName)),
      videoPath_(ProjectClientJoin(taskPath, "video")),
      photoPath_(ProjectClientJoin(taskPath, "photo")) {}

std::shared_ptr<ZanfoProjectClient> ZanfoProjectClient::initWithPath(const std::string& taskPath) {
    auto client = std::shared_ptr<ZanfoProjectClient>(new ZanfoProjectClient(taskPath));
    ProjectClientMakeFolder(client->videoPath_);
    ProjectClientMakeFolder(client->photoPath_);
    std::error_code error;
    // The file is made only when missing, because opening the stream would truncate an existing
    // project. With symlink_status even a dangling link counts as present.
    if (!fs::exists(fs::symlink_status(client->projectJsonPath_, error))) {
        std::ofstream file(client->projectJsonPath_, std::ios::binary);
        if (!file) UMB_LOGW(kProjectClientTag, "%s not made", client->projectJsonPath_.c_str());
    }
    return client;
}

// Loads the model on first use and keeps it, so later calls do not read the file again. It is
// const for the sake of the readers, although the first call fills projectJson_.
const std::shared_ptr<ZanfoProjectJson>& ZanfoProjectClient::projectJson() const {
    if (!projectJson_) {
        projectJson_ = ZanfoJSONModel::initWithFile<ZanfoProjectJson>(projectJsonPath_);
        // When no model can be loaded a fresh one takes its place, filled through
        // applyDictionary(nullptr), so callers may dereference the result without a check. The
        // next syncToDisk writes that fresh model to the project file.
        if (!projectJson_) {
            projectJson_ = std::make_shared<ZanfoProjectJson>();
            projectJson_->applyDictionary(nullptr);
        }
    }
    return projectJson_;
}

// Makes the folder again if it has gone since initWithPath, as clipPath creates its file there.
const std::string& ZanfoProjectClient::videoPath() const {
    std::error_code error;
    if (!fs::is_directory(videoPath_, error)) ProjectClientMakeFolder(videoPath_);
    return videoPath_;
}

// Brings six output settings from videoParam_ into the model, then writes the whole model. The
// settings object wins: once it exists, a change made to one of these values in the model alone is
// lost here. Change both, as setRefreshFps and setVideoParam do.
bool ZanfoProjectClient::syncToDisk() {
    // On first use this builds the object from the model's own values, so the copy below does not
    // replace stored settings with the defaults of a new ZanfoVideoParam.
    const std::shared_ptr<ZanfoVideoParam>& param = videoParam();
    ZanfoProjectJson& project = *projectJson();
    project.setFps(static_cast<double>(param->fps()));
    project.setGop(param->gop());
    project.setVideoQuality(SaturateToInt32(param->videoQuality()));
    project.setScaleMode(SaturateToInt32(param->scaleMode()));
    project.setBitrate(param->bitrate());
    project.setCodecType(SaturateToInt32(param->codecType()));
    if (project.jsonToFile(projectJsonPath_)) return true;
    UMB_LOGW(kProjectClientTag, "%s not written; the former file stays", projectJsonPath_.c_str());
    return false;
}

// Output settings.

ZanfoSize ZanfoProjectClient::videoSize() {
    return {static_cast<double>(projectJson()->outputWidth()),
            static_cast<double>(projectJson()->outputHeight())};
}

// The size is held in the model alone and not in videoParam_, so syncToDisk does not overwrite it.
void ZanfoProjectClient::setVideoSize(const ZanfoSize& size) {
    projectJson()->setOutputWidth(ProjectClientWhole(size.width));
    projectJson()->setOutputHeight(ProjectClientWhole(size.height));
    syncToDisk();
}

void ZanfoProjectClient::setRefreshFps(double fps) {
    refreshFps_ = fps;
    // An existing videoParam_ must change too, or syncToDisk would put its old fps back into the
    // model. When there is none yet, syncToDisk builds it from the value set on the next line.
    if (videoParam_) videoParam_->setFps(ProjectClientWhole(fps));
    projectJson()->setFps(fps);
    syncToDisk();
}

// Built once from the model and then shared with the caller: changes made through the returned
// object reach the model and the file at the next syncToDisk, not before.
const std::shared_ptr<ZanfoVideoParam>& ZanfoProjectClient::videoParam() {
    if (!videoParam_) {
        const ZanfoProjectJson& project = *projectJson();
        videoParam_ = std::make_shared<ZanfoVideoParam>();
        videoParam_->setFps(ProjectClientWhole(project.fps()));
        videoParam_->setGop(project.gop());
        videoParam_->setScaleMode(project.scaleMode());
        videoParam_->setVideoQuality(project.videoQuality());
        videoParam_->setBitrate(project.bitrate());
        videoParam_->setCodecType(project.codecType());
    }
    return videoParam_;
}

void ZanfoProjectClient::setVideoParam(std::shared_ptr<ZanfoVideoParam> param) {
    videoParam_ = std::move(param);
    // With null the model keeps its settings, and the syncToDisk below has videoParam() build a
    // new object from them, so videoParam_ does not stay null.
    if (videoParam_) {
        ZanfoProjectJson& project = *projectJson();
        project.setFps(static_cast<double>(videoParam_->fps()));
        project.setGop(videoParam_->gop());
        project.setVideoQuality(SaturateToInt32(videoParam_->videoQuality()));
        project.setScaleMode(SaturateToInt32(videoParam_->scaleMode()));
        project.setBitrate(videoParam_->bitrate());
        project.setCodecType(SaturateToInt32(videoParam_->codecType()));
    }
    syncToDisk();
}

void ZanfoProjectClient::setBackgroundColor(uint64_t color) {
    backgroundColor_ = color;
    projectJson()->setRenderBackgroundColor(color);
    syncToDisk();
}

// The member and the model share one image object, so a later change to it shows in both but needs
// another sync to be written. The tail watermark and the paint image work the same way.
void ZanfoProjectClient::setWatermark(std::shared_ptr<ZanfoEffectImage> image) {
    watermark_ = image;
    projectJson()->setWatermark(std::move(image));
    syncToDisk();
}

void ZanfoProjectClient::setTailWatermark(std::shared_ptr<ZanfoEffectImage> image) {
    tailWatermark_ = image;
    projectJson()->setTailWatermark(std::move(image));
    syncToDisk();
}

void ZanfoProjectClient::setPaintImage(std::shared_ptr<ZanfoEffectImage> image) {
    paintImage_ = image;
    projectJson()->setPaintImage(std::move(image));
    syncToDisk();
}

// The clip list.

std::shared_ptr<ZanfoTrack> ZanfoProjectClient::mainTrack() const {
    // Further tracks can exist: loadAllCommands replays them and deleteAllMediaClips drops them,
    // but the other clip methods read and edit only the first.
    std::vector<std::shared_ptr<ZanfoTrack>>& tracks = projectJson()->trackList();
    return tracks.empty() ? nullptr : tracks.front();
}

// Call it only once an edit is certain, since it adds a track to the model. Even a track without
// clips makes a difference: firstClipVideoRotation then gives 0 instead of -1.
std::shared_ptr<ZanfoTrack> ZanfoProjectClient::makeMainTrack() {
    if (std::shared_ptr<ZanfoTrack> track = mainTrack()) return track;
    auto track = std::make_shared<ZanfoTrack>();
    track->setIdTrack(0);
    track->setVolume(1.0f);
    projectJson()->trackList().push_back(track);
    return track;
}

// The methods that change the clip list end here. The flag makes totalDuration add up the clips
// again, and the sync stores the new list.
void ZanfoProjectClient::clipListChanged() {
    clipCountChanged_ = true;
    syncToDisk();
}

// Deletes the media file of a clip that is leaving the list. Whatever fails a check is kept, and
// the caller takes the clip out of the list in either case.
void ZanfoProjectClient::removeClipFile(const ZanfoClip& clip) const {
    const std::optional<std::string> src = clip.src();
    if (!src || src->empty()) return;
    std::error_code error;
    // symlink_status does not follow links, so a link is not a regular file here and is left
    // alone, like a folder. A missing file ends the call without a log line.
    if (!fs::is_regular_file(fs::symlink_status(*src, error))) return;
    // A clip may name a file anywhere, as appendVideoWithPath stores the path it is given, so only
    // files under the task folder are deleted. The project file lies there too and needs its own
    // test, or a clip with it as src would delete the project. Both sides are resolved first, so
    // another spelling of the same path still matches.
    if (!ProjectClientInside(taskPath_, *src) ||
        fs::weakly_canonical(*src, error) == fs::weakly_canonical(projectJsonPath_, error)) {
        UMB_LOGI(kProjectClientTag, "%s lies outside the task's media; kept", src->c_str());
        return;
    }
    // remove gives false without an error when the file has gone in the meantime; that case is not
    // logged.
    if (!fs::remove(*src, error) && error)
        UMB_LOGW(kProjectClientTag, "Error: %s", error.message().c_str());
}

void ZanfoProjectClient::addMediaClip(const std::shared_ptr<ZanfoClip>& clip) {
    if (!clip) {
        UMB_LOGW(kProjectClientTag, "no clip to add");
        return;
    }
    makeMainTrack()->clipList().push_back(clip);
    clipListChanged();
}

// An index equal to the count appends: with 3 clips the indexes 0 to 3 are accepted, and without a
// track only 0.
void ZanfoProjectClient::addMediaClip(const std::shared_ptr<ZanfoClip>& clip, int64_t index) {
    std::shared_ptr<ZanfoTrack> track = mainTrack();
    const int64_t count = track ? static_cast<int64_t>(track->clipList().size()) : 0;
    if (!clip || index < 0 || index > count) {
        UMB_LOGW(kProjectClientTag, "clip not inserted at %lld of %lld",
                 static_cast<long long>(index), static_cast<long long>(count));
        return;
    }
    // Made only after the checks, so that a refused call leaves the model as it was.
    if (!track) track = makeMainTrack();
    track->clipList().insert(track->clipList().begin() + index, clip);
    clipListChanged();
}

void ZanfoProjectClient::setMediaClips(const std::vector<std::shared_ptr<ZanfoClip>>& clips) {
    // Nulls are dropped, so positions can shift: from clip, null, clip the third entry lands at
    // index 1. The filtered copy is complete before the old list is replaced. Files of the former
    // clips stay on disk, unlike with the delete methods.
    std::vector<std::shared_ptr<ZanfoClip>> kept;
    for (const std::shared_ptr<ZanfoClip>& clip : clips)
        if (clip) kept.push_back(clip);
    makeMainTrack()->clipList() = std::move(kept);
    clipListChanged();
}

void ZanfoProjectClient::updateMediaClip(const std::shared_ptr<ZanfoClip>& clip, int64_t index) {
    std::shared_ptr<ZanfoTrack> track = mainTrack();
    if (!track || !clip || index < 0 || index >= static_cast<int64_t>(track->clipList().size())) {
        UMB_LOGW(kProjectClientTag, "no clip replaced at %lld", static_cast<long long>(index));
        return;
    }
    // Only the record is exchanged; the file of the replaced clip stays on disk.
    track->clipList()[static_cast<size_t>(index)] = clip;
    clipListChanged();
}

void ZanfoProjectClient::deleteMediaClipAtIndex(int64_t index) {
    std::shared_ptr<ZanfoTrack> track = mainTrack();
    if (!track || index < 0 || index >= static_cast<int64_t>(track->clipList().size())) {
        UMB_LOGW(kProjectClientTag, "no clip deleted at %lld", static_cast<long long>(index));
        return;
    }
    std::vector<std::shared_ptr<ZanfoClip>>& clips = track->clipList();
    const std::shared_ptr<ZanfoClip> clip = clips[static_cast<size_t>(index)];
    // A file that is kept or cannot be removed does not stop the erase, so the clip leaves the
    // list either way. A null entry has no file and is just erased.
    if (clip) removeClipFile(*clip);
    clips.erase(clips.begin() + index);
    clipListChanged();
}

void ZanfoProjectClient::deleteLastMediaClip() {
    const int64_t count = videoClipCount();
    if (count > 0) deleteMediaClipAtIndex(count - 1);
}

void ZanfoProjectClient::deleteAllMediaClips() {
    std::shared_ptr<ZanfoTrack> track = mainTrack();
    if (!track) return;
    for (const std::shared_ptr<ZanfoClip>& clip : track->clipList())
        if (clip) removeClipFile(*clip);
    // Drops the tracks themselves and not just their clips, so mainTrack gives null until the next
    // add makes a new track with id 0 and volume 1.
    projectJson()->clearTrackList();
    clipListChanged();
}

// The list is a copy but the clips are shared: reordering the result changes nothing here, while
// editing a clip changes the project and needs a syncToDisk to reach the file.
std::vector<std::shared_ptr<ZanfoClip>> ZanfoProjectClient::mediaClips() const {
    std::shared_ptr<ZanfoTrack> track = mainTrack();
    return track ? track->clipList() : std::vector<std::shared_ptr<ZanfoClip>>();
}

std::shared_ptr<ZanfoClip> ZanfoProjectClient::mediaClipAtIndex(int64_t index) const {
    std::shared_ptr<ZanfoTrack> track = mainTrack();
    if (!track || index < 0 || index >= static_cast<int64_t>(track->clipList().size()))
        return nullptr;
    return track->clipList()[static_cast<size_t>(index)];
}

std::optional<std::string> ZanfoProjectClient::addImage(const ZanfoTextImage& image,
                                                        double duration, double animDuration) {
    // initWithPath has made this folder, but it may have been removed since, and addPhotoClip
    // creates no folders.
    ProjectClientMakeFolder(photoPath_);
    return addPhotoClip(image, photoPath_, duration, animDuration);
}

// Recorded parts.

std::string ZanfoProjectClient::clipPath() {
    const std::string path = ProjectClientJoin(videoPath(), pemrik_randomString() + ".mp4");
    // Opening the stream creates an empty file at once, so the path exists before any media is
    // written to it. A failure is logged and the path is returned all the same.
    std::ofstream file(path, std::ios::binary);
    if (!file) UMB_LOGW(kProjectClientTag, "%s not made", path.c_str());
    return path;
}

// Adds the record before its media exists. The duration is not set here; currentClipDuration
// supplies it later and writes to the last clip, so another clip appended in between would receive
// it instead.
std::string ZanfoProjectClient::appendVideoClip(const ZanfoSize& size) {
    const std::string path = clipPath();
    auto clip = std::make_shared<ZanfoClip>();
    clip->setMediaType(ZanfoClip::kVideo);
    clip->setMediaHeight(ProjectClientWhole(size.height));
    clip->setMediaWidth(ProjectClientWhole(size.width));
    clip->setSrc(path);
    addMediaClip(clip);
    return path;
}

// Takes the path as given: the file is neither copied nor opened, so size, duration and rotation
// are whatever the caller passes.
void ZanfoProjectClient::appendVideoWithPath(const std::string& path, const ZanfoSize& size,
                                             double duration, int32_t rotation) {
    auto clip = std::make_shared<ZanfoClip>();
    clip->setMediaType(ZanfoClip::kVideo);
    clip->setMediaHeight(ProjectClientWhole(size.height));
    clip->setMediaWidth(ProjectClientWhole(size.width));
    clip->setSrc(path);
    clip->setDuration(duration);
    clip->setRotation(rotation);
    addMediaClip(clip);
}

// Unlike the shorter form, this one sets start time, fade and display mode, and leaves the
// rotation of the new clip untouched.
void ZanfoProjectClient::appendVideoWithPath(const std::string& path, const ZanfoSize& size,
                                             double startTime, double duration, double fadeDuration,
                                             int32_t mode) {
    auto clip = std::make_shared<ZanfoClip>();
    clip->setMediaType(ZanfoClip::kVideo);
    clip->setMediaHeight(ProjectClientWhole(size.height));
    clip->setMediaWidth(ProjectClientWhole(size.width));
    clip->setSrc(path);
    clip->setFadeDuration(fadeDuration);
    clip->setStartTime(startTime);
    clip->setDuration(duration);
    clip->setDisplayMode(mode);
    addMediaClip(clip);
}

void ZanfoProjectClient::appendPhotoWithPath(const std::string& path, const ZanfoSize& size,
                                             double duration, double fadeDuration, int32_t mode) {
    auto clip = std::make_shared<ZanfoClip>();
    clip->setMediaType(ZanfoClip::kImage);
    clip->setMediaHeight(ProjectClientWhole(size.height));
    clip->setMediaWidth(ProjectClientWhole(size.width));
    clip->setSrc(path);
    clip->setFadeDuration(fadeDuration);
    clip->setDisplayMode(mode);
    clip->setDuration(duration);
    addMediaClip(clip);
}

void ZanfoProjectClient::deleteLastPart() {
    const int64_t count = videoClipCount();
    if (count <= 0) return;
    clipCountChanged_ = true;
    deleteMediaClipAtIndex(count - 1);
}

int64_t ZanfoProjectClient::videoClipCount() const {
    std::shared_ptr<ZanfoTrack> track = mainTrack();
    return track ? static_cast<int64_t>(track->clipList().size()) : 0;
}

std::vector<std::string> ZanfoProjectClient::clipsAbsolutePaths() const {
    std::vector<std::string> paths;
    // A null clip or one without a src still adds an entry, which keeps the result aligned with
    // the indexes of mediaClips. The paths are returned as stored; relative ones are not resolved.
    for (const std::shared_ptr<ZanfoClip>& clip : mediaClips())
        paths.push_back(clip ? clip->src().value_or("") : "");
    return paths;
}

// -1 means that there is no track. 0 is given when the track has no first clip, and also when the
// first clip's own rotation is 0.
int32_t ZanfoProjectClient::firstClipVideoRotation() const {
    std::shared_ptr<ZanfoTrack> track = mainTrack();
    if (!track) return -1;
    if (track->clipList().empty() || !track->clipList().front()) return 0;
    return track->clipList().front()->rotation();
}

void ZanfoProjectClient::currentClipDuration(double duration) {
    std::shared_ptr<ZanfoTrack> track = mainTrack();
    if (!track || track->clipList().empty() || !track->clipList().back()) {
        UMB_LOGW(kProjectClientTag, "no clip to take a duration");
        return;
    }
    track->clipList().back()->setDuration(duration);
    syncToDisk();
}

double ZanfoProjectClient::totalDuration() {
    std::shared_ptr<ZanfoTrack> track = mainTrack();
    // Returning here leaves the flag set, so the sum is still taken once there is a track.
    if (!track) return 0.0;
    // The sum is cached in recordDuration_ and taken again only when the flag is set. After clips
    // of 2.5 and 4.0 have been added, the first call adds them up to 6.5 and clears the flag;
    // further calls return the stored 6.5. Fade times are not subtracted.
    if (!clipCountChanged_) return recordDuration_;
    clipCountChanged_ = false;
    double total = 0.0;
    for (const std::shared_ptr<ZanfoClip>& clip : track->clipList())
        if (clip) total += clip->duration();
    recordDuration_ = total;
    return total;
}

// Gives 0 when the clip was changed and -1 for an index without one. A failed write is only logged
// by syncToDisk and still gives 0.
int32_t ZanfoProjectClient::setFadeDuration(double fadeDuration, int64_t index) {
    std::shared_ptr<ZanfoClip> clip = mediaClipAtIndex(index);
    if (!clip) return -1;
    clip->setFadeDuration(fadeDuration);
    syncToDisk();
    return 0;
}

// Effect lists and audio.

void ZanfoProjectClient::addPaster(const std::shared_ptr<ZanfoEffectPasterBase>& paster) {
    // The add and remove pairs from here to the captions share one pattern: an add syncs for any
    // object that is not null, listed before or not, and a remove syncs only when something was
    // taken out.
    if (ProjectClientAddOnce(projectJson()->pasterList(), paster, "paster")) syncToDisk();
}

void ZanfoProjectClient::removePaster(const std::shared_ptr<ZanfoEffectPasterBase>& paster) {
    if (ProjectClientRemove(projectJson()->pasterList(), paster)) syncToDisk();
}

void ZanfoProjectClient::addAnimationFilter(const std::shared_ptr<ZanfoEffectFilter>& filter) {
    if (ProjectClientAddOnce(projectJson()->animationFilters(), filter, "filter")) syncToDisk();
}

void ZanfoProjectClient::removeAnimationFilter(const std::shared_ptr<ZanfoEffectFilter>& filter) {
    if (ProjectClientRemove(projectJson()->animationFilters(), filter)) syncToDisk();
}

void ZanfoProjectClient::addTimeFilter(const std::shared_ptr<ZanfoEffectTimeFilter>& filter) {
    if (ProjectClientAddOnce(projectJson()->timeFilters(), filter, "time filter")) syncToDisk();
}

void ZanfoProjectClient::removeTimeFilter(const std::shared_ptr<ZanfoEffectTimeFilter>& filter) {
    if (ProjectClientRemove(projectJson()->timeFilters(), filter)) syncToDisk();
}

void ZanfoProjectClient::removeAllTimeFilter() {
    projectJson()->timeFilters().clear();
    syncToDisk();
}

void ZanfoProjectClient::addBlurBackground(const std::shared_ptr<ZanfoEffectBlurBackground>& blur) {
    if (ProjectClientAddOnce(projectJson()->blurBackgrounds(), blur, "blur background"))
        syncToDisk();
}

void ZanfoProjectClient::removeBlurBackground(
    const std::shared_ptr<ZanfoEffectBlurBackground>& blur) {
    if (ProjectClientRemove(projectJson()->blurBackgrounds(), blur)) syncToDisk();
}

void ZanfoProjectClient::removeAllBlurBackground() {
    projectJson()->blurBackgrounds().clear();
    syncToDisk();
}

void ZanfoProjectClient::addRunningDisplayMode(
    const std::shared_ptr<ZanfoEffectRunningDisplayMode>& mode) {
    if (ProjectClientAddOnce(projectJson()->runningDisplayModes(), mode, "display mode"))
        syncToDisk();
}

void ZanfoProjectClient::removeRunningDisplayMode(
    const std::shared_ptr<ZanfoEffectRunningDisplayMode>& mode) {
    if (ProjectClientRemove(projectJson()->runningDisplayModes(), mode)) syncToDisk();
}

void ZanfoProjectClient::removeAllRunningDisplayMode() {
    projectJson()->runningDisplayModes().clear();
    syncToDisk();
}

void ZanfoProjectClient::addNewCaption(const std::shared_ptr<ZanfoSticker>& sticker) {
    // nCaptionList holds stickers and is separate from pasterList, where loadAllCommands finds the
    // caption and subtitle objects.
    if (ProjectClientAddOnce(projectJson()->nCaptionList(), sticker, "caption")) syncToDisk();
}

void ZanfoProjectClient::removeCaption(const std::shared_ptr<ZanfoSticker>& sticker) {
    if (ProjectClientRemove(projectJson()->nCaptionList(), sticker)) syncToDisk();
}

void ZanfoProjectClient::addMusic(const std::shared_ptr<ZanfoEffectMusic>& music) {
    if (!music) {
        UMB_LOGW(kProjectClientTag, "no music to add");
        return;
    }
    // There is no duplicate check as in the lists above: the same object added twice is listed
    // twice, and removeMusic then takes out both entries.
    projectJson()->musics().push_back(music);
    syncToDisk();
}

void ZanfoProjectClient::removeMusic(const std::shared_ptr<ZanfoEffectMusic>& music) {
    if (ProjectClientRemove(projectJson()->musics(), music)) syncToDisk();
}

void ZanfoProjectClient::removeMusics(
    const std::vector<std::shared_ptr<ZanfoEffectMusic>>& musics) {
    for (const std::shared_ptr<ZanfoEffectMusic>& music : musics)
        ProjectClientRemove(projectJson()->musics(), music);
    // One write covers the whole batch, and it is made even when none of the entries was listed.
    syncToDisk();
}

void ZanfoProjectClient::removeallMusics() {
    projectJson()->musics().clear();
    syncToDisk();
}

void ZanfoProjectClient::addDub(const std::shared_ptr<ZanfoEffectDub>& dub) {
    if (!dub) {
        UMB_LOGW(kProjectClientTag, "no dub to add");
        return;
    }
    // As with music, one dub object may be listed more than once, and removeDub drops each of its
    // entries.
    projectJson()->dubs().push_back(dub);
    syncToDisk();
}

void ZanfoProjectClient::removeDub(const std::shared_ptr<ZanfoEffectDub>& dub) {
    if (ProjectClientRemove(projectJson()->dubs(), dub)) syncToDisk();
}

void ZanfoProjectClient::removeDubs(const std::vector<std::shared_ptr<ZanfoEffectDub>>& dubs) {
    for (const std::shared_ptr<ZanfoEffectDub>& dub : dubs)
        ProjectClientRemove(projectJson()->dubs(), dub);
    syncToDisk();
}

void ZanfoProjectClient::removeAllDubs() {
    projectJson()->dubs().clear();
    syncToDisk();
}

void ZanfoProjectClient::addFilter(const std::optional<std::string>& path) {
    const std::string text = path.value_or("");
    // An unchanged filter costs no file write. After clearAllEffect has stored nullopt no text
    // compares equal, so the next call is written in any case.
    if (projectJson()->filterEffect() == text) return;
    projectJson()->setFilterEffect(text);
    syncToDisk();
}

void ZanfoProjectClient::setMV(std::shared_ptr<ZanfoEffectMV> mv) {
    projectJson()->setMv(std::move(mv));
    syncToDisk();
}

void ZanfoProjectClient::setMute(bool mute) {
    projectJson()->setMute(mute);
    syncToDisk();
}

void ZanfoProjectClient::setDenoiseWeight(int32_t weight) {
    projectJson()->setDenoiseWeight(weight);
    syncToDisk();
}

void ZanfoProjectClient::setAudioMixVolume(double volume) {
    // The model stores a whole number, which the comparison turns back into a double. With 50
    // stored, 50.0 returns early, while 50.5 never matches and is converted and written on each
    // call. setPrimaryAudioVolume follows the same steps.
    if (static_cast<double>(projectJson()->audioMixVolume()) == volume) return;
    projectJson()->setAudioMixVolume(ProjectClientWhole(volume));
    syncToDisk();
}

void ZanfoProjectClient::setPrimaryAudioVolume(double volume) {
    if (static_cast<double>(projectJson()->primaryAudioVolume()) == volume) return;
    projectJson()->setPrimaryAudioVolume(ProjectClientWhole(volume));
    syncToDisk();
}

// Resets the model in one pass with a single write at the end, instead of one write per setter.
// Animation filters, dubs, stickers, clips, mute and the denoise weight stay as they are; the
// primary volume returns to 100 and the mix volume to 50.
void ZanfoProjectClient::clearAllEffect() {
    ZanfoProjectJson& project = *projectJson();
    project.setFilterEffect(std::nullopt);
    project.setMv(nullptr);
    project.clearTimeFilters();
    project.clearBlurBackgrounds();
    project.clearRunningDisplayModes();
    project.clearMusics();
    project.setWatermark(nullptr);
    project.setTailWatermark(nullptr);
    project.setPaintImage(nullptr);
    project.setPrimaryAudioVolume(100);
    project.setAudioMixVolume(50);
    project.pasterList().clear();
    syncToDisk();
}

// Replay. The lists are copied first: a delegate may edit the client while it is called.

void ZanfoProjectClient::loadAllCommands() {
    // The local pointer keeps the model alive during the replay, as the locked pointer below does
    // for the delegate, even if a callback lets go of either.
    const std::shared_ptr<ZanfoProjectJson> project = projectJson();
    const std::shared_ptr<ZanfoCommandLoaderDelegate> delegate = loaderDelegate_.lock();
    if (!delegate) return;

    for (const auto& paster : std::vector(project->pasterList())) {
        // The first cast that fits decides the call, so a type derived from another one in this
        // chain has to be tested before its base.
        if (auto subtitle = std::dynamic_pointer_cast<ZanfoEffectSubtitle>(paster)) {
            delegate->commandDidLoadWithSubtitle(subtitle);
        } else if (auto caption = std::dynamic_pointer_cast<ZanfoEffectCaption>(paster)) {
            delegate->commandDidLoadWithCaption(caption);
        } else if (auto animated = std::dynamic_pointer_cast<ZanfoEffectPaster>(paster)) {
            delegate->commandDidLoadWithPaster(animated);
        } else if (auto still = std::dynamic_pointer_cast<ZanfoEffectStaticImage>(paster)) {
            delegate->commandDidLoadWithStaticImage(still);
        } else {
            // A null entry or an object of another type gets no call at all, not even
            // commandDidLoadWithObj.
            continue;
        }
        delegate->commandDidLoadWithObj(*paster, paster->allActions());
    }
    for (const auto& track : std::vector(project->trackList())) {
        if (!track) continue;
        for (const auto& clip : std::vector(track->clipList())) {
            if (!clip) continue;
            // For clips the actions are reported before the clip itself, the reverse of the
            // pasters above, so a delegate must cope with actions of a clip that it has not been
            // given yet.
            delegate->commandDidLoadWithObj(*clip, &clip->allActions());
            delegate->commandDidLoadWithClip(clip);
        }
    }
    for (const auto& filter : std::vector(project->animationFilters()))
        delegate->commandDidLoadWithAnimationFilter(filter);
    for (const auto& blur : std::vector(project->blurBackgrounds()))
        delegate->commandDidLoadWithBlurBackground(blur);
    for (const auto& mode : std::vector(project->runningDisplayModes()))
        delegate->commandDidLoadWithRunningDisplayMode(mode);
    if (const auto mv = project->mv()) delegate->commandDidLoadWithMV(mv);
    // Only nullopt, which clearAllEffect leaves behind, skips this call.
    if (const std::optional<std::string> filter = project->filterEffect())
        delegate->commandDidLoadWithFilter(*filter);
    for (const auto& music : std::vector(project->musics()))
        delegate->commandDidLoadWithMusic(music);
    for (const auto& dub : std::vector(project->dubs())) delegate->commandDidLoadWithDub(dub);
    // Sent on each replay, whether or not a volume was ever set, so the delegate can rely on
    // receiving all four values together.
    delegate->commandDidLoadWithVolume(project->primaryAudioVolume(), project->audioMixVolume(),
                                       project->mute(), project->denoiseWeight());
    if (const auto paint = project->paintImage()) {
        delegate->commandDidLoadWithPaint(paint);
        delegate->commandDidLoadWithObj(*paint, paint->allActions());
    }
    if (const auto watermark = project->watermark()) {
        delegate->commandDidLoadWithWatermark(watermark);
        delegate->commandDidLoadWithObj(*watermark, watermark->allActions());
    }
    if (const auto tail = project->tailWatermark()) {
        delegate->commandDidLoadWithTailWatermark(tail);
        delegate->commandDidLoadWithObj(*tail, tail->allActions());
    }
    // The colour has no unset state here and is reported on each replay, unlike the three images
    // above, which are skipped when null.
    delegate->commandDidLoadWithRenderBackgroundColor(project->renderBackgroundColor());
    for (const auto& filter : std::vector(project->timeFilters()))
        delegate->commandDidLoadWithTimeFilter(filter);
    // The roll captions go over as one copied list in a single call, even when the list is empty,
    // while the stickers below are reported one by one.
    delegate->commandDidLoadWithRollCaptionList(std::vector(project->rollCaptionList()));
    for (const auto& sticker : std::vector(project->nCaptionList()))
        delegate->commandDidLoadWithNewCaption(sticker);
}

}  // namespace zanfo
