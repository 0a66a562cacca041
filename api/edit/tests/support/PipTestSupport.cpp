/*
 * Builds ffmpeg clips, drives a native editor by its handle and compares exported pictures by
 * PSNR. NativePipEditor gets its handle in the constructor; PrepareExport has to succeed before
 * RunExport, which blocks until its EndCallback counts another end. The two recorders turn each
 * call into a line of text, so a test can compare whole call sequences as string vectors.
 * ExpectReLayered works on finished files alone and needs no editor.
 */
#include "api/edit/tests/support/PipTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "engine/editor/native/NerboEditorApi.h"
#include "engine/editor/tests/support/PsnrAverages.h"

namespace pip_test {

using namespace zanfo;

bool MakeTestsrc2Clip(const std::string& path, int width, int height, double seconds,
                      bool withAudio) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::string length = std::to_string(seconds);
    std::string args = "-f lavfi -i testsrc2=s=" + size + ":r=30:d=" + length;
    // The second input has to come before the output options, so the tone is added ahead of the
    // video codec settings; -shortest ends the file with the shorter stream.
    if (withAudio) args += " -f lavfi -i sine=f=440:d=" + length + " -c:a aac -shortest";
    args += " -c:v libx264 -preset ultrafast -g 30 -pix_fmt yuv420p " + testkit::ShellQuote(path);
    return testkit::Ffmpeg(args);
}

NativePipEditor::NativePipEditor(int32_t width, int32_t height, const std::string& mainClip,
                                 double seconds) {
    const int64_t h = nerbo_editor_create();
    EXPECT_EQ(nerbo_editor_init(h, width, height, nullptr, -1, &callback_), 0);
    zerivo::nerbo::TransitionEffectStruct none;
    none.type = 0;
    // The length is passed in microseconds: 2.5 seconds become 2,500,000.
    const int32_t stream = nerbo_editor_add_video_element(
        h, mainClip.c_str(), 0, static_cast<int64_t>(seconds * 1e6), none);
    EXPECT_GE(stream, 0);
    if (stream >= 0) {
        handle_ = h;
    } else {
        // handle_ stays 0 on this path and the destructor skips 0, so the editor has to be
        // released here or it would leak.
        nerbo_editor_release(h);
    }
}

NativePipEditor::~NativePipEditor() {
    if (handle_ == 0) return;
    nerbo_editor_stop(handle_);
    // callback_ was given to the editor by address; as a member it is destroyed only after this
    // body, so it outlives the release.
    nerbo_editor_release(handle_);
}

bool NativePipEditor::PrepareExport(const std::string& out) {
    // The chain stops at the first step that doesn't answer 0, and a zero handle reaches none of
    // the calls.
    return handle_ != 0 &&
           nerbo_editor_set_param(handle_, 30, 8'000'000, 30, 1, 1, 1, 48000) == 0 &&
           nerbo_editor_set_output_path(handle_, out.c_str()) == 0 &&
           nerbo_editor_set_mode(handle_, 2) == 0 && nerbo_editor_prepare(handle_) == 0;
}

bool NativePipEditor::RunExport() {
    // Read before the start, because the end may come before the next statement runs. The count
    // grows over exports: with one behind it, a second run waits for 2.
    const int32_t before = callback_.ends.load();
    if (handle_ == 0 || nerbo_editor_start(handle_) != 0) return false;
    // OnError raises ends too, after storing its code, so a failed export ends the wait early and
    // the code is already there to read.
    const bool ended = testkit::WaitUntil([&] { return callback_.ends.load() > before; },
                                          std::chrono::seconds(300));
    nerbo_editor_stop(handle_);
    return ended && callback_.error.load() == 0;
}

int32_t PipTestEditor::addFrameAnimation(const std::shared_ptr<ZanfoAction>& action) {
    // The call is recorded whatever animationAnswer holds, so a test that sets a failing answer
    // still sees the attempt.
    animations.push_back("add " + std::to_string(action->targetID()));
    return animationAnswer;
}

int32_t PipTestEditor::removeFrameAnimation(const std::shared_ptr<ZanfoAction>& action) {
    animations.push_back("remove " + std::to_string(action->targetID()));
    return animationAnswer;
}

void RecordingPipDelegate::onZanfoPipManagerDidAddClipController(
    ZanfoPipManager&, const std::shared_ptr<ZanfoPipClipController>& clip,
    const std::shared_ptr<ZanfoPipTrackController>& track) {
    // The index becomes text at once, so a later renumbering of the tracks doesn't alter the
    // record.
    calls.push_back("add " + std::to_string(clip->clip()->streamId()) + " " +
                    std::to_string(track->index()));
}

void RecordingPipDelegate::onZanfoPipManagerDidUpdateClipController(
    ZanfoPipManager&, const std::shared_ptr<ZanfoPipClipController>& clip) {
    calls.push_back("update " + std::to_string(clip->clip()->streamId()));
}

void RecordingPipDelegate::onZanfoPipManagerDidMoveClipController(
    ZanfoPipManager&, const std::shared_ptr<ZanfoPipClipController>& clip,
    const std::shared_ptr<ZanfoPipTrackController>& from,
    const std::shared_ptr<ZanfoPipTrackController>& to) {
    calls.push_back("move " + std::to_string(clip->clip()->streamId()) + " " +
                    std::to_string(from->index()) + " " + std::to_string(to->index()));
}

void RecordingPipDelegate::onZanfoPipManagerDidRemoveClipController(
    ZanfoPipManager&, const std::shared_ptr<ZanfoPipClipController>& clip,
    const std::shared_ptr<ZanfoPipTrackController>& from) {
    calls.push_back("remove " + std::to_string(clip->clip()->streamId()) + " " +
                    std::to_string(from->index()));
}

void ExpectReLayered(const std::string& before, const std::string& after,
                     const std::string& upperOnTop, const std::string& movedOnTop,
                     const std::string& overlap, const std::string& lowerOnly, const char* label) {
    // The figures come back in the order of the region pairs: [0] is the overlap, [1] the lower
    // clip alone.
    const auto first =
        editor_test::PsnrAverages(before, upperOnTop, {{overlap, overlap}, {lowerOnly, lowerOnly}});
    // Without this comparison with the opposite order, two references that look alike in the
    // overlap would let a wrong layering pass.
    const double firstAgainstOther =
        editor_test::PsnrAverages(before, movedOnTop, {{overlap, overlap}})[0];
    const auto second =
        editor_test::PsnrAverages(after, movedOnTop, {{overlap, overlap}, {lowerOnly, lowerOnly}});
    const double secondAgainstOther =
        editor_test::PsnrAverages(after, upperOnTop, {{overlap, overlap}})[0];
    std::printf(
        "%s overlap before the move: %.2f dB (upper on top) / %.2f dB (moved on top); after: "
        "%.2f dB (moved on top) / %.2f dB (upper on top); the lower clip alone %.2f / %.2f dB\n",
        label, first[0], firstAgainstOther, second[0], secondAgainstOther, first[1], second[1]);
    // For 8-bit samples 30 dB is a mean square error of about 65 (255 * 255 / 1000) and 20 dB one
    // of about 650, which leaves a wide gap between a match and the wrong order.
    EXPECT_GE(first[0], 30.0);
    EXPECT_LT(firstAgainstOther, 20.0);
    EXPECT_GE(second[0], 30.0);
    EXPECT_LT(secondAgainstOther, 20.0);
    EXPECT_GE(first[1], 30.0);
    EXPECT_GE(second[1], 30.0);
}

}  // namespace pip_test
