// The public editor's replay bench, two parts.
//
// 1. A reopened task exported: a 10 s 1280x720 edit of two 5.5 s testsrc2 clips (440 and 660 Hz)
// joined by a 1 s fade, with music (1000 Hz at mix weight 50), an image sticker (180x90), a
// look-up table at full strength and a picture-in-picture clip (smptehdbars at 320x180 in the top
// left corner), all made once through ZanfoEditor and saved; each export is a child process that
// opens the task folder (the whole project replays) and exports it, alternated with ffmpeg
// composing the same edit (xfade, haldclut, scale + overlay twice, acrossfade + amix) with the
// hardware path's libx264 settings. Medians of wall time, CPU and peak RSS and their ratios
// (targets: wall <= 1.0x, peak RSS <= 1.0x).
//
// 2. Replay itself: 10, 100 and 500 animated-filter records replayed into a fresh native editor
// (impl_loadAllCommands, which also replays the configuration and the clip's properties: about
// ten engine calls more) against the same nerbo_apply_animation_filter calls made directly on a
// fresh native editor, alternated in the same process; medians and ratio (target <= 1.1x), and
// the ratio of the records alone (ours less its replay of no records).
//
// Run: zanfo_bench_editor_replay [--replay-only] [rounds, 3 by default] [folder for the inputs and
// outputs; a fresh temporary one by default]. --replay-only runs part 2 alone (its inputs: one
// clip and the filter package). The child modes (--make, --editor) are for the bench's use.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "api/edit/ZanfoEditor.h"
#include "api/edit/ZanfoFilterManager.h"
#include "api/edit/ZanfoPipManager.h"
#include "api/edit/ZanfoStickerManager.h"
#include "api/edit/objects/ZanfoEffectFilter.h"
#include "api/edit/objects/ZanfoEffectMusic.h"
#include "api/edit/objects/ZanfoTransitionEffect.h"
#include "api/project/KTPEffectAnimationFilterTrack.h"
#include "api/project/KTPManager.h"
#include "api/project/ZanfoClip.h"
#include "api/project/ZanfoClipConstructor.h"
#include "bench/BenchChild.h"
#include "bench/BenchLoad.h"
#include "bench/BenchPublicEditor.h"
#include "engine/core/task/MainQueue.h"
#include "engine/editor/native/NerboEditorApi.h"

namespace {

using benchsupport::ChildCost;
using benchsupport::Quote;
using benchsupport::RunChild;
using benchsupport::Shell;

constexpr int kWidth = 1280, kHeight = 720;
constexpr double kClipSeconds = 5.5, kFade = 1.0;
constexpr int kMusicWeight = 50;
constexpr float kLutIntensity = 1.0f;
// The sticker 180x90 at (1000, 560); the clip 320x180 (1280x720 source at scale 0.25) at (40, 40).
constexpr double kStickerCentreX = 1090, kStickerCentreY = 605;
constexpr double kPipScale = 0.25, kPipCentreX = 200, kPipCentreY = 130;
constexpr const char* kClipCodec =
    "-c:v libx264 -preset ultrafast -g 30 -pix_fmt yuv420p -c:a aac ";

void ApplySettings(zanfo::KTPManager& manager) {
    benchsupport::ApplyEditorExportSettings(manager);
    manager.project()->config()->setOutputWidth(kWidth);
    manager.project()->config()->setOutputHeight(kHeight);
}

// Child mode: the project of part 1 in `task`, made through the public editor and saved.
int MakeChild(const std::string& dir, const std::string& task) {
    avbase::MainQueue::SetMode(avbase::MainQueue::Mode::kHostDrained);
    {
        auto manager = zanfo::KTPManager::initWithTaskPath(task, false);
        if (!manager) return 1;
        ApplySettings(*manager);
        zanfo::ZanfoClipConstructor constructor(manager);
        constructor.addMediaClip(
            zanfo::ZanfoClip::initWithVideoPath(dir + "/a.mp4", 0.0, kClipSeconds, 0.0));
        auto second = zanfo::ZanfoClip::initWithVideoPath(dir + "/b.mp4", 0.0, kClipSeconds, 0.0);
        auto fade = std::make_shared<zanfo::ZanfoTransitionEffectFade>();
        fade->setOverlapDuration(static_cast<float>(kFade));
        second->setTransitionEffect(fade);
        constructor.addMediaClip(second);
        if (!manager->saveWithoutChange()) return 1;
    }
    auto editor = zanfo::ZanfoEditor::initWithPath(task, nullptr);
    if (!editor || editor->startEditForExport() != 0) return 1;
    auto music = std::make_shared<zanfo::ZanfoEffectMusic>();
    music->setPath(dir + "/music.m4a");
    music->setAudioMixWeight(kMusicWeight);
    if (editor->applyMusic(music) != 0) return 1;
    auto sticker = editor->getStickerManager()->addImage(dir + "/sticker.png", 0.0, 10.0);
    if (!sticker) return 1;
    sticker->sticker()->setCenter({kStickerCentreX, kStickerCentreY});
    if (!editor->getFilterManager()->applyLutFilterWithPath(dir + "/lut.png", kLutIntensity))
        return 1;
    auto clip =
        zanfo::ZanfoPipClip::initWithClipType(zanfo::ZanfoPipClip::kVideo, dir + "/pip.mp4");
    clip->setScale(kPipScale);
    clip->setCenter({kPipCentreX, kPipCentreY});
    clip->setClipStartTime(0.0);
    clip->setClipEndTime(10.0);
    if (!editor->getPipManager()->addClipWithModel(clip, nullptr)) return 1;
    if (editor->stopEdit() != 0) return 1;
    editor.reset();
    avbase::MainQueue::RunPending();
    return 0;
}

// Child mode: the task reopened (replayed) and exported into `out`.
int EditorChild(const std::string& task, const std::string& out) {
    avbase::MainQueue::SetMode(avbase::MainQueue::Mode::kHostDrained);
    auto watch = std::make_shared<benchsupport::EditorExportEnd>();
    auto editor = zanfo::ZanfoEditor::initWithPath(task, nullptr);
    if (!editor) return 1;
    editor->setExporterCallback(watch);
    if (editor->startEditForExport() != 0 || editor->startExport(out) != 0) return 1;
    const bool ok = benchsupport::WaitForEditorExport(*watch);
    editor.reset();
    avbase::MainQueue::RunPending();
    return ok ? 0 : 1;
}

double Seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Seconds of `records` animated-filter records replayed into a fresh native editor (ours) or of
// the same engine calls made directly (theirs); negative on a failure.
double ReplayRound(const std::string& task, const std::string& package, int records, bool ours) {
    auto editor = zanfo::ZanfoEditor::initWithPath(task, nullptr);
    if (!editor || editor->startEditForExport() != 0) return -1;
    const double step = 10.0 / records;
    double seconds = -1;
    if (ours) {
        auto& tracks = editor->projectManager()->project()->timeline()->internalEffectTracks();
        for (int i = 0; i < records; ++i) {
            auto filter = zanfo::ZanfoEffect::initWithFile<zanfo::ZanfoEffectFilter>(package);
            filter->setStreamStartTime(static_cast<float>(i * step));
            filter->setStreamEndTime(static_cast<float>((i + 1) * step));
            tracks.push_back(zanfo::KTPEffectFilterTrack::initWithEffectFilter<
                             zanfo::KTPEffectAnimationFilterTrack>(filter));
        }
        const double start = Seconds();
        const bool clean = editor->impl_loadAllCommands();
        seconds = Seconds() - start;
        if (!clean) seconds = -1;
        tracks.clear();
    } else {
        const int64_t handle = editor->editorHandle();
        const double start = Seconds();
        for (int i = 0; i < records; ++i) {
            const auto from = static_cast<int64_t>(i * step * 1e6);
            const auto length = static_cast<int64_t>(step * 1e6);
            if (nerbo_apply_animation_filter(handle, package.c_str(), from, length, nullptr) < 0) {
                return -1;
            }
        }
        seconds = Seconds() - start;
    }
    editor->stopEdit();
    editor.reset();
    avbase::MainQueue::RunPending();
    return seconds;
}

bool WritePackage(const std::string& folder) {
    std::filesystem::create_directories(folder);
    const std::string config =
        R"({"name": "dim", "module": "TESQO_GECF", "version": 1, "type": 1, "nodeTree": [{)"
        R"("nodeId": 1, "name": "dim", "fragment": "#version 100\nprecision mediump float;\n)"
        R"(varying vec2 textureCoordinate;\nuniform sampler2D inputImageTexture;\n)"
        R"(uniform float mix;\nvoid main() {\n  vec4 c = texture2D(inputImageTexture, )"
        R"(textureCoordinate);\n  gl_FragColor = vec4(c.rgb * (1.0 - 0.5 * mix), c.a);\n}\n", )"
        R"("textures": [{"nodeId": 0, "name": "inputImageTexture", "srcType": "INPUT_NODE"}], )"
        R"("params": [{"name": "mix", "type": "float", "value": [1.0], "minValue": [0.0], )"
        R"("maxValue": [1.0]}]}]})";
    FILE* out = std::fopen((folder + "/config.json").c_str(), "wb");
    if (!out) return false;
    const bool written = std::fwrite(config.data(), 1, config.size(), out) == config.size();
    return std::fclose(out) == 0 && written;
}

// Part 1: the reopened task exported by a child process against ffmpeg composing the same edit.
bool ExportPart(const std::string& self, const std::string& dir, int rounds) {
    const std::string ff = "ffmpeg -nostdin -loglevel error -y ";
    const bool made =
        Shell(ff + "-f lavfi -i testsrc2=s=1280x720:r=30:d=5.5 -f lavfi -i sine=f=660:d=5.5 " +
              kClipCodec + Quote(dir + "/b.mp4")) &&
        Shell(ff + "-f lavfi -i sine=f=1000:d=10 -c:a aac " + Quote(dir + "/music.m4a")) &&
        Shell(ff + "-f lavfi -i smptehdbars=s=1280x720:r=30:d=10 -c:v libx264 -preset ultrafast " +
              "-g 30 -pix_fmt yuv420p " + Quote(dir + "/pip.mp4")) &&
        Shell(ff + "-f lavfi -i color=c=0xff6010:s=180x90,format=rgba -frames:v 1 " +
              Quote(dir + "/sticker.png")) &&
        // The same 512x512 table twice: in the editor's tile layout and as ffmpeg's level-8 Hald
        // image (the work of a look-up per pixel is the same; the pictures differ).
        Shell(ff + "-f lavfi -i haldclutsrc=level=8 -frames:v 1 " + Quote(dir + "/hald.png")) &&
        Shell(ff +
              "-f lavfi -i \"color=black:size=512x512,format=rgb24,geq=r='mod(X,64)*255/63':"
              "g='mod(Y,64)*255/63':b='(floor(Y/64)*8+floor(X/64))*255/63'\" -frames:v 1 " +
              Quote(dir + "/lut.png")) &&
        RunChild({self, "--make", dir, dir + "/task"}).wall >= 0;
    if (!made) {
        std::fprintf(stderr, "the inputs could not be made in %s\n", dir.c_str());
        return false;
    }
    const std::string ffmpeg =
        ff + "-i " + Quote(dir + "/a.mp4") + " -i " + Quote(dir + "/b.mp4") + " -i " +
        Quote(dir + "/music.m4a") + " -i " + Quote(dir + "/sticker.png") + " -i " +
        Quote(dir + "/pip.mp4") + " -loop 1 -i " + Quote(dir + "/hald.png") +
        " -filter_complex '[0:v][1:v]xfade=transition=fade:duration=1:offset=4.5[m];"
        "[m][5:v]haldclut=shortest=1[l];[4:v]scale=320:180[p];[l][p]overlay=40:40[o];"
        "[3:v]scale=180:90[s];[o][s]overlay=1000:560,format=yuv420p[v];"
        "[0:a][1:a]acrossfade=d=1[c];[c][2:a]amix=inputs=2:duration=first[a]' "
        "-map '[v]' -map '[a]' -c:v libx264 -preset veryfast -tune zerolatency -profile:v main "
        "-x264-params scenecut=0 -bf 0 -threads 4 -b:v " +
        std::to_string(benchsupport::kEditorBitrate) + " -g " +
        std::to_string(benchsupport::kEditorGop) + " -c:a aac -b:a 64k -ar 48000 -ac 2 " +
        Quote(dir + "/ffmpeg.mp4");
    std::vector<ChildCost> ours, theirs;
    const std::string loadBefore = benchsupport::LoadText();
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < 2; ++k) {
            if ((round + k) % 2 == 0) {
                ours.push_back(RunChild({self, "--editor", dir + "/task", dir + "/editor.mp4"}));
            } else {
                theirs.push_back(RunChild({"sh", "-c", ffmpeg}));
            }
        }
        if (ours.back().wall < 0 || theirs.back().wall < 0) return false;
    }
    const ChildCost o = benchsupport::MedianCost(ours), t = benchsupport::MedianCost(theirs);
    std::printf(
        "reopened task, 10 s 1280x720 export of two clips with a fade, music, an image sticker, a "
        "look-up table and a picture-in-picture clip, median of %d alternated rounds\n",
        rounds);
    benchsupport::PrintCost("editor", o, "  ");
    benchsupport::PrintCost("ffmpeg", t, "  ");
    benchsupport::PrintRatio(o, t, "  ");
    std::printf("  before: %s\n  after:  %s\n", loadBefore.c_str(),
                benchsupport::LoadText().c_str());
    return true;
}

// Part 2, on a one-clip task: the replay of animated-filter records against the same engine calls.
bool ReplayPart(const std::string& dir, int rounds) {
    const std::string replayTask = dir + "/replay_task";
    {
        auto manager = zanfo::KTPManager::initWithTaskPath(replayTask, false);
        if (!manager) return false;
        ApplySettings(*manager);
        zanfo::ZanfoClipConstructor constructor(manager);
        constructor.addMediaClip(
            zanfo::ZanfoClip::initWithVideoPath(dir + "/a.mp4", 0.0, kClipSeconds, 0.0));
        if (!manager->saveWithoutChange()) return false;
    }
    const int replayRounds = std::max(5, rounds);
    // The fixed part of ours: the configuration and the clip replayed with no records.
    std::vector<double> fixed;
    for (int round = 0; round < replayRounds; ++round) {
        const double s = ReplayRound(replayTask, dir + "/dim", 0, true);
        if (s < 0) return false;
        fixed.push_back(s);
    }
    const double base = Median(fixed);
    benchsupport::PrintLoad();
    std::printf("replay of no records (configuration and clip alone): %.3f ms\n", base * 1e3);
    for (const int records : {10, 100, 500}) {
        std::vector<double> replayed, direct;
        for (int round = 0; round < replayRounds; ++round) {
            for (int k = 0; k < 2; ++k) {
                const bool oursFirst = (round + k) % 2 == 0;
                const double s = ReplayRound(replayTask, dir + "/dim", records, oursFirst);
                if (s < 0) {
                    std::fprintf(stderr, "replay round of %d records failed\n", records);
                    return false;
                }
                (oursFirst ? replayed : direct).push_back(s);
            }
        }
        const double r = Median(replayed), d = Median(direct);
        std::printf(
            "replay of %3d animated-filter records: %.3f ms (with configuration and clip), "
            "nerbo_* calls %.3f ms, ratio %.2fx (target <= 1.1x), records alone %.2fx, median "
            "of %d\n",
            records, r * 1e3, d * 1e3, r / d, (r - base) / d, replayRounds);
    }
    benchsupport::PrintLoad();
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::string(argv[1]) == "--make") return MakeChild(argv[2], argv[3]);
    if (argc >= 4 && std::string(argv[1]) == "--editor") return EditorChild(argv[2], argv[3]);
    const bool replayOnly = argc > 1 && std::string(argv[1]) == "--replay-only";
    if (replayOnly) {
        --argc;
        ++argv;
    }
    avbase::MainQueue::SetMode(avbase::MainQueue::Mode::kHostDrained);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::string dir = benchsupport::BenchFolder(argc > 2 ? argv[2] : nullptr, "replay");
    if (dir.empty()) return 1;
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    const std::string ff = "ffmpeg -nostdin -loglevel error -y ";
    const bool replayMade =
        Shell(ff + "-f lavfi -i testsrc2=s=1280x720:r=30:d=5.5 -f lavfi -i sine=f=440:d=5.5 " +
              kClipCodec + Quote(dir + "/a.mp4")) &&
        WritePackage(dir + "/dim");
    if (!replayMade) {
        std::fprintf(stderr, "the inputs could not be made in %s\n", dir.c_str());
        return 1;
    }
    if (!replayOnly && !ExportPart(self, dir, rounds)) return 1;
    if (!ReplayPart(dir, rounds)) return 1;
    if (argc <= 2) std::filesystem::remove_all(dir);
    return 0;
}
