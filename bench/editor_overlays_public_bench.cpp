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

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/edit/ZanfoEditor.h"
#include "api/edit/ZanfoPipManager.h"
#include "api/edit/ZanfoStickerManager.h"
#include "api/edit/objects/ZanfoCaptionSticker.h"
#include "api/project/KTPManager.h"
#include "api/project/ZanfoClip.h"
#include "api/project/ZanfoClipConstructor.h"
#include "bench/BenchChild.h"
#include "bench/BenchLoad.h"
#include "bench/BenchPublicEditor.h"
#include "bench/BenchThreadCpu.h"
#include "engine/core/task/MainQueue.h"
#include "platform/text/FontCatalog.h"

namespace {

using benchsupport::ChildCost;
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

// The one-clip project in `task`, made through the clip constructor.
bool MakeProject(const std::string& task, const std::string& clip) {
    auto manager = zanfo::KTPManager::initWithTaskPath(task, false);
    if (!manager) return false;
    benchsupport::ApplyEditorExportSettings(*manager);
    zanfo::ZanfoClipConstructor constructor(manager);
    constructor.addMediaClip(zanfo::ZanfoClip::initWithVideoPath(clip, 0.0, kSeconds, 0.0));
    return constructor.mediaClips().size() == 1 && manager->saveWithoutChange();
}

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

// Child mode: the edit through the public editor into `out`; with `stages`, the CPU of each stage
// is printed at the end. Exit status 0 on success.
int EditorChild(const std::string& task, const std::string& picture, const std::string& pip,
                const std::string& out, bool stages) {
    std::unique_ptr<benchsupport::ThreadCpuSampler> sampler;
    if (stages) sampler = std::make_unique<benchsupport::ThreadCpuSampler>();
    avbase::MainQueue::SetMode(avbase::MainQueue::Mode::kHostDrained);
    auto watch = std::make_shared<benchsupport::EditorExportEnd>();
    auto editor = zanfo::ZanfoEditor::initWithPath(task, nullptr);
    if (!editor) return 1;
    editor->setExporterCallback(watch);
    if (editor->startEditForExport() != 0 || !AddOverlays(*editor, picture, pip)) return 1;
    if (editor->startExport(out) != 0) return 1;
    const bool ok = benchsupport::WaitForEditorExport(*watch);
    editor.reset();
    avbase::MainQueue::RunPending();
    if (ok && sampler) benchsupport::PrintStages(*sampler, 300);
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 6 && std::string(argv[1]) == "--editor") {
        return EditorChild(argv[2], argv[3], argv[4], argv[5],
                           argc >= 7 && std::string(argv[6]) == "stages");
    }
    avbase::MainQueue::SetMode(avbase::MainQueue::Mode::kHostDrained);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::string dir =
        benchsupport::BenchFolder(argc > 2 ? argv[2] : nullptr, "overlays_public");
    if (dir.empty()) return 1;
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    const std::string clip = dir + "/clip.mp4", picture = dir + "/sticker.png";
    const std::string pip = dir + "/pip.mp4", task = dir + "/task";
    const std::string font = platform::text::FontCatalog::MatchFile(kFontFamily);
    if (font.empty() || !benchsupport::MakeFullHdToneClip(clip, 440) ||
        !Shell("ffmpeg -nostdin -loglevel error -y -f lavfi -i \"gradients=s=320x160:"
               "c0=0xff5020:c1=0x2050ff:x0=0:y0=0:x1=320:y1=160:speed=1e-5,format=rgba,"
               "geq=r='r(X\\,Y)':g='g(X\\,Y)':b='b(X\\,Y)':a='96+159*X/W'\" -frames:v 1 " +
               Quote(picture)) ||
        !Shell("ffmpeg -nostdin -loglevel error -y -f lavfi -i smptehdbars=s=1920x1080:r=30:d=10 "
               "-c:v libx264 -preset ultrafast -g 30 -pix_fmt yuv420p " +
               Quote(pip)) ||
        !MakeProject(task, clip)) {
        std::fprintf(stderr, "the inputs could not be made in %s\n", dir.c_str());
        return 1;
    }
    const std::string ffmpeg =
        "ffmpeg -nostdin -loglevel error -y -i " + Quote(clip) + " -i " + Quote(picture) + " -i " +
        Quote(pip) + " -filter_complex '[2:v]" + kPipBox + ";[1:v]" + kStickerBox +
        ",drawtext=fontfile=" + font + ":text=Hello:fontsize=" + std::to_string(kCaptionPixels) +
        ":fontcolor=white:x=(w-text_w)/2:y=(h-text_h)/2,format=yuv420p[v]' -map '[v]' -map 0:a "
        "-c:v libx264 -preset veryfast -tune zerolatency -profile:v main -x264-params scenecut=0 "
        "-bf 0 -threads 4 -b:v " +
        std::to_string(benchsupport::kEditorBitrate) + " -g " +
        std::to_string(benchsupport::kEditorGop) + " -c:a aac -b:a 64k -ar 48000 -ac 2 " +
        Quote(dir + "/ffmpeg.mp4");
    std::vector<ChildCost> ours, theirs;
    const std::string loadBefore = benchsupport::LoadText();
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < 2; ++k) {
            if ((round + k) % 2 == 0) {
                ours.push_back(
                    RunChild({self, "--editor", task, picture, pip, dir + "/editor.mp4"}));
            } else {
                theirs.push_back(RunChild({"sh", "-c", ffmpeg}));
            }
        }
        if (ours.back().wall < 0 || theirs.back().wall < 0) return 1;
    }
    const ChildCost o = benchsupport::MedianCost(ours), t = benchsupport::MedianCost(theirs);
    std::printf(
        "10 s 1920x1080 export with an image sticker, a caption and a picture-in-picture clip, "
        "hardware path (libx264 stand-in) at %d kbit/s, median of %d alternated rounds\n",
        benchsupport::kEditorBitrate / 1000, rounds);
    benchsupport::PrintCost("editor", o, "  ");
    benchsupport::PrintCost("ffmpeg", t, "  ");
    benchsupport::PrintRatio(o, t, "  ");
    std::printf("  before: %s\n  after:  %s\n", loadBefore.c_str(),
                benchsupport::LoadText().c_str());
    std::fflush(stdout);
    RunChild({self, "--editor", task, picture, pip, dir + "/stages.mp4", "stages"});
    if (argc <= 2) std::filesystem::remove_all(dir);
    return 0;
}
