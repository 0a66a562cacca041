#pragma once
// Shared pieces of the sticker tests: a native editor of 640x360 over one testsrc2 clip made with
// the flat functions (exports through mode 2, prepare and start), a recording sticker-manager
// delegate, animated-sticker templates of numbered PNG pictures, and PSNR of one frame's box.

#include <any>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/edit/ZanfoStickerManager.h"
#include "engine/editor/EditorCallback.h"

namespace sticker_test {

constexpr int kWidth = 640;
constexpr int kHeight = 360;

// A testsrc2 clip of `seconds` at 640x360, 30 fps, with a sine tone.
bool MakeClip(const std::string& path, int seconds);

// Waits for an export's end or error.
class ExportWaiter : public zerivo::nerbo::EditorCallback {
  public:
    void OnProgress(int64_t, int64_t) override {}
    void OnEnd(int32_t code) override { Put(code); }
    void OnError(int32_t code) override { Put(code == 0 ? -1 : code); }
    // The end's code; 1 when none came within `timeout`.
    int32_t Wait(std::chrono::seconds timeout);

  private:
    void Put(int32_t code);
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    int32_t code_ = 0;
};

// A native editor initialised at 640x360 with `clip` as its one main-track clip over
// [0, clipSeconds); released on destruction.
class FlatEditor {
  public:
    FlatEditor(const std::string& clip, int clipSeconds);
    ~FlatEditor();
    FlatEditor(const FlatEditor&) = delete;
    FlatEditor& operator=(const FlatEditor&) = delete;

    int64_t handle() const { return handle_; }
    // Init and the clip were taken.
    bool ok() const { return ok_; }
    // Exports the edit to `out` and waits for the end: the end's code (0 done).
    int32_t Export(const std::string& out);

  private:
    ExportWaiter waiter_;
    int64_t handle_ = 0;
    bool ok_ = false;
};

// Records the tasks the service of a native editor receives from now on, with their records
// (EditorServiceHooks::onTask). The hook stays with the service; it shares its records with it.
class ServiceTasks {
  public:
    struct Task {
        std::string name;
        std::any record;
    };
    explicit ServiceTasks(int64_t handle);

    std::vector<std::string> Names() const;
    size_t Count(const std::string& name) const;
    // The records of the tasks named `name`, in order, as T.
    template <typename T>
    std::vector<T> Records(const std::string& name) const {
        std::vector<T> out;
        std::lock_guard<std::mutex> lock(state_->mutex);
        for (const Task& task : state_->tasks) {
            if (task.name != name) continue;
            if (const T* record = std::any_cast<T>(&task.record)) out.push_back(*record);
        }
        return out;
    }
    void Clear();

  private:
    struct State {
        mutable std::mutex mutex;
        std::vector<Task> tasks;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Records the manager's calls as "add <stickerId>" and "remove <stickerId>".
class RecordingStickerDelegate : public zanfo::ZanfoStickerManagerDelegate {
  public:
    void onZanfoStickerManagerDidAddStickerController(
        zanfo::ZanfoStickerManager& manager,
        const std::shared_ptr<zanfo::ZanfoRenderBaseController>& controller) override;
    void onZanfoStickerManagerWillRemoveStickerController(
        zanfo::ZanfoStickerManager& manager,
        const std::shared_ptr<zanfo::ZanfoRenderBaseController>& controller) override;
    std::vector<std::string> calls;
    // Whether the removed controller was still listed when the manager told of it.
    std::vector<bool> listedAtRemoval;
};

// A PNG of `width` x `height` in the flat colour `colour` (ffmpeg's colour syntax), opaque.
// The box the sticker tests place their 180x90 picture in: centred on the 640x360 display.
constexpr int kBoxX = 230, kBoxY = 135, kBoxW = 180, kBoxH = 90;

// ffmpeg's composition of `plain` (a 3 s export) with `picture` scaled to the box, through
// `pictureFilter`, laid over the box while `enable` holds, written to `out` (FFV1).
bool OverlayReference(const std::string& plain, const std::string& picture,
                      const std::string& pictureFilter, const std::string& enable,
                      const std::string& out);
// Expects `out` within 30 dB of `reference` (a fade-in over [1 s, 2 s)): whole, over [1 s, 2 s)
// and in the box at 1.5 s; prints the three figures after `label`.
void ExpectFadeInMatches(const std::string& out, const std::string& reference,
                         const std::string& label);
// RGB bytes of every frame of `file`.
std::vector<uint8_t> RgbFrames(const std::string& file);

bool MakeFlatPicture(const std::string& path, const std::string& colour, int width, int height);

// The template of the animated-sticker test: pictures a1 ... a6.png in six flat colours, 64x64,
// frames every 0.25 s from 0 to 1.25 s, three sections of 0.5 s (the middle one extendable,
// uncapped; the outer ones capped at their length), "du" 1.5, "x"/"y" 320, "w"/"h" 160.
bool MakeSixFrameTemplate(const std::string& folder);
// The colours of a1 ... a6.
const std::vector<std::string>& SixFrameColours();

// PSNR of the box (x, y, w, h) of frame `frameA` of video `a` against frame `frameB` of `b`.
double BoxPsnr(const std::string& a, int frameA, const std::string& b, int frameB, int x, int y,
               int w, int h);

}  // namespace sticker_test
