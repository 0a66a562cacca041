/*
 * Keeps an ordered list of tracks, each holding clip controllers, in step with the native editor
 * that shows the clips. The editor is held weakly and looked up again for each operation, so once
 * it is gone, adding, removing and updating clips answer with an error. Adding and removing go to
 * the engine first; the lists, the controller's connection and the delegate's notice follow only
 * after it has agreed. The engine receives copies of the clip records, and the modify flag on the
 * clip's own record is reset once a copy is accepted.
 */
#include "api/edit/ZanfoPipManager.h"

#include <algorithm>
#include <cmath>

#include "api/edit/ZanfoEditorLog.h"
#include "engine/editor/native/NerboEditorApi.h"
#include "engine/model/Pip.h"

namespace zanfo {
namespace {

constexpr const char* kPipNotEditingAdd = "Please call starEdit before add";
constexpr const char* kPipNotEditingRemove = "Please call starEdit before remove";

// A null error means the caller wants no details. Success leaves *error untouched, so callers must
// test the return value and not the error.
void PipFail(ZanfoError* error, int64_t code, std::string description) {
    if (error) *error = ZanfoError{kZanfoPipErrorDomain, code, std::move(description)};
}

std::string PipInnerError(int32_t code) {
    return "inner error: " + std::to_string(code);
}

// Why the engine could not show the clip, or "" when it could.
std::string PipClipProblem(const ZanfoPipClip& clip) {
    // The checks run in order and the first problem found is the one reported.
    const ZanfoSize resolution = clip.clipResolution();
    if (clip.clipPath().empty()) return "no source path";
    if (ZanfoPipClipPixelLength(resolution.width) < 1 ||
        ZanfoPipClipPixelLength(resolution.height) < 1) {
        return "no picture in \"" + clip.clipPath() + "\" (missing, unreadable or no video)";
    }
    // The negated comparisons here and below make a NaN time count as a problem, which a plain < 0
    // would let through.
    if (!(clip.clipStartTime() >= 0.0)) return "a negative clip start";
    // The range must last at least one microsecond: 0.0000005 s gives 0.5 and is refused, 0.000002
    // s gives 2 and passes.
    if (!(clip.clipDuration() * 1'000'000.0 >= 1.0)) return "an empty clip range";
    return "";
}

// A copy of the clip's current record for the engine, which keeps it; the clip's own record
// then only gathers the changes since.
std::shared_ptr<zerivo::nerbo::Pip> PipRecordToSend(ZanfoPipClip& clip) {
    // The sync must come before the copy, or the engine would get the record without the latest
    // changes. Since the copy is a separate object, callers can reset the flag on the clip's own
    // record without touching the one they sent.
    clip.syncToNativePip();
    return std::make_shared<zerivo::nerbo::Pip>(*clip.nativePip());
}

}  // namespace

std::shared_ptr<ZanfoPipManager> ZanfoPipManager::initWithEditor(
    const std::shared_ptr<ZanfoPipManagerEditor>& editor) {
    // The manager must be owned by a shared_ptr, because addTrack and addClipWithModel hand out
    // references to it through weak_from_this and shared_from_this.
    auto manager = std::make_shared<ZanfoPipManager>(PrivateTag{});
    if (!editor) {
        ZANFO_EDITOR_LOGW("initWithEditor: no editor; nothing will reach an engine");
        return manager;
    }
    manager->editor_ = editor;
    // The size is read once here; later changes arrive through setDisplaySize.
    manager->displaySize_ = editor->curDisplaySize();
    return manager;
}

// 0 covers both an editor that no longer exists and one that has no native handle, so callers need
// a single test.
int64_t ZanfoPipManager::editHandler() const {
    const std::shared_ptr<ZanfoPipManagerEditor> editor = editor_.lock();
    return editor ? editor->editorHandle() : 0;
}

void ZanfoPipManager::setDisplaySize(ZanfoSize displaySize) {
    if (!std::isfinite(displaySize.width) || !std::isfinite(displaySize.height)) {
        ZANFO_EDITOR_LOGE("setDisplaySize: %g x %g is not finite; ignored", displaySize.width,
                          displaySize.height);
        return;
    }
    // An unchanged size returns early and leaves the clips alone.
    if (displaySize == displaySize_) return;
    if (!(displaySize.width > 0.0 && displaySize.height > 0.0)) {
        ZANFO_EDITOR_LOGW("setDisplaySize: %g x %g has no area; the clips keep their geometry",
                          displaySize.width, displaySize.height);
    }
    displaySize_ = displaySize;
    // Loops over a copy of the track list, so the iteration stays valid if a call made from it
    // changes tracks_.
    for (const auto& track : std::vector(tracks_)) {
        for (const auto& controller : track->clipControllers())
            controller->clip()->setDisplaySize(displaySize);
    }
}

// The index is the track's place in the list, while the z position comes from a counter that is
// not wound back when a track goes. With three tracks at z n, n+1 and n+2, dropping the middle one
// and adding another gives the new track index 2 and z n+3.
std::shared_ptr<ZanfoPipTrackController> ZanfoPipManager::addTrack() {
    auto track = ZanfoPipTrackController::initWithZPosition(nextZPosition_);
    track->setIndex(static_cast<int32_t>(tracks_.size()));
    // The track refers back weakly; the manager already owns the track, so a strong reference
    // would form a cycle.
    track->setInnerDelegate(weak_from_this());
    tracks_.push_back(track);
    ++nextZPosition_;
    return track;
}

std::shared_ptr<ZanfoPipClipController> ZanfoPipManager::addClipWithType(uint64_t type,
                                                                         const std::string& path,
                                                                         ZanfoError* error) {
    if (editHandler() == 0) {
        ZANFO_EDITOR_LOGE("addClipWithType: no native editor; nothing added");
        PipFail(error, -1, kPipNotEditingAdd);
        return nullptr;
    }
    std::shared_ptr<ZanfoPipClip> clip = ZanfoPipClip::initWithClipType(type, path);
    // Starts the clip in the middle of the display: (360, 640) on 720 x 1280.
    clip->setCenter({displaySize_.width / 2.0, displaySize_.height / 2.0});
    // The null track asks for a new track of its own. The clip made here is only a template, as
    // addClipWithModel places a copy.
    return addClipWithModel(clip, nullptr, error);
}

std::shared_ptr<ZanfoPipClipController> ZanfoPipManager::addClipWithModel(
    const std::shared_ptr<ZanfoPipClip>& clip,
    const std::shared_ptr<ZanfoPipTrackController>& track, ZanfoError* error) {
    if (editHandler() == 0) {
        ZANFO_EDITOR_LOGE("addClipWithModel: no native editor; nothing added");
        PipFail(error, -1, kPipNotEditingAdd);
        return nullptr;
    }
    if (!clip) {
        ZANFO_EDITOR_LOGE("addClipWithModel: no clip; nothing added");
        PipFail(error, -2, "no clip");
        return nullptr;
    }
    // A foreign track is refused because hitTest and setDisplaySize walk only tracks_ and would
    // miss its clips.
    if (track && !holds(track)) {
        ZANFO_EDITOR_LOGE("addClipWithModel: the track is not one of the manager's; nothing added");
        PipFail(error, -2, "the track is not one of the manager's");
        return nullptr;
    }
    // The manager places its own copy.
    auto placed = std::dynamic_pointer_cast<ZanfoPipClip>(clip->copy());
    // Null when copy() gives nothing or an object that is not a ZanfoPipClip.
    if (!placed) {
        ZANFO_EDITOR_LOGE("addClipWithModel: the clip gave no copy");
        PipFail(error, -2, "the clip gave no copy");
        return nullptr;
    }
    placed->setDisplaySize(displaySize_);
    if (const std::string problem = PipClipProblem(*placed); !problem.empty()) {
        ZANFO_EDITOR_LOGE("addClipWithModel: %s; nothing added", problem.c_str());
        PipFail(error, -2, "invalid clip: " + problem);
        return nullptr;
    }
    // Without a track, the clip takes the z position that addTrack will hand out further down. The
    // track itself is made only after the engine accepts the clip, so a refusal leaves no empty
    // track behind.
    placed->updateZPosition(track ? track->zPosition() : nextZPosition_);
    const int32_t streamId = addPipClip(placed);
    if (streamId < 0) {
        ZANFO_EDITOR_LOGE("addClipWithModel: the engine refused the clip (%d); nothing added",
                          streamId);
        PipFail(error, streamId, PipInnerError(streamId));
        return nullptr;
    }
    // removePipClip later names the clip to the engine by this id.
    placed->updateStreamId(streamId);
    std::shared_ptr<ZanfoPipClipController> controller =
        ZanfoPipClipController::initWithClip(placed);
    const std::shared_ptr<ZanfoPipTrackController> target = track ? track : addTrack();
    target->insertClipController(controller, placed->startTime());
    controller->connect(shared_from_this());
    if (const std::shared_ptr<ZanfoPipManagerInnerDelegate> delegate = innerDelegate())
        delegate->onZanfoPipManagerDidAddClipController(*this, controller, target);
    // Runs last, so the delegate has been given the controller before any of its actions are
    // announced.
    controller->notifyAllActions();
    return controller;
}

bool ZanfoPipManager::removePipClipController(
    const std::shared_ptr<ZanfoPipClipController>& controller, ZanfoError* error) {
    if (!controller) {
        ZANFO_EDITOR_LOGW("removePipClipController: no clip controller");
        return false;
    }
    const std::shared_ptr<ZanfoPipTrackController> track = heldTrackOf(controller);
    if (!track) {
        ZANFO_EDITOR_LOGW("removePipClipController: a clip controller the manager does not hold");
        // A controller that is in none of the tracks but still names this manager as its service
        // is cut loose. The answer is still false, and the error is not filled in.
        if (controller->service().get() == this) controller->disconnect();
        return false;
    }
    if (editHandler() == 0) {
        ZANFO_EDITOR_LOGE("removePipClipController: no native editor; nothing removed");
        PipFail(error, -1, kPipNotEditingRemove);
        return false;
    }
    // Nothing in the lists has changed yet, so a refusal needs no undoing.
    if (const int32_t result = removePipClip(controller->clip()); result != 0) {
        ZANFO_EDITOR_LOGE("removePipClipController: the engine refused (%d); the clip stays",
                          result);
        PipFail(error, result, PipInnerError(result));
        return false;
    }
    // This may drop the track from the manager; the local shared_ptr keeps it alive for the
    // delegate's notice below.
    removeClip(controller, track);
    controller->disconnect();
    if (const std::shared_ptr<ZanfoPipManagerInnerDelegate> delegate = innerDelegate())
        delegate->onZanfoPipManagerDidRemoveClipController(*this, controller, track);
    return true;
}

bool ZanfoPipManager::movePipClipController(
    const std::shared_ptr<ZanfoPipClipController>& controller,
    const std::shared_ptr<ZanfoPipTrackController>& track, double startTime) {
    if (!controller) {
        ZANFO_EDITOR_LOGW("movePipClipController: no clip controller");
        return false;
    }
    const std::shared_ptr<ZanfoPipTrackController> from = heldTrackOf(controller);
    if (!from) {
        ZANFO_EDITOR_LOGW("movePipClipController: a clip controller the manager does not hold");
        return false;
    }
    if (track && !holds(track)) {
        ZANFO_EDITOR_LOGW("movePipClipController: the track is not one of the manager's");
        return false;
    }
    // The negated comparison rejects NaN as well as negative times; isfinite rejects infinity.
    if (!(startTime >= 0.0) || !std::isfinite(startTime)) {
        ZANFO_EDITOR_LOGW("movePipClipController: start %g s is no time on the timeline",
                          startTime);
        return false;
    }
    // Within the same track only the start time is set, and the delegate's move notice is not sent
    // from here. A null track cannot match, since from is not null, so it leads to a new track
    // below.
    if (track == from) {
        controller->clip()->setStartTime(startTime);
        return true;
    }
    const std::shared_ptr<ZanfoPipTrackController> target = track ? track : addTrack();
    // If the clip was alone on its track, that track goes too and the rest are renumbered. With
    // tracks A and B, moving A's only clip to a new track C leaves B at index 0 and C at 1.
    removeClip(controller, from);
    target->insertClipController(controller, startTime);
    if (const std::shared_ptr<ZanfoPipManagerInnerDelegate> delegate = innerDelegate())
        delegate->onZanfoPipManagerDidMoveClipController(*this, controller, from, target);
    return true;
}

std::shared_ptr<ZanfoPipClipController> ZanfoPipManager::hitTest(ZanfoPoint point,
                                                                 double time) const {
    // Walks from the last track to the first, so where clips overlap, the track added later wins.
    // Within a track, the first controller in its list that contains the point is taken.
    for (auto track = tracks_.rbegin(); track != tracks_.rend(); ++track) {
        for (const auto& controller : (*track)->clipControllers()) {
            if (controller->clip()->pointInside(point, time)) return controller;
        }
    }
    return nullptr;
}

void ZanfoPipManager::removeClip(const std::shared_ptr<ZanfoPipClipController>& controller,
                                 const std::shared_ptr<ZanfoPipTrackController>& track) {
    if (!track) return;
    track->removeClipController(controller);
    // Only an empty track that the manager holds is dropped. The holds test also guarantees that
    // the find below succeeds, as erasing the end iterator would be undefined.
    if (!track->clipControllers().empty() || !holds(track)) return;
    // Someone else may still hold the dropped track, so it must stop reporting its changes to this
    // manager.
    track->setInnerDelegate({});
    tracks_.erase(std::find(tracks_.begin(), tracks_.end(), track));
    // Keeps each index equal to the track's place in the list: after index 1 of three goes, the
    // old 2 becomes 1. The z positions are not touched here.
    for (size_t i = 0; i < tracks_.size(); ++i) tracks_[i]->setIndex(static_cast<int32_t>(i));
}

int32_t ZanfoPipManager::addPipClip(const std::shared_ptr<ZanfoPipClip>& clip) {
    if (!clip) {
        ZANFO_EDITOR_LOGE("addPipClip: no clip");
        return -2;
    }
    const int64_t handle = editHandler();
    if (handle == 0) {
        ZANFO_EDITOR_LOGE("addPipClip: no native editor");
        return -1;
    }
    const int32_t result = nerbo_add_pip(handle, PipRecordToSend(*clip));
    // Any result from 0 up is the new stream id. After a refusal the flag stays set, so the
    // changes still count as unsent.
    if (result >= 0) clip->nativePip()->resetModifyFlag();
    return result;
}

int32_t ZanfoPipManager::removePipClip(const std::shared_ptr<ZanfoPipClip>& clip) {
    if (!clip) {
        ZANFO_EDITOR_LOGE("removePipClip: no clip");
        return -2;
    }
    const int64_t handle = editHandler();
    if (handle == 0) {
        ZANFO_EDITOR_LOGE("removePipClip: no native editor");
        return -1;
    }
    return nerbo_remove_pip(handle, clip->streamId());
}

int32_t ZanfoPipManager::updatePipClip(const std::shared_ptr<ZanfoPipClip>& clip) {
    if (!clip) {
        ZANFO_EDITOR_LOGE("updatePipClip: no clip");
        return -2;
    }
    const int64_t handle = editHandler();
    if (handle == 0) {
        ZANFO_EDITOR_LOGE("updatePipClip: no native editor");
        return -1;
    }
    const int32_t result = nerbo_update_pip(handle, PipRecordToSend(*clip));
    // An update succeeds only with 0, whereas addPipClip takes any result from 0 up as success.
    if (result == 0) clip->nativePip()->resetModifyFlag();
    return result;
}

int32_t ZanfoPipManager::addFrameAnimation(const std::shared_ptr<ZanfoAction>& action) {
    if (!action) {
        ZANFO_EDITOR_LOGE("addFrameAnimation: no action");
        return -2;
    }
    const std::shared_ptr<ZanfoPipManagerEditor> editor = editor_.lock();
    // With no editor the answer is 0, not the -1 of the clip calls, so an action set without an
    // editor is no error.
    return editor ? editor->addFrameAnimation(action) : 0;
}

int32_t ZanfoPipManager::removeFrameAnimation(const std::shared_ptr<ZanfoAction>& action) {
    if (!action) {
        ZANFO_EDITOR_LOGE("removeFrameAnimation: no action");
        return -2;
    }
    const std::shared_ptr<ZanfoPipManagerEditor> editor = editor_.lock();
    return editor ? editor->removeFrameAnimation(action) : 0;
}

void ZanfoPipManager::onZanfoPipTrackControllerDidChangeClip(
    ZanfoPipTrackController&, const std::shared_ptr<ZanfoPipClipController>& clip) {
    // Passes a track's change on as a clip update; which track it came from is not forwarded.
    if (const std::shared_ptr<ZanfoPipManagerInnerDelegate> delegate = innerDelegate())
        delegate->onZanfoPipManagerDidUpdateClipController(*this, clip);
}

bool ZanfoPipManager::holds(const std::shared_ptr<ZanfoPipTrackController>& track) const {
    return track && std::find(tracks_.begin(), tracks_.end(), track) != tracks_.end();
}

std::shared_ptr<ZanfoPipTrackController> ZanfoPipManager::heldTrackOf(
    const std::shared_ptr<ZanfoPipClipController>& controller) const {
    std::shared_ptr<ZanfoPipTrackController> track = controller ? controller->track() : nullptr;
    // Both directions must agree: the controller's own track has to be in tracks_, and that track
    // has to list the controller. A null controller or track fails holds first, so the pointer is
    // not dereferenced.
    if (!holds(track) || track->findClipController(controller.get()) < 0) return nullptr;
    return track;
}

}  // namespace zanfo
