/*
 * Exports a one-clip edit through a native editor and measures the picture by PSNR against
 * references that ffmpeg composes. FlatEditor hands its ExportWaiter to the native side at init,
 * and Export then blocks in Wait until a callback passes a code to Put. ServiceTasks hooks the
 * editor's service and collects task names and records under a mutex. OverlayReference and
 * ExpectFadeInMatches use the same box constants, so the region measured is the one the picture
 * was laid over.
 */
#include "api/edit/tests/support/StickerTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "api/edit/objects/ZanfoSticker.h"
#include "engine/editor/EditorService.h"
#include "engine/editor/native/NativeEditor.h"
#include "engine/editor/native/NerboEditorApi.h"
#include "engine/editor/tests/support/PsnrAverages.h"
#include "testing/TestKit.h"

namespace sticker_test {

bool MakeClip(const std::string& path, int seconds) {
    const std::string d = std::to_string(seconds);
    return testkit::Ffmpeg("-f lavfi -i testsrc2=s=640x360:r=30:d=" + d + " -f lavfi -i sine=d=" +
                           d + " -c:v libx264 -preset ultrafast -g 30 -pix_fmt yuv420p -c:a aac " +
                           testkit::ShellQuote(path));
}

int32_t ExportWaiter::Wait(std::chrono::seconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is tested before sleeping, so a code that was put before Wait began is
    // returned at once, and spurious wake-ups are ignored.
    changed_.wait_for(lock, timeout, [&] { return done_; });
    const int32_t code = done_ ? code_ : 1;
    // Clearing the flag makes the waiter ready for the next export; code_ may stay, since it is
    // read only when done_ is set.
    done_ = false;
    return code;
}

void ExportWaiter::Put(int32_t code) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The first code wins until Wait takes it: an error of -5 followed by an end of 0 still
    // answers -5.
    if (!done_) code_ = code;
    done_ = true;
    changed_.notify_all();
}

FlatEditor::FlatEditor(const std::string& clip, int clipSeconds) {
    handle_ = nerbo_editor_create();
    // ok_ stays false on this return, but handle_ is already set, so the destructor still releases
    // the editor.
    if (nerbo_editor_init(handle_, kWidth, kHeight, nullptr, -1, &waiter_) != 0) return;
    zerivo::nerbo::TransitionEffectStruct cut;
    cut.type = 0;
    // The cast comes before the multiplication because a 32-bit int would overflow from 2148
    // seconds on.
    ok_ = nerbo_editor_add_video_element(handle_, clip.c_str(), 0, int64_t(clipSeconds) * 1'000'000,
                                         cut) >= 0;
}

FlatEditor::~FlatEditor() {
    // The editor holds the address of waiter_, which is destroyed only after this body, so the
    // release comes first.
    nerbo_editor_stop(handle_);
    nerbo_editor_release(handle_);
}

int32_t FlatEditor::Export(const std::string& out) {
    // The calls run in this order and the first that doesn't answer 0 ends the export with -1,
    // without waiting for an end that no started export would send.
    if (nerbo_editor_set_param(handle_, 30, 4'000'000, 30, 3, 1, 1, 48000) != 0 ||
        nerbo_editor_set_output_path(handle_, out.c_str()) != 0 ||
        nerbo_editor_set_mode(handle_, 2) != 0 || nerbo_editor_prepare(handle_) != 0 ||
        nerbo_editor_start(handle_) != 0) {
        return -1;
    }
    const int32_t code = waiter_.Wait(std::chrono::seconds(180));
    // Reached after a timeout as well, when code is 1, so the editor is stopped before anyone
    // prepares it again.
    nerbo_editor_stop(handle_);
    return code;
}

ServiceTasks::ServiceTasks(int64_t handle) {
    const auto editor = zerivo::nerbo::NerboEditorForTesting(handle);
    // Without an editor or its service no hook is set, and the lists simply stay empty.
    if (!editor || !editor->Service()) return;
    zerivo::nerbo::EditorServiceHooks hooks;
    // The lambda holds the shared state by value and not `this`, so a task that arrives after this
    // object is gone still has a valid place to go.
    hooks.onTask = [state = state_](const std::string& name, const std::any& record) {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->tasks.push_back({name, record});
    };
    editor->Service()->SetHooks(std::move(hooks));
}

std::vector<std::string> ServiceTasks::Names() const {
    // The names are copied under the lock, so the caller gets a snapshot that later tasks don't
    // change.
    std::lock_guard<std::mutex> lock(state_->mutex);
    std::vector<std::string> names;
    for (const Task& task : state_->tasks) names.push_back(task.name);
    return names;
}

size_t ServiceTasks::Count(const std::string& name) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return size_t(std::count_if(state_->tasks.begin(), state_->tasks.end(),
                                [&](const Task& task) { return task.name == name; }));
}

void ServiceTasks::Clear() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->tasks.clear();
}

void RecordingStickerDelegate::onZanfoStickerManagerDidAddStickerController(
    zanfo::ZanfoStickerManager&, const std::shared_ptr<zanfo::ZanfoRenderBaseController>& c) {
    // The cast is unchecked: this delegate fits only controllers whose model is a ZanfoSticker.
    const auto sticker = std::static_pointer_cast<zanfo::ZanfoSticker>(c->model());
    calls.push_back("add " + std::to_string(sticker->stickerId()));
}

void RecordingStickerDelegate::onZanfoStickerManagerWillRemoveStickerController(
    zanfo::ZanfoStickerManager& manager,
    const std::shared_ptr<zanfo::ZanfoRenderBaseController>& c) {
    const auto sticker = std::static_pointer_cast<zanfo::ZanfoSticker>(c->model());
    calls.push_back("remove " + std::to_string(sticker->stickerId()));
    const auto& list = manager.pasterList();
    // Looked up by pointer identity while the manager is still in its call. Entry i belongs to the
    // i-th "remove" line, not to the i-th line of calls: after "add 1", "remove 1" there is one
    // entry.
    listedAtRemoval.push_back(std::find(list.begin(), list.end(), c) != list.end());
}

bool MakeFlatPicture(const std::string& path, const std::string& colour, int width, int height) {
    // The colour source has no end of its own, so -frames:v 1 is what makes ffmpeg finish.
    return testkit::Ffmpeg("-f lavfi -i color=c=" + colour + ":s=" + std::to_string(width) + "x" +
                           std::to_string(height) + ",format=rgba -frames:v 1 " +
                           testkit::ShellQuote(path));
}

const std::vector<std::string>& SixFrameColours() {
    // The order is that of the picture numbers. "lime" is full green (0, 255, 0); ffmpeg's "green"
    // is only half as bright.
    static const std::vector<std::string> colours = {"red",    "lime",    "blue",
                                                     "yellow", "magenta", "white"};
    return colours;
}

bool MakeSixFrameTemplate(const std::string& folder) {
    std::filesystem::create_directories(folder);
    std::vector<std::string> commands;
    for (size_t i = 0; i < SixFrameColours().size(); ++i) {
        // Pictures count from 1 and colours from 0, so "pic":1 in the config is a1.png, which is
        // red.
        commands.push_back("-f lavfi -i color=c=" + SixFrameColours()[i] +
                           ":s=64x64,format=rgba -frames:v 1 " +
                           testkit::ShellQuote(folder + "/a" + std::to_string(i + 1) + ".png"));
    }
    if (!testkit::FfmpegAll(commands)) return false;
    // Two pictures fall into each section: 1 and 2 into the first, 3 and 4 into the extendable
    // middle, 5 and 6 into the last. The colour of an exported frame therefore tells which section
    // it came from.
    return testkit::WriteFileText(
        folder + "/config.json",
        R"({"type":0,"x":320,"y":320,"w":160,"h":160,"du":1.5,"n":"a","extendSection":1,)"
        R"("frameArry":[{"time":0,"pic":1},{"time":0.25,"pic":2},{"time":0.5,"pic":3},)"
        R"({"time":0.75,"pic":4},{"time":1.0,"pic":5},{"time":1.25,"pic":6}],)"
        R"("timeArry":[{"beginTime":0,"endTime":0.5,"minTime":0.5,"maxTime":0.5,"shrink":0},)"
        R"({"beginTime":0.5,"endTime":1.0,"minTime":0.5,"maxTime":0,"shrink":0},)"
        R"({"beginTime":1.0,"endTime":1.5,"minTime":0.5,"maxTime":0.5,"shrink":0}]})");
}

double BoxPsnr(const std::string& a, int frameA, const std::string& b, int frameB, int x, int y,
               int w, int h) {
    const std::string crop = "crop=" + std::to_string(w) + ":" + std::to_string(h) + ":" +
                             std::to_string(x) + ":" + std::to_string(y);
    const auto pick = [&](int frame) {
        // Frames count from 0, and the escaped comma keeps the filter parser from ending select
        // there. Resetting the timestamps puts both chosen frames at time 0, so frames of
        // different numbers can be compared.
        return "select=eq(n\\," + std::to_string(frame) + "),setpts=PTS-STARTPTS," + crop;
    };
    return editor_test::PsnrAverages(a, b, {{pick(frameA), pick(frameB)}})[0];
}

bool OverlayReference(const std::string& plain, const std::string& picture,
                      const std::string& pictureFilter, const std::string& enable,
                      const std::string& out) {
    // Looping the still for 3 s at 30 fps gives pictureFilter 90 timed frames, which a fade needs,
    // and rgba gives it an alpha channel. The graph stands in single quotes for the shell, so
    // pictureFilter and enable must not contain any. FFV1 is lossless and adds no coding error to
    // the reference.
    return testkit::Ffmpeg("-i " + testkit::ShellQuote(plain) + " -loop 1 -framerate 30 -t 3 -i " +
                           testkit::ShellQuote(picture) +
                           " -filter_complex '[1:v]format=rgba,scale=" + std::to_string(kBoxW) +
                           ":" + std::to_string(kBoxH) + ":flags=bilinear," + pictureFilter +
                           "[s];[0:v][s]overlay=" + std::to_string(kBoxX) + ":" +
                           std::to_string(kBoxY) + ":format=yuv444:shortest=1:enable=" + enable +
                           ",format=yuv420p' -an -c:v ffv1 " + testkit::ShellQuote(out));
}

void ExpectFadeInMatches(const std::string& out, const std::string& reference,
                         const std::string& label) {
    const std::string second = "trim=1:2,setpts=PTS-STARTPTS";
    const auto psnrs = editor_test::PsnrAverages(out, reference, {{"", ""}, {second, second}});
    // Frame 45 at 30 fps is 1.5 s, halfway through the fade. The box is 16,200 of 230,400 pixels,
    // so an error confined to it would look about 11.5 dB milder in a whole-frame figure.
    const double half = BoxPsnr(out, 45, reference, 45, kBoxX, kBoxY, kBoxW, kBoxH);
    std::printf(
        "%salpha 0 -> 1 against fade=in:alpha=1: %.2f dB whole, %.2f dB over [1 s, 2 s), "
        "box at 1.5 s %.2f dB\n",
        label.c_str(), psnrs[0], psnrs[1], half);
    EXPECT_GE(psnrs[0], 30.0);
    EXPECT_GE(psnrs[1], 30.0);
    EXPECT_GE(half, 30.0);
}

std::vector<uint8_t> RgbFrames(const std::string& file) {
    const auto run =
        testkit::RunCommand("ffmpeg -nostdin -v error -i " + testkit::ShellQuote(file) +
                            " -f rawvideo -pix_fmt rgb24 -");
    return std::vector<uint8_t>(run.output.begin(), run.output.end());
}

}  // namespace sticker_test
