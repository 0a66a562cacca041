// The project manager's filter, time effect, MV, paint and watermark edits (KTPManager.h).
#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "api/project/KTPEffectLutFilterTrack.h"
#include "api/project/KTPEffectShaderFilterTrack.h"
#include "api/project/KTPEffectTimeTrack.h"
#include "api/project/KTPGlobalTailWatermarkTrack.h"
#include "api/project/KTPGlobalWatermarkTrack.h"
#include "api/project/KTPManager.h"
#include "api/project/KTPTimeline.h"
#include "engine/core/log/UmbLog.h"
#include "sdk/ZanfoSDKFileManager.h"

namespace zanfo {
namespace {

// Edits the timeline's two track lists: effect tracks for filters, time effects and MVs, and
// global tracks for paint and watermarks. Tracks are picked by their dynamic type, sometimes with
// an id, and the project is saved after the change. Adding a shader filter, LUT filter or MV first
// deletes the present one of that kind, and beginUpdate and commitUpdate enclose both steps
// because the delete saves too. Animation filters instead pile up and are told apart by id. Input
// is checked before anything is removed, so a refused add leaves the current effect in place.
constexpr const char* kEffectEditsTag = "KTPManager";

namespace fs = std::filesystem;

// A missing path and an empty one count as the same thing: nothing to load.
bool EffectEditsHasPath(const std::optional<std::string>& path) {
    return path.has_value() && !path->empty();
}

// Removes the tracks the predicate picks; answers how many went.
template <typename Track, typename Predicate>
size_t EffectEditsRemoveIf(std::vector<std::shared_ptr<Track>>& tracks, Predicate picked) {
    const auto end = std::remove_if(tracks.begin(), tracks.end(), picked);
    // remove_if moves the kept tracks to the front in their old order and leaves the tail to be
    // cut off. The count has to be taken before the erase, which invalidates end.
    const auto removed = static_cast<size_t>(tracks.end() - end);
    tracks.erase(end, tracks.end());
    return removed;
}

// Removes that one object from the list; false when it is not there.
template <typename Track, typename Item>
bool EffectEditsRemoveTrack(std::vector<std::shared_ptr<Track>>& tracks,
                            const std::shared_ptr<Item>& track) {
    const auto at = std::find(tracks.begin(), tracks.end(), track);
    // The null test matters because find would match a null entry in the list. It also lets
    // callers pass a lookup result straight in: nothing found means nothing removed.
    if (!track || at == tracks.end()) return false;
    tracks.erase(at);
    return true;
}

// The first track of the list that is a T (the filter kinds are final: exactly a T).
template <typename T, typename Track>
std::shared_ptr<T> EffectEditsFirst(const std::vector<std::shared_ptr<Track>>& tracks) {
    // A null entry fails the cast and is passed over.
    for (const std::shared_ptr<Track>& track : tracks)
        if (auto found = std::dynamic_pointer_cast<T>(track)) return found;
    return nullptr;
}

// A time track whose type is 0 does not count as known; addTimeFilter leaves such tracks alone.
bool EffectEditsIsKnownTimeTrack(const std::shared_ptr<KTPEffectTrack>& track) {
    auto time = std::dynamic_pointer_cast<KTPEffectTimeTrack>(track);
    return time && time->timeType() != 0;
}

// Whether both paths name one existing file (also through links or other spellings).
bool EffectEditsSameFile(const std::string& first, const std::string& second) {
    // Equal strings match even if no such file exists. Otherwise both are looked up on disk, and a
    // lookup error counts as different files.
    if (first == second) return true;
    std::error_code error;
    return fs::equivalent(first, second, error) && !error;
}

}  // namespace

// Makes the same kind of track as addSharderFilterController, so a filter added through either one
// replaces a filter added through the other.
bool KTPManager::depre_addFilter(const std::shared_ptr<ZanfoEffectFilter>& filter) {
    if (!filter || !EffectEditsHasPath(filter->path())) {
        UMB_LOGW(kEffectEditsTag, "depre_addFilter: no filter or no path; nothing added");
        return false;
    }
    beginUpdate();
    // Comes before the push_back, since it removes shader tracks by type and would take the new
    // one as well.
    deleteFilter();
    project_->timeline()->internalEffectTracks().push_back(
        KTPEffectFilterTrack::initWithEffectFilter<KTPEffectShaderFilterTrack>(filter));
    commitUpdate();
    return true;
}

bool KTPManager::addSharderFilterController(
    const std::shared_ptr<ZanfoShaderFilterController>& controller) {
    if (!controller || !controller->model() || !EffectEditsHasPath(controller->model()->path())) {
        UMB_LOGW(kEffectEditsTag,
                 "addSharderFilterController: no controller, model or path; nothing added");
        return false;
    }
    beginUpdate();
    deleteFilter();
    project_->timeline()->internalEffectTracks().push_back(
        KTPEffectShaderFilterTrack::initWithZanfoFilterController(controller));
    commitUpdate();
    return true;
}

// Removes all shader filter tracks, not just the first, and saves only if there was one.
void KTPManager::deleteFilter() {
    const size_t removed =
        EffectEditsRemoveIf(project_->timeline()->internalEffectTracks(), [](const auto& track) {
            return std::dynamic_pointer_cast<KTPEffectShaderFilterTrack>(track) != nullptr;
        });
    if (removed > 0) save();
}

// Replaces just the LUT filter. A shader filter stays, so one of each kind can be active together.
bool KTPManager::addLutFilterController(
    const std::shared_ptr<ZanfoLutFilterController>& controller) {
    if (!controller || !controller->model() || !EffectEditsHasPath(controller->model()->path())) {
        UMB_LOGW(kEffectEditsTag,
                 "addLutFilterController: no controller, model or path; nothing added");
        return false;
    }
    beginUpdate();
    deleteLutFilter();
    project_->timeline()->internalEffectTracks().push_back(
        KTPEffectLutFilterTrack::initWithZanfoFilterController(controller));
    commitUpdate();
    return true;
}

void KTPManager::deleteLutFilter() {
    const size_t removed =
        EffectEditsRemoveIf(project_->timeline()->internalEffectTracks(), [](const auto& track) {
            return std::dynamic_pointer_cast<KTPEffectLutFilterTrack>(track) != nullptr;
        });
    if (removed > 0) save();
}

// Changes the first LUT track in place, so it keeps its position in the list. The save runs even
// when there is no LUT track.
void KTPManager::updateLutFilterController(
    const std::shared_ptr<ZanfoLutFilterController>& controller) {
    auto track =
        EffectEditsFirst<KTPEffectLutFilterTrack>(project_->timeline()->internalEffectTracks());
    if (track) track->updateWithZanfoFilterController(controller);
    save();
}

// Chooses by the controller's dynamic type. A null controller fails both casts and ends at the
// warning with false.
bool KTPManager::addFilterWithController(
    const std::shared_ptr<ZanfoBaseFilterController>& controller) {
    if (auto lut = std::dynamic_pointer_cast<ZanfoLutFilterController>(controller))
        return addLutFilterController(lut);
    if (auto shader = std::dynamic_pointer_cast<ZanfoShaderFilterController>(controller))
        return addSharderFilterController(shader);
    UMB_LOGW(kEffectEditsTag, "addFilterWithController: not a LUT or shader controller");
    return false;
}

// The controller serves only to tell the kind: any LUT controller removes whatever LUT filter is
// present, even one added through another controller. Null or another kind does nothing.
void KTPManager::removeFilterWithController(
    const std::shared_ptr<ZanfoBaseFilterController>& controller) {
    if (std::dynamic_pointer_cast<ZanfoLutFilterController>(controller))
        deleteLutFilter();
    else if (std::dynamic_pointer_cast<ZanfoShaderFilterController>(controller))
        deleteFilter();
}

void KTPManager::updateFilterWithController(
    const std::shared_ptr<ZanfoBaseFilterController>& controller) {
    if (auto lut = std::dynamic_pointer_cast<ZanfoLutFilterController>(controller)) {
        updateLutFilterController(lut);
        return;
    }
    auto shader = std::dynamic_pointer_cast<ZanfoShaderFilterController>(controller);
    if (!shader) return;
    // A changed shader filter reaches the file now, not only when it is added again.
    auto track =
        EffectEditsFirst<KTPEffectShaderFilterTrack>(project_->timeline()->internalEffectTracks());
    // An update does not turn into an add: without a shader track the call logs and leaves the
    // project unsaved.
    if (!track) {
        UMB_LOGW(kEffectEditsTag, "updateFilterWithController: no shader filter to update");
        return;
    }
    track->updateWithZanfoFilterController(shader);
    save();
}

// The loop has no early exit, so among tracks sharing an id the last one in the list wins, which
// is the one added latest.
std::shared_ptr<KTPEffectAnimationFilterTrack> KTPManager::animationFliterTrackWithId(
    int32_t trackId) const {
    std::shared_ptr<KTPEffectAnimationFilterTrack> found;
    for (const std::shared_ptr<KTPEffectTrack>& track :
         project_->timeline()->internalEffectTracks()) {
        auto animation = std::dynamic_pointer_cast<KTPEffectAnimationFilterTrack>(track);
        if (animation && animation->trackId() == trackId) found = animation;
    }
    return found;
}

// Adds beside the existing animation filters without looking for a duplicate id. If an id repeats,
// updates and deletes reach the newer track first.
bool KTPManager::addAnimationFilter(const std::shared_ptr<ZanfoEffectFilter>& filter) {
    if (!filter || !EffectEditsHasPath(filter->path())) {
        UMB_LOGW(kEffectEditsTag, "addAnimationFilter: no filter or no path; nothing added");
        return false;
    }
    project_->timeline()->internalEffectTracks().push_back(
        KTPEffectFilterTrack::initWithEffectFilter<KTPEffectAnimationFilterTrack>(filter));
    save();
    return true;
}

void KTPManager::updateAnimationFilter(const std::shared_ptr<ZanfoEffectFilter>& filter) {
    if (!filter) {
        UMB_LOGW(kEffectEditsTag, "updateAnimationFilter: no filter; nothing changed");
        return;
    }
    // The filter's effectVid serves as the track id. An unknown id returns without a save.
    std::shared_ptr<KTPEffectAnimationFilterTrack> track =
        animationFliterTrackWithId(filter->effectVid());
    if (!track) return;
    track->updateWithEffectFilter(filter);
    save();
}

// Removes one track per call. If two share the id, the later one goes and the earlier becomes the
// match for the next call.
void KTPManager::deleteAnimationFilter(int32_t trackId) {
    if (EffectEditsRemoveTrack(project_->timeline()->internalEffectTracks(),
                               animationFliterTrackWithId(trackId)))
        save();
}

bool KTPManager::addTimeFilter(const std::shared_ptr<ZanfoEffectTimeFilter>& filter) {
    if (!filter) {
        UMB_LOGW(kEffectEditsTag, "addTimeFilter: no time filter; nothing added");
        return false;
    }
    KTPTimeline::EffectTrackList& tracks = project_->timeline()->internalEffectTracks();
    // One known time effect is replaced at most, and the new one goes to the end of the list
    // instead of taking the old place. Time tracks of type 0 stay.
    const auto known = std::find_if(tracks.begin(), tracks.end(), EffectEditsIsKnownTimeTrack);
    if (known != tracks.end()) tracks.erase(known);
    tracks.push_back(KTPEffectTimeTrack::initWithTimeFilter(filter));
    save();
    return true;
}

void KTPManager::deleteTimeFilter(const std::shared_ptr<ZanfoEffectTimeFilter>& filter) {
    if (!filter) {
        UMB_LOGW(kEffectEditsTag, "deleteTimeFilter: no time filter; nothing removed");
        return;
    }
    KTPTimeline::EffectTrackList& tracks = project_->timeline()->internalEffectTracks();
    const int32_t effectVid = filter->effectVid();
    // A track of known type matches whatever its id, while one of type 0 must carry the filter's
    // id. For a filter with id 7, a known track with id 3 is removed if it comes first in the
    // list.
    const auto at = std::find_if(tracks.begin(), tracks.end(), [effectVid](const auto& track) {
        auto time = std::dynamic_pointer_cast<KTPEffectTimeTrack>(track);
        return time && (time->timeType() != 0 || time->trackId() == effectVid);
    });
    if (at == tracks.end()) return;
    tracks.erase(at);
    save();
}

void KTPManager::deleteAllTimeFilters() {
    KTPTimeline::EffectTrackList& tracks = project_->timeline()->internalEffectTracks();
    // Set while walking, so list order matters: only animation filters placed after a reverse
    // track have their times put back. Those before it are left as they are.
    bool afterReverse = false;
    bool anyTime = false;
    for (const std::shared_ptr<KTPEffectTrack>& track : tracks) {
        if (auto time = std::dynamic_pointer_cast<KTPEffectTimeTrack>(track)) {
            anyTime = true;
            if (time->timeType() == KTPEffectTimeTrack::kTimeTypeReverse) afterReverse = true;
            continue;
        }
        auto animation = std::dynamic_pointer_cast<KTPEffectAnimationFilterTrack>(track);
        if (!afterReverse || !animation) continue;
        // Under a reverse the editor swapped the filter's times; without it they go back in order.
        std::shared_ptr<ZanfoEffectFilter> filter = animation->editorEffect();
        if (!filter) continue;
        // Both ends are read before either is set, since the first setter would overwrite a value
        // the second still needs. A swapped pair of 8 and 5 becomes 5 and 8, and a pair already in
        // order is unchanged.
        const float streamStart = filter->streamStartTime();
        const float streamEnd = filter->streamEndTime();
        filter->setStreamStartTime(std::min(streamStart, streamEnd));
        filter->setStreamEndTime(std::max(streamStart, streamEnd));
        const float start = filter->startTime();
        const float end = filter->endTime();
        filter->setStartTime(std::min(start, end));
        filter->setEndTime(std::max(start, end));
        // The times were changed on the editor's record, and this carries them over to the track.
        animation->updateWithEffectFilter(filter);
    }
    // Nothing can have been changed by now without a time track, as afterReverse is set by one, so
    // the save is skipped.
    if (!anyTime) return;
    // Done after the walk because erasing from the list inside the loop would invalidate its
    // iterators.
    EffectEditsRemoveIf(tracks, [](const auto& track) {
        return std::dynamic_pointer_cast<KTPEffectTimeTrack>(track) != nullptr;
    });
    save();
}

std::shared_ptr<KTPEffectMVTrack> KTPManager::currentMVTrack() const {
    return EffectEditsFirst<KTPEffectMVTrack>(project_->timeline()->internalEffectTracks());
}

// The path is checked before deleteMV runs, so an unusable MV does not cost the project its
// current one.
bool KTPManager::addMV(const std::shared_ptr<ZanfoEffectMV>& mv) {
    if (!mv || !EffectEditsHasPath(mv->path())) {
        UMB_LOGW(kEffectEditsTag, "addMV: no MV or no path; nothing added");
        return false;
    }
    beginUpdate();
    deleteMV();
    project_->timeline()->internalEffectTracks().push_back(KTPEffectMVTrack::initWithEffctMV(mv));
    commitUpdate();
    return true;
}

// Removes the first MV track. Without one the lookup gives null, and nothing is removed or saved.
void KTPManager::deleteMV() {
    if (EffectEditsRemoveTrack(project_->timeline()->internalEffectTracks(), currentMVTrack()))
        save();
}

// Silences the MV in both places that hold the setting: the track, and the native effect if the
// track has one.
void KTPManager::disableMVAudio() {
    std::shared_ptr<KTPEffectMVTrack> track = currentMVTrack();
    if (!track) return;
    track->setMute(true);
    if (const std::shared_ptr<ZanfoEffectMV>& mv = track->nativeEffectMV()) mv->setDisableAudio(1);
    save();
}

std::shared_ptr<KTPGlobalPaintTrack> KTPManager::findPaint() const {
    return EffectEditsFirst<KTPGlobalPaintTrack>(project_->timeline()->internalGlobalTracks());
}

// Reuses the first paint track if there is one, so painting again updates it instead of stacking
// another. True means the track is in place, not that the image was copied to the task folder: a
// failed copy is logged and the track is still saved.
bool KTPManager::addPaint(const std::shared_ptr<ZanfoEffectImage>& image, ZanfoSize outputSize,
                          const KTPGlobalPaintTrack::LineList& linesData) {
    if (!image || !EffectEditsHasPath(image->path())) {
        UMB_LOGW(kEffectEditsTag, "addPaint: no image or no path; nothing added");
        return false;
    }
    std::shared_ptr<KTPGlobalPaintTrack> track = findPaint();
    // Remembered here because track is filled in on the next line, and the end of the method must
    // know whether to add it to the list.
    const bool made = !track;
    if (made) track = std::make_shared<KTPGlobalPaintTrack>();
    track->setOutputSize(outputSize);
    track->setInnerLinesData(linesData);
    // Runs before the path is settled, so that setPath below has the last word.
    track->updateWithEditorPaint(image);

    const std::string imagePath = *image->path();
    const std::string paintPath = fileSystem_ ? fileSystem_->paintFilePath() : std::string();
    if (paintPath.empty()) {
        UMB_LOGW(kEffectEditsTag, "addPaint: no task folder; the paint stays at %s",
                 imagePath.c_str());
    } else if (EffectEditsSameFile(imagePath, paintPath)) {
        // The image already is the task's paint file, so copying it onto itself is avoided and
        // just the path is set.
        track->source()->setPath(paintPath);
    } else if (std::optional<ZanfoError> error = zanfo_coverCopyFileFrom(imagePath, paintPath)) {
        UMB_LOGE(kEffectEditsTag, "addPaint: copy paint file from(%s) to(%s) error : %s",
                 imagePath.c_str(), paintPath.c_str(), error->description.c_str());
    } else {
        // Set only once the copy has succeeded, so a failed copy does not point the track at the
        // task file.
        track->source()->setPath(paintPath);
    }

    if (made) project_->timeline()->internalGlobalTracks().push_back(track);
    save();
    return true;
}

// Picks the last paint track whose id equals the image's effectVid. The track leaves the project,
// but the image file stays on disk.
void KTPManager::deletePaint(const std::shared_ptr<ZanfoEffectImage>& image) {
    if (!image) {
        UMB_LOGW(kEffectEditsTag, "deletePaint: no image; nothing removed");
        return;
    }
    std::shared_ptr<KTPGlobalPaintTrack> last;
    for (const std::shared_ptr<KTPGlobalTrack>& track :
         project_->timeline()->internalGlobalTracks()) {
        auto paint = std::dynamic_pointer_cast<KTPGlobalPaintTrack>(track);
        if (paint && paint->trackId() == image->effectVid()) last = paint;
    }
    if (EffectEditsRemoveTrack(project_->timeline()->internalGlobalTracks(), last)) save();
}

// Sets, replaces or clears the watermark: the old one is removed first, and a null image or one
// without a path adds nothing in its place. If there was none to remove either, the project is not
// saved.
void KTPManager::applyWatermark(const std::shared_ptr<ZanfoEffectImage>& image) {
    KTPTimeline::GlobalTrackList& tracks = project_->timeline()->internalGlobalTracks();
    bool changed = EffectEditsRemoveTrack(tracks, project_->timeline()->watermark());
    if (image && EffectEditsHasPath(image->path())) {
        auto track = std::make_shared<KTPGlobalWatermarkTrack>();
        track->setOutputSize(image->displaySize());
        track->updateWithEditorWatermark(image);
        tracks.push_back(std::move(track));
        changed = true;
    }
    if (changed) save();
}

// Works like applyWatermark on the same global list, but looks up and replaces the tail watermark
// alone, so the two can be set and cleared independently.
void KTPManager::applyTailWatermark(const std::shared_ptr<ZanfoEffectImage>& image) {
    KTPTimeline::GlobalTrackList& tracks = project_->timeline()->internalGlobalTracks();
    bool changed = EffectEditsRemoveTrack(tracks, project_->timeline()->tailWatermark());
    if (image && EffectEditsHasPath(image->path())) {
        auto track = std::make_shared<KTPGlobalTailWatermarkTrack>();
        track->setOutputSize(image->displaySize());
        track->updateWithEditorWatermark(image);
        tracks.push_back(std::move(track));
        changed = true;
    }
    if (changed) save();
}

}  // namespace zanfo
