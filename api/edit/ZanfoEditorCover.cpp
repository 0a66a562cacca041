// The editor's watermark and tail picture, its cover picture ("cover.jpg", refreshed from the
// engine's screen capture) and drafts.

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "api/edit/ZanfoEditor.h"
#include "api/edit/ZanfoEditorLog.h"
#include "api/edit/ZanfoEditorPicture.h"
#include "api/project/KTPFileSystem.h"
#include "api/project/KTPGlobalWatermarkTrack.h"
#include "api/project/ZanfoDraftManager.h"
#include "engine/core/task/CoreTask.h"
#include "engine/core/task/MainQueue.h"
#include "engine/core/task/SerialTaskQueue.h"
#include "engine/editor/native/NerboEditorLimits.h"
#include "platform/Mutex.h"
#include "platform/MutexLock.h"
#include "platform/image/JpegFile.h"
#include "sdk/ZanfoSDKImage.h"

namespace zanfo {
namespace detail {

// What the engine's render thread reads when a frame is captured: atomics and a clock under a
// lock, refreshed on the main queue. Shared by the editor and the capture callback, which the
// engine keeps until the native editor is released.
struct EditorCoverState {
    // The project's change time and custom flag as of its last save (refreshCoverSnapshot).
    std::atomic<double> modifiedTime{0.0};
    // While this is set, the capture callback returns before it reads any pixels, so a cover
    // marked as custom is not replaced by a captured frame.
    std::atomic<bool> custom{false};
    // The cover clock's time of the last automatic write; written on the render thread.
    std::atomic<double> lastSaveTime{0.0};
    // Writes that reached the main queue.
    std::atomic<int64_t> writes{0};
    // The task folder's cover file: the only file the automatic refresh writes.
    std::string coverPath;

    // Guards the two members below, which are not atomic: setCoverClock may replace the clock
    // while the render thread is copying it in Now().
    platform::Mutex mutex;
    ZanfoEditor::CoverClock clock GUARDED_BY(mutex);
    // The editor's cover thread, made at the first write.
    std::shared_ptr<avbase::SerialTaskQueue> writer GUARDED_BY(mutex);

    // Stops the cover thread when the last owner lets go. The write tasks hold this state through
    // a weak pointer, so a task still queued there does not keep it alive.
    ~EditorCoverState() {
        platform::MutexLock lock(mutex);
        if (writer) writer->Stop();
    }

    // Seconds on the cover clock, or on the system clock since its epoch when no clock is set. The
    // clock is copied under the lock and called outside it, so a clock that is slow, or that calls
    // back into setCoverClock, neither blocks nor deadlocks on the mutex.
    double Now() {
        ZanfoEditor::CoverClock copy;
        {
            platform::MutexLock lock(mutex);
            copy = clock;
        }
        if (copy) return copy();
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    }

    // Creation happens under the lock, so concurrent callers get the same queue. The returned
    // pointer keeps the queue alive after the lock is released.
    std::shared_ptr<avbase::SerialTaskQueue> Writer() {
        platform::MutexLock lock(mutex);
        if (!writer)
            writer = avbase::SerialTaskQueue::Create(avbase::kQueueModeOwnThread, "zanfo_cover");
        return writer;
    }
};

}  // namespace detail

namespace {

// Least time of the cover clock between two automatic cover writes.
constexpr double kCoverThrottleSeconds = 2.0;
// The capture window: frames within 0.5 s of 0.5 s.
constexpr int64_t kCoverCaptureTimeUs = 500000;
constexpr int64_t kCoverCaptureToleranceUs = 500000;
constexpr double kCoverJpegQuality = 1.0;
// The watermark covers the whole timeline: the engine's longest span, 24 h, which it reads as "to
// the end" (a longer one is refused).
constexpr int64_t kWatermarkDurationUs = zerivo::nerbo::kNerboMaxTimeUs;
// Goes to the engine both when a watermark view is added and when the previous one is deleted, so
// the two calls must keep using the same value.
constexpr int32_t kWatermarkViewType = 1;

// Writes width x height RGBA pixels (top row first) as the JPEG cover at `path`, atomically.
bool CoverWriteJpeg(const std::string& path, const uint8_t* rgba, uint32_t width, uint32_t height) {
    // The rows are tightly packed, four bytes a pixel: a width of 1920 gives a stride of 7680. The
    // cast comes before the multiplication, so the product is computed in size_t and not in 32
    // bits.
    const platform::JpegWriteStatus status =
        platform::WriteJpegRgba(path, width, height, rgba, size_t(width) * 4, kCoverJpegQuality);
    if (status != platform::JpegWriteStatus::kOk) {
        ZANFO_EDITOR_LOGW("cover %s not written: %s", path.c_str(),
                          platform::JpegWriteStatusText(status));
        return false;
    }
    return true;
}

// False for a missing or empty path and for a directory. The error_code overload keeps the file
// system from throwing; a path that cannot be examined counts as absent.
bool CoverFileExists(const std::optional<std::string>& path) {
    std::error_code error;
    return path && !path->empty() && std::filesystem::is_regular_file(*path, error);
}

// The placement of a box (output pixels) as fractions of the output: centre, width, height.
struct WatermarkBox {
    float x = 0, y = 0, width = 0, height = 0;
};

// Example: a frame at (100, 50) of 200 x 100 on an output of 1000 x 500 gives the centre (0.2,
// 0.2), width 0.2 and height 0.2. The position is checked for finiteness only, so a frame reaching
// past the output's edges is accepted. A refusal is logged here under `operation`, so callers need
// not log it again.
std::optional<WatermarkBox> WatermarkBoxOf(const ZanfoRect& frame, ZanfoSize output,
                                           const char* operation) {
    const double values[] = {frame.origin.x, frame.origin.y, frame.size.width, frame.size.height};
    bool good =
        output.width >= 1 && output.height >= 1 && frame.size.width > 0 && frame.size.height > 0;
    // The size comparisons above already fail for NaN but let infinity through, and the origin has
    // not been compared at all.
    for (double v : values) good = good && std::isfinite(v);
    if (good) {
        const WatermarkBox box{float((frame.origin.x + frame.size.width / 2) / output.width),
                               float((frame.origin.y + frame.size.height / 2) / output.height),
                               float(frame.size.width / output.width),
                               float(frame.size.height / output.height)};
        // Checked again after narrowing: a finite double such as 1e300 lies beyond the range of
        // float.
        good = std::isfinite(box.x) && std::isfinite(box.y) && std::isfinite(box.width) &&
               std::isfinite(box.height);
        if (good) return box;
    }
    ZANFO_EDITOR_LOGE("%s: frame (%f, %f, %f, %f) on an output of %f x %f is refused", operation,
                      frame.origin.x, frame.origin.y, frame.size.width, frame.size.height,
                      output.width, output.height);
    return std::nullopt;
}

}  // namespace

// ---- Watermarks ----

int32_t ZanfoEditor::setWaterMark(const std::shared_ptr<ZanfoEffectImage>& image) {
    mirdle_sendCommonInterface("-[ZanfoEditor(Exporter) setWaterMark:]");
    if (!image || image->path().value_or("").empty()) {
        ZANFO_EDITOR_LOGE("setWaterMark: %s", image ? "the image has no path" : "no image");
        return -2;
    }
    // Must come before impl_addWatermarkView, which takes the fractions of the box from the
    // image's display size.
    image->setDisplaySize(outputSize_);
    if (checkServiceState()) {
        const int32_t result = impl_addWatermarkView(image);
        if (result < 0) return result;
    } else if (!detail::LoadEditorPicture(*image->path()) ||
               !WatermarkBoxOf(image->frame(), outputSize_, "setWaterMark")) {
        // Not shown now: still only a picture that decodes, in a usable frame, is recorded.
        return -2;
    }
    // Recorded only now because impl_addWatermarkView still looks up the previous watermark in the
    // project to remove its view.
    proj_applyWatermark(image);
    return 0;
}

// Returns the engine's view id, -2 for a picture that does not load or an unusable frame, -4
// without a native editor, or the engine's negative code. Nothing in the engine or the image is
// changed before the new view has been accepted.
int32_t ZanfoEditor::impl_addWatermarkView(const std::shared_ptr<ZanfoEffectImage>& image) {
    const std::string path = image->path().value_or("");
    const platform::RgbaImageRef picture = detail::LoadEditorPicture(path);
    if (!picture) return -2;
    const std::optional<WatermarkBox> box =
        WatermarkBoxOf(image->frame(), image->displaySize(), "watermark");
    if (!box) return -2;
    const int64_t handle = editorHandle();
    if (handle == 0) return -4;
    // The engine takes premultiplied RGBA.
    const std::vector<uint8_t> pixels = pemrik_dataRGBAFromImage(picture);
    const int32_t id = nerbo_editor_add_img_view(
        handle, int32_t(picture->width()), int32_t(picture->height()),
        int32_t(picture->bytesPerRow()), pixels.data(), box->x, box->y, box->width, box->height,
        0.0f, 0, kWatermarkDurationUs, false, kWatermarkViewType);
    if (id < 0) {
        ZANFO_EDITOR_LOGE("watermark %s refused by the engine: %d", path.c_str(), id);
        return id;
    }
    // The previous watermark leaves the engine once the new one is in.
    const auto project = getEditorProject();
    const auto previous = project ? project->timeline()->watermark() : nullptr;
    if (previous && previous->editorWatermark() && previous->editorWatermark() != image) {
        const int32_t old = previous->editorWatermark()->getNodeID();
        // An id of 0 means there is no view to delete, and the comparison with the new id keeps
        // the view just added from being removed.
        if (old != 0 && old != id) nerbo_editor_delete_view(handle, old, kWatermarkViewType);
    }
    image->setEffectVid(id);
    return id;
}

// Either branch runs impl_checkTail, directly or through impl_addTailView, so a tail is recorded
// under the same conditions whether or not the engine is there to show it. The display size is set
// first because that check reads it.
int32_t ZanfoEditor::setTailWaterMark(const std::shared_ptr<ZanfoEffectImage>& image) {
    mirdle_sendCommonInterface("-[ZanfoEditor(Exporter) setTailWaterMark:]");
    if (!image || image->path().value_or("").empty()) {
        ZANFO_EDITOR_LOGE("setTailWaterMark: %s", image ? "the image has no path" : "no image");
        return -2;
    }
    image->setDisplaySize(outputSize_);
    const int32_t result = checkServiceState() ? impl_addTailView(image) : impl_checkTail(*image);
    if (result < 0) return result;
    proj_applyTailWatermark(image);
    return 0;
}

// Tests the picture, frame and time span without touching the engine. A span of 3.0 to 5.0 s gives
// 2,000,000 us; an empty span passes, and one that ends before it starts is refused.
int32_t ZanfoEditor::impl_checkTail(const ZanfoEffectImage& image) const {
    if (!detail::LoadEditorPicture(image.path().value_or(""))) return -2;
    const std::optional<WatermarkBox> box =
        WatermarkBoxOf(image.frame(), image.displaySize(), "setTailWaterMark");
    const std::optional<int64_t> duration =
        SecondsToEngineTime(image.endTime() - image.startTime());
    // No log here, as WatermarkBoxOf has already reported the frame.
    if (!box) return -2;
    if (!duration || *duration < 0) {
        ZANFO_EDITOR_LOGE("setTailWaterMark: span %f..%f is refused", image.startTime(),
                          image.endTime());
        return -2;
    }
    return 0;
}

int32_t ZanfoEditor::impl_addTailView(const std::shared_ptr<ZanfoEffectImage>& image) {
    const int32_t checked = impl_checkTail(*image);
    if (checked < 0) return checked;
    const std::string path = image->path().value_or("");
    // This dereference and the next rely on impl_checkTail having just accepted the same frame,
    // display size and times. If that check is loosened, these two lines need their own tests.
    const WatermarkBox box = *WatermarkBoxOf(image->frame(), image->displaySize(), "tail");
    const int64_t duration = *SecondsToEngineTime(image->endTime() - image->startTime());
    const int64_t handle = editorHandle();
    if (handle == 0) return -4;
    // The size goes before the centre here, the reverse of nerbo_editor_add_img_view. The engine
    // is given the picture's path and not its pixels.
    const int32_t result =
        nerbo_editor_set_tail(handle, path.c_str(), box.width, box.height, box.x, box.y, duration);
    if (result < 0) {
        ZANFO_EDITOR_LOGE("tail %s refused by the engine: %d", path.c_str(), result);
        return result;
    }
    image->setEffectVid(result);
    return result;
}

// ---- Cover ----

std::shared_ptr<detail::EditorCoverState> ZanfoEditor::coverState() {
    if (!coverState_) {
        coverState_ = std::make_shared<detail::EditorCoverState>();
        coverState_->coverPath = KTPFileSystem::CoverFilePath(taskPath_);
        if (projectManager_) {
            projectManager_->setSaveObserver([weak = weak_from_this()] {
                if (auto editor = weak.lock()) editor->refreshCoverSnapshot();
            });
        }
        // Has to follow the assignment of coverState_, since refreshCoverSnapshot does nothing
        // while that is null.
        refreshCoverSnapshot();
    }
    return coverState_;
}

void ZanfoEditor::refreshCoverSnapshot() {
    const auto project = getEditorProject();
    if (!coverState_ || !project) return;
    coverState_->modifiedTime.store(project->innerModifiedTime());
    coverState_->custom.store(project->isCustomCover());
}

// Creates the state if needed, so a clock can be set before the first capture. An empty clock
// brings back the system clock. Its seconds are compared with the project's modified time, so both
// must count from the same origin.
void ZanfoEditor::setCoverClock(CoverClock clock) {
    const auto state = coverState();
    platform::MutexLock lock(state->mutex);
    state->clock = std::move(clock);
}

// Does not create the state: 0.0 also stands for no automatic write yet.
double ZanfoEditor::lastCoverSaveTime() const {
    return coverState_ ? coverState_->lastSaveTime.load() : 0.0;
}

int64_t ZanfoEditor::coverWriteCount() const {
    return coverState_ ? coverState_->writes.load() : 0;
}

// Tries the cheapest source first: the cover the project names, then a cover file already in the
// task folder, which is only recorded, and last a drawn frame, encoded on the calling thread.
// Failure is at most logged, so a caller cannot count on a cover afterwards.
void ZanfoEditor::makeCoverExist() {
    const auto project = getEditorProject();
    if (!project || !projectManager_) return;
    if (CoverFileExists(project->cover()->path())) return;
    const std::string path = KTPFileSystem::CoverFilePath(taskPath_);
    if (CoverFileExists(path)) {
        project->cover()->setPath(path);
        projectManager_->saveWithoutChange();
        return;
    }
    const int64_t handle = editorHandle();
    if (handle == 0) return;
    std::shared_ptr<uint8_t[]> pixels;
    uint32_t width = 0;
    uint32_t height = 0;
    const int32_t result = nerbo_editor_draw_to_buffer(handle, 0, &pixels, &width, &height);
    if (result != 0 || !pixels || width == 0 || height == 0) {
        ZANFO_EDITOR_LOGW("no cover: the first frame was not drawn (%d)", result);
        return;
    }
    if (!CoverWriteJpeg(path, pixels.get(), width, height)) return;
    project->cover()->setPath(path);
    projectManager_->saveWithoutChange();
}

void ZanfoEditor::asyncUpdateCover() {
    const int64_t handle = editorHandle();
    if (handle == 0 || !projectManager_) return;
    const auto state = coverState();
    // coverState() refreshes the snapshot only when it creates the state, so later calls need this
    // to give the callback current values.
    refreshCoverSnapshot();
    // Runs on the render thread: it reads the state's atomics and clock only, and hands the
    // pixels to the cover thread, which hands the result to the main queue.
    auto capture = [state, weak = weak_from_this()](
                       int64_t, const zerivo::nerbo::ScreenCaptureReader& read) {
        if (state->custom.load()) return;
        const double last = state->lastSaveTime.load();
        // Example: last write at 100.0, project changed at 101.0. A frame at 101.5 passes this
        // test but fails the next, as 101.5 is below 102.0. A frame at 102.0 is written and
        // becomes the last time; further frames then stop here until a change later than 102.0.
        // The pixels are read only after these tests, so most frames cost a few loads.
        if (!(state->modifiedTime.load() > last)) return;
        const double now = state->Now();
        if (!(now >= last + kCoverThrottleSeconds)) return;
        std::shared_ptr<uint8_t[]> pixels;
        uint32_t width = 0;
        uint32_t height = 0;
        if (!read || read(&pixels, &width, &height) != 0 || !pixels || width == 0 || height == 0) {
            return;
        }
        // Set before the task is posted, so frames arriving while the JPEG is still being encoded
        // are already throttled.
        state->lastSaveTime.store(now);
        const std::string path = state->coverPath;
        // The shared pixel buffer lives as long as the task. The state is captured weakly because
        // it owns the queue this task runs on, and its destructor stops that queue.
        auto write = [pixels, width, height, path, weak, state = std::weak_ptr(state)] {
            if (!CoverWriteJpeg(path, pixels.get(), width, height)) return;
            // The project is changed on the main queue only. If the editor is gone by then, the
            // file stays written but is neither recorded nor counted.
            avbase::MainQueue::Async(AVBASE_FROM_HERE, [path, weak, state] {
                const auto editor = weak.lock();
                const auto project = editor ? editor->getEditorProject() : nullptr;
                if (!project) return;
                project->cover()->setPath(path);
                editor->projectManager()->saveWithoutChange();
                if (const auto shared = state.lock()) shared->writes.fetch_add(1);
            });
        };
        state->Writer()->PostTask(avbase::CoreTask::create(
            AVBASE_FROM_HERE, "cover", avbase::kTaskTypeCommand, std::move(write)));
    };
    const int32_t result = nerbo_editor_async_screen_capture(
        handle, kCoverCaptureTimeUs, kCoverCaptureToleranceUs, std::move(capture));
    if (result != 0) ZANFO_EDITOR_LOGW("cover refresh not registered: %d", result);
}

platform::RgbaImageRef ZanfoEditor::screenCapture() {
    const int64_t handle = editorHandle();
    if (handle == 0) return nullptr;
    std::shared_ptr<uint8_t[]> pixels;
    uint32_t width = 0;
    uint32_t height = 0;
    const int32_t result = nerbo_editor_draw_to_buffer(handle, -1, &pixels, &width, &height);
    // A null buffer or a zero side is refused even with a success code, as the span below is built
    // from these values.
    if (result != 0 || !pixels || width == 0 || height == 0) return nullptr;
    // The engine's rows come top row first already: nothing to turn over.
    return pemrik_imageWithRawData(
        std::span<const uint8_t>(pixels.get(), size_t(width) * height * 4), int32_t(width),
        int32_t(height), false);
}

// A null image, or one that cannot be converted to straight alpha, reaches the project as no
// picture.
void ZanfoEditor::updateCover(const platform::RgbaImageRef& image) {
    const auto project = getEditorProject();
    if (!project) return;
    std::optional<ZanfoTextImage> picture;
    if (image) {
        if (const platform::RgbaImageRef straight =
                image->ConvertedTo(platform::ImageAlphaInfo::kLast)) {
            picture = ZanfoTextImage{straight->width(), straight->height(), straight->pixels()};
        }
    }
    project->updateCover(picture ? &*picture : nullptr, taskPath_);
    // Passes the custom flag on at once; otherwise the capture callback would go by the old one
    // until the next save.
    refreshCoverSnapshot();
}

// ---- Drafts ----

std::shared_ptr<ZanfoDraft> ZanfoEditor::saveToDraft(
    const std::shared_ptr<ZanfoDraftManager>& manager) {
    const auto project = getEditorProject();
    if (!manager || !project) {
        ZANFO_EDITOR_LOGE("saveToDraft: %s", manager ? "no project" : "no draft manager");
        return nullptr;
    }
    // Runs before the project is saved as a draft, so a cover drawn now is already recorded. The
    // draft is saved even if no cover could be made.
    makeCoverExist();
    return manager->saveProject(project, taskPath_);
}

std::shared_ptr<ZanfoDraft> ZanfoEditor::saveToDraft(
    const std::shared_ptr<ZanfoDraftManager>& manager, const std::string& title) {
    const auto project = getEditorProject();
    if (!manager || !project) {
        ZANFO_EDITOR_LOGE("saveToDraft: %s", manager ? "no project" : "no draft manager");
        return nullptr;
    }
    // The title is set and saved before the other overload runs, so the draft is taken from a
    // project that already carries it.
    project->setTitle(title);
    projectManager_->saveWithoutChange();
    return saveToDraft(manager);
}

}  // namespace zanfo
