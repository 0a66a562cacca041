// The public editor's overlays export bench: a 10 s 1920x1080 clip (testsrc2, 440 Hz) exported
// through ZanfoEditor with an image sticker (a 320x160 PNG with alpha, drawn 540x270 at the
// display's 1080/640 of it, through the sticker manager), a caption "Hello" in DejaVu Sans
// (through the sticker manager) and a picture-in-picture clip (a 1920x1080 smptehdbars video at
// scale 0.5, 960x540 in the top left corner, through the picture-in-picture manager), all over the
// whole clip; each export a child process, alternated with ffmpeg composing the same edit
// (scale + overlay of the clip, overlay of the scaled picture, drawtext) with the hardware path's
// libx264 settings (veryfast, zero-latency tuning, Main profile, no scene-cut key frames, no
// B-frames, 4 threads, the same bitrate and key-frame interval; AAC 64 kbit/s). The bench prints
// the medians of wall time, CPU time and peak RSS (wait4) and their ratios (targets: wall <= 1.0x,
// peak RSS <= 1.0x) with the machine's load before and after the rounds, then, from one more run
// of ours, the CPU milliseconds per frame of each stage (bench/BenchThreadCpu.h).
//
// Run: zanfo_bench_editor_overlays_public [rounds, 3 by default] [folder for the inputs and
// outputs; a fresh temporary one by default]. The child mode (--editor) is for the bench's use.

#include <cstdio>
#include <optional>
#include <string>

#include "api/edit/ZanfoEditor.h"
#include "api/edit/ZanfoPipManager.h"
#include "api/edit/ZanfoStickerManager.h"
#include "api/edit/objects/ZanfoCaptionSticker.h"
#include "bench/BenchChild.h"
#include "bench/BenchEditorChildren.h"
#include "bench/BenchPublicEditor.h"
#include "platform/text/FontCatalog.h"

namespace {

using benchsupport::kFfmpegQuiet;
using benchsupport::Quote;
using benchsupport::RunChild;
using benchsupport::Shell;

constexpr double kSeconds = 10.0;
// The sticker: a 320x160 picture drawn at 540x270 (the manager's 1080/640 of it), centred at
// (1500, 800).
constexpr double kStickerX = 1500, kStickerY = 800;
constexpr const char* kStickerBox = "scale=540:270[s];[a][s]overlay=1230:665";
// The picture-in-picture clip: 960x540 (the source fitted to the display, at scale 0.5) with its
// top-left corner at (40, 40).
constexpr double kPipScale = 0.5, kPipX = 520, kPipY = 310;
constexpr const char* kPipBox = "scale=960:540[p];[0:v][p]overlay=40:40[a]";
// The caption's font and size: a tenth of the display's height, in the middle.
constexpr const char* kFontFamily = "DejaVu Sans";
constexpr float kCaptionSizeRadio = 0.1f;
constexpr int kCaptionPixels = 108;

// The three overlays through the editor's managers; false when one was refused.
bool AddOverlays(zanfo::ZanfoEditor& editor, const std::string& picture, const std::string& pip) {
    auto stickers = editor.getStickerManager();
    auto image = stickers->addImage(picture, 0.0, kSeconds);
    if (!image) return false;
    image->sticker()->setCenter({kStickerX, kStickerY});
    auto caption = stickers->addCaptionText(std::string("Hello"), std::nullopt, 0.0, kSeconds);
    if (!caption) return false;
    caption->beginEdit();
    caption->captionModel()->setFontName(platform::text::FontCatalog::MatchFile(kFontFamily));
    caption->captionModel()->setFontSizeRadio(kCaptionSizeRadio);
    caption->endEdit();
    auto clip = zanfo::ZanfoPipClip::initWithClipType(zanfo::ZanfoPipClip::kVideo, pip);
    clip->setScale(kPipScale);
    clip->setCenter({kPipX, kPipY});
    clip->setClipStartTime(0.0);
    clip->setClipEndTime(kSeconds);
    return editor.getPipManager()->addClipWithModel(clip, nullptr) != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    // Child mode: --editor task picture pip out [stages].
    if (const auto a = benchsupport::ChildMode(argc, argv, "--editor", 4)) {
        const std::string picture = (*a)[1], pip = (*a)[2];
        return benchsupport::EditorExportChild(
            (*a)[0], (*a)[3],
            [&](zanfo::ZanfoEditor& editor) { return AddOverlays(editor, picture, pip); },
            a->size() > 4 && (*a)[4] == "stages" ? 300 : 0);
    }
    const auto run = benchsupport::StartEditorBench(argc, argv, "overlays_public");
    if (!run) return 1;
    const std::string& dir = run->dir;
    const std::string clip = dir + "/clip.mp4", picture = dir + "/sticker.png";
    const std::string pip = dir + "/pip.mp4", task = dir + "/task";
    const std::string font = platform::text::FontCatalog::MatchFile(kFontFamily);
    if (font.empty() || !benchsupport::MakeFullHdToneClip(clip, 440) ||
        !Shell(std::string(kFfmpegQuiet) +
               "-f lavfi -i \"gradients=s=320x160:"
               "c0=0xff5020:c1=0x2050ff:x0=0:y0=0:x1=320:y1=160:speed=1e-5,format=rgba,"
               "geq=r='r(X\\,Y)':g='g(X\\,Y)':b='b(X\\,Y)':a='96+159*X/W'\" -frames:v 1 " +
               Quote(picture)) ||
        !Shell(std::string(kFfmpegQuiet) +
               "-f lavfi -i smptehdbars=s=1920x1080:r=30:d=10 "
               "-c:v libx264 -preset ultrafast -g 30 -pix_fmt yuv420p " +
               Quote(pip)) ||
        !benchsupport::MakeOneClipProject(task, clip, kSeconds)) {
        std::fprintf(stderr, "the inputs could not be made in %s\n", dir.c_str());
        return 1;
    }
    const std::string ffmpeg =
        std::string(kFfmpegQuiet) + "-i " + Quote(clip) + " -i " + Quote(picture) + " -i " +
        Quote(pip) + " -filter_complex '[2:v]" + kPipBox + ";[1:v]" + kStickerBox +
        ",drawtext=fontfile=" + font + ":text=Hello:fontsize=" + std::to_string(kCaptionPixels) +
        ":fontcolor=white:x=(w-text_w)/2:y=(h-text_h)/2,format=yuv420p[v]' -map '[v]' -map 0:a " +
        benchsupport::FfmpegEditorOutput(dir + "/ffmpeg.mp4");
    const std::string title =
        "10 s 1920x1080 export with an image sticker, a caption and a picture-in-picture clip, "
        "hardware path (libx264 stand-in) at " +
        std::to_string(benchsupport::kEditorBitrate / 1000) + " kbit/s";
    if (!benchsupport::CompareWithFfmpeg(
            {run->self, "--editor", task, picture, pip, dir + "/editor.mp4"}, ffmpeg, run->rounds,
            title)) {
        return 1;
    }
    RunChild({run->self, "--editor", task, picture, pip, dir + "/stages.mp4", "stages"});
    benchsupport::FinishEditorBench(*run);
    return 0;
}
