#pragma once
// The editor's picture-in-picture manager: the clips of the edit on layered tracks (bottom first;
// a track's index is its place, its layer is fixed when it is made: 1, 2, 3 ... and never
// reused), a controller for each clip, and the clips' engine records, added, updated and removed
// through the editor's flat functions (nerbo_add_pip, nerbo_update_pip, nerbo_remove_pip) on the
// editor's native handle. The inner delegate (ZanfoPipManagerInnerDelegate.h) hears every add,
// update, move and removal the engine took; the editor records them in the project.
//
// addClipWithModel places a copy of the clip (the caller's object is left alone) with the
// manager's display size and its track's layer (a new top track without one); the engine's stream
// id becomes the copy's. Nothing is placed, and the answer is none with an error of the domain
// kZanfoPipErrorDomain (logged), for: no native handle (-1 "Please call starEdit before add"), no
// clip or a track the manager does not hold (-2), a clip the engine cannot show (-2: no source
// path, no picture in its source, a negative or empty range), an engine refusal r (r
// "inner error: r"). removePipClipController removes the clip from the engine, then from its
// track (an emptied track leaves the list; the others are renumbered, keep their layers); a
// refusal keeps it placed. movePipClipController re-times a clip on its own track, or moves it to
// another track (a new top track without one), whose layer it takes. Controllers that the manager
// does not hold, and tracks of another manager, are refused (logged) and change nothing.
//
// The engine gets a copy of a clip's record, first brought up to date from the clip
// (ZanfoPipClip::syncToNativePip): the engine keeps what it is given and reads it on its own
// thread, while the clip's record changes with every edit. Once the engine took a copy, the
// clip's record clears its change flags. Frame animations of the clips go to the editor's
// (ZanfoPipManagerEditor.h). A move does not roll back when the engine refuses the
// update that re-layers or re-times the clip (logged by its controller; nothing is recorded).
//
// Thread contract: the thread that drives the editor (the main queue); no locks; each engine call
// waits for the native editor, so a result is final when it returns. Ownership: held by
// std::shared_ptr (initWithEditor) by its editor; the editor and the inner delegate are held
// weakly, tracks strongly; the clip controllers hold the manager weakly as their service.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/edit/ZanfoPipManagerEditor.h"
#include "api/edit/ZanfoPipManagerInnerDelegate.h"
#include "api/edit/ZanfoPipTrackController.h"
#include "api/edit/ZanfoPipTrackControllerInnerDelegate.h"
#include "api/edit/objects/ZanfoFrameAnimationProtocol.h"
#include "api/edit/objects/ZanfoIPipClipRender.h"
#include "api/edit/objects/ZanfoPipClipController.h"
#include "sdk/ZanfoError.h"

namespace zanfo {

inline constexpr const char* kZanfoPipErrorDomain = "com.zanfo.nerbo.pip";

class ZanfoPipManager : public ZanfoIPipClipRender,
                        public ZanfoFrameAnimationProtocol,
                        public ZanfoPipTrackControllerInnerDelegate,
                        public std::enable_shared_from_this<ZanfoPipManager> {
    struct PrivateTag {};

  public:
    // A manager of the editor's clips, with the editor's current display size; no tracks, next
    // layer 1.
    static std::shared_ptr<ZanfoPipManager> initWithEditor(
        const std::shared_ptr<ZanfoPipManagerEditor>& editor);
    explicit ZanfoPipManager(PrivateTag) {}
    ZanfoPipManager(const ZanfoPipManager&) = delete;
    ZanfoPipManager& operator=(const ZanfoPipManager&) = delete;

    // Forgets the editor: no later call reaches the engine.
    void destory() { editor_.reset(); }
    // The editor's native handle; 0 without an editor or when it holds none.
    int64_t editHandler() const;

    std::shared_ptr<ZanfoPipManagerInnerDelegate> innerDelegate() const {
        return innerDelegate_.lock();
    }
    void setInnerDelegate(std::weak_ptr<ZanfoPipManagerInnerDelegate> delegate) {
        innerDelegate_ = std::move(delegate);
    }
    int32_t nextZPosition() const { return nextZPosition_; }
    // A copy of the track list, bottom first.
    std::vector<std::shared_ptr<ZanfoPipTrackController>> trackControllers() const {
        return tracks_;
    }
    ZanfoSize displaySize() const { return displaySize_; }
    // Stores a size that differs and hands it to every clip. A side of 0 is stored too (logged):
    // the clips then keep their relative geometry and the engine records their last values.
    void setDisplaySize(ZanfoSize displaySize);

    // A new top track (layer nextZPosition, which then grows by 1).
    std::shared_ptr<ZanfoPipTrackController> addTrack();

    // A clip of the type over the file (its facts read from it), centred in the display, placed on
    // a new top track. See the header comment for the refusals.
    std::shared_ptr<ZanfoPipClipController> addClipWithType(uint64_t type, const std::string& path,
                                                            ZanfoError* error = nullptr);
    std::shared_ptr<ZanfoPipClipController> addClipWithModel(
        const std::shared_ptr<ZanfoPipClip>& clip,
        const std::shared_ptr<ZanfoPipTrackController>& track, ZanfoError* error = nullptr);
    // false without an error for no controller or one the manager does not hold (it is then
    // disconnected from this manager); false with an error without a handle (-1 "Please call
    // starEdit before remove") or when the engine refused (r "inner error: r").
    bool removePipClipController(const std::shared_ptr<ZanfoPipClipController>& controller,
                                 ZanfoError* error = nullptr);
    // false for no controller, one the manager does not hold, or a track of another manager.
    bool movePipClipController(const std::shared_ptr<ZanfoPipClipController>& controller,
                               const std::shared_ptr<ZanfoPipTrackController>& track,
                               double startTime);
    // The controller of the topmost clip shown at `time` (seconds) whose box holds the point
    // (display units): tracks from the top, each in its order; none when no clip does.
    std::shared_ptr<ZanfoPipClipController> hitTest(ZanfoPoint point, double time) const;

    // The track takes the controller off; an emptied track leaves the list (its delegate cleared)
    // and the tracks left are renumbered from 0.
    void removeClip(const std::shared_ptr<ZanfoPipClipController>& controller,
                    const std::shared_ptr<ZanfoPipTrackController>& track);

    // ZanfoIPipClipRender: -1 (logged) without a handle, -2 for no clip; else the engine's answer.
    int32_t addPipClip(const std::shared_ptr<ZanfoPipClip>& clip) override;
    int32_t removePipClip(const std::shared_ptr<ZanfoPipClip>& clip) override;
    int32_t updatePipClip(const std::shared_ptr<ZanfoPipClip>& clip) override;

    // The editor's answer; 0 without an editor; -2 (logged) for no action.
    int32_t addFrameAnimation(const std::shared_ptr<ZanfoAction>& action) override;
    int32_t removeFrameAnimation(const std::shared_ptr<ZanfoAction>& action) override;

    void onZanfoPipTrackControllerDidChangeClip(
        ZanfoPipTrackController& track,
        const std::shared_ptr<ZanfoPipClipController>& clip) override;

  private:
    // Whether the track is one of the manager's.
    bool holds(const std::shared_ptr<ZanfoPipTrackController>& track) const;
    // The controller's track when the manager holds it and the track lists the controller.
    std::shared_ptr<ZanfoPipTrackController> heldTrackOf(
        const std::shared_ptr<ZanfoPipClipController>& controller) const;

    std::weak_ptr<ZanfoPipManagerEditor> editor_;
    std::weak_ptr<ZanfoPipManagerInnerDelegate> innerDelegate_;
    std::vector<std::shared_ptr<ZanfoPipTrackController>> tracks_;
    ZanfoSize displaySize_;
    int32_t nextZPosition_ = 1;
};

}  // namespace zanfo
