#pragma once
// Shared pieces of the picture-in-picture manager's tests: a native editor made through the flat
// functions (create, init at a display size, one testsrc2 main clip; for exports the encoder
// settings, export mode and prepare, then start and a wait for the end), the editor side the
// manager asks (its handle, display size, frame animations) and an inner delegate that records
// what the manager tells.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/edit/ZanfoPipManager.h"
#include "api/edit/ZanfoPipManagerEditor.h"
#include "api/edit/ZanfoPipManagerInnerDelegate.h"
#include "engine/editor/EditorCallback.h"
#include "testing/TestKit.h"

namespace pip_test {

// A testsrc2 H.264 clip at 30 fps with a sine tone (none when `withAudio` is false).
bool MakeTestsrc2Clip(const std::string& path, int width, int height, double seconds,
                      bool withAudio = true);

// Counts the ends and errors of exports.
class EndCallback : public zerivo::nerbo::EditorCallback {
  public:
    EndCallback() { renderFlags = 0; }
    void OnProgress(int64_t, int64_t) override {}
    void OnEnd(int32_t) override { ++ends; }
    void OnError(int32_t code) override {
        error = code;
        ++ends;
    }
    std::atomic<int32_t> ends{0};
    std::atomic<int32_t> error{0};
};

// Checks a re-layering pair of exports: `before` has the upper clip over the overlap (ffmpeg
// reference `upperOnTop`), `after`, made once the lower clip moved to a new top track, has that
// clip over it (`movedOnTop`); each export is far from the other order there, and the lower
// clip's own part (`lowerOnly`) matches both times. `overlap` and `lowerOnly` are filter chains
// cutting the two regions out. Prints the figures after `label`.
void ExpectReLayered(const std::string& before, const std::string& after,
                     const std::string& upperOnTop, const std::string& movedOnTop,
                     const std::string& overlap, const std::string& lowerOnly, const char* label);

// One native editor: created and initialised at width x height with `mainClip` from 0 for
// `seconds`; released on destruction. handle() is 0 when a step failed (logged by gtest).
class NativePipEditor {
  public:
    NativePipEditor(int32_t width, int32_t height, const std::string& mainClip, double seconds);
    ~NativePipEditor();
    NativePipEditor(const NativePipEditor&) = delete;
    NativePipEditor& operator=(const NativePipEditor&) = delete;
    int64_t handle() const { return handle_; }

    // Encoder settings (30 fps, libx264 quality), the output, export mode and prepare; true when
    // each answered 0.
    bool PrepareExport(const std::string& out);
    // Starts the prepared export and waits for its end, then stops; true without an error. The
    // editor can then be prepared for another export.
    bool RunExport();

  private:
    EndCallback callback_;
    int64_t handle_ = 0;
};

// The editor side the manager asks: a handle (0 when it has none), a display size and frame
// animations that it records and answers with `animationAnswer`.
class PipTestEditor : public zanfo::ZanfoPipManagerEditor {
  public:
    int64_t editorHandle() const override { return handle; }
    zanfo::ZanfoSize curDisplaySize() const override { return display; }
    int32_t addFrameAnimation(const std::shared_ptr<zanfo::ZanfoAction>& action) override;
    int32_t removeFrameAnimation(const std::shared_ptr<zanfo::ZanfoAction>& action) override;

    int64_t handle = 0;
    zanfo::ZanfoSize display{720.0, 1280.0};
    int32_t animationAnswer = 0;
    // "add <targetID>" / "remove <targetID>", in order.
    std::vector<std::string> animations;
};

// Records each call as one line: "add <stream> <track index>", "update <stream>",
// "move <stream> <from index> <to index>", "remove <stream> <from index>".
class RecordingPipDelegate : public zanfo::ZanfoPipManagerInnerDelegate {
  public:
    void onZanfoPipManagerDidAddClipController(
        zanfo::ZanfoPipManager&, const std::shared_ptr<zanfo::ZanfoPipClipController>& clip,
        const std::shared_ptr<zanfo::ZanfoPipTrackController>& track) override;
    void onZanfoPipManagerDidUpdateClipController(
        zanfo::ZanfoPipManager&,
        const std::shared_ptr<zanfo::ZanfoPipClipController>& clip) override;
    void onZanfoPipManagerDidMoveClipController(
        zanfo::ZanfoPipManager&, const std::shared_ptr<zanfo::ZanfoPipClipController>& clip,
        const std::shared_ptr<zanfo::ZanfoPipTrackController>& from,
        const std::shared_ptr<zanfo::ZanfoPipTrackController>& to) override;
    void onZanfoPipManagerDidRemoveClipController(
        zanfo::ZanfoPipManager&, const std::shared_ptr<zanfo::ZanfoPipClipController>& clip,
        const std::shared_ptr<zanfo::ZanfoPipTrackController>& from) override;

    std::vector<std::string> calls;
};

}  // namespace pip_test
