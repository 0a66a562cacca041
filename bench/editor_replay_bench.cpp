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
// (impl_loadAllCommands: the batch around it, the configuration, the clip's properties and the
// records) against the same engine calls with the same values, in the same order, made directly
// through nerbo_* on a fresh native editor, their arguments (each record's parameter text
// included) worked out before the clock starts; alternated in the same process, medians of at
// least 15 rounds and their ratio (target <= 1.1x), and the ratio of the records alone (each side
// less its own round of no records). Before the timed rounds one watched round of each side lists
// the tasks the engine's service receives, with their values: the bench stops when the two lists
// differ.
//
// Run: zanfo_bench_editor_replay [--replay-only] [rounds, 3 by default] [folder for the inputs and
// outputs; a fresh temporary one by default]. --replay-only runs part 2 alone (its inputs: one
// clip and the filter package). The child modes (--make, --editor) are for the bench's use.

#include <algorithm>
#include <any>
#include <array>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/edit/ZanfoEditor.h"
#include "api/edit/ZanfoEditorValues.h"
#include "api/edit/ZanfoFilterManager.h"
#include "api/edit/ZanfoPipManager.h"
#include "api/edit/ZanfoStickerManager.h"
#include "api/edit/objects/ZanfoEffectFilter.h"
#include "api/edit/objects/ZanfoEffectMusic.h"
#include "api/edit/objects/ZanfoTransitionEffect.h"
#include "api/project/KTPEffectAnimationFilterTrack.h"
#include "api/project/KTPManager.h"
#include "api/project/KTPVideoTrackClip.h"
#include "api/project/ZanfoClip.h"
#include "api/project/ZanfoClipConstructor.h"
#include "bench/BenchChild.h"
#include "bench/BenchClock.h"
#include "bench/BenchEditorChildren.h"
#include "bench/BenchLoad.h"
#include "bench/BenchPublicEditor.h"
#include "engine/core/task/MainQueue.h"
#include "engine/editor/EditorDisplayArgs.h"
#include "engine/editor/EditorFilterTypes.h"
#include "engine/editor/EditorMusicArgs.h"
#include "engine/editor/EditorService.h"
#include "engine/editor/EditorTypes.h"
#include "engine/editor/native/NativeEditor.h"
#include "engine/editor/native/NerboEditorApi.h"
#include "sdk/ZanfoSDKColor.h"

namespace {

using benchsupport::kFfmpegQuiet;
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
// The span the records share out.
constexpr double kRecordsSeconds = 10.0;
constexpr int kMinReplayRounds = 15;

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

// `records` animated filters of `package` sharing out the first 10 s in order.
std::vector<std::shared_ptr<zanfo::ZanfoEffectFilter>> FilterRecords(const std::string& package,
                                                                     int records) {
    std::vector<std::shared_ptr<zanfo::ZanfoEffectFilter>> filters;
    const double step = kRecordsSeconds / records;
    for (int i = 0; i < records; ++i) {
        auto filter = zanfo::ZanfoEffect::initWithFile<zanfo::ZanfoEffectFilter>(package);
        filter->setStreamStartTime(static_cast<float>(i * step));
        filter->setStreamEndTime(static_cast<float>((i + 1) * step));
        filters.push_back(std::move(filter));
    }
    return filters;
}

// The engine calls impl_loadAllCommands makes for a project of main clips without effects or
// actions, no picture-in-picture, audio, sticker or global records, and the animated filters
// `filters`: worked out from the editor's project before the clock starts, as a caller that held
// the values would, and made directly through nerbo_*. The order and values follow the replay:
// the batch begins; the configuration (background colour when set, display mode, volume when not
// negative, mute as the volume sent again, 0 when muted; volumes go halved); per main clip the
// five video adjustments (brightness, contrast, saturation, sharpness, vignette), the flip only
// when on, the mix level and the denoise weight / 100 when not negative; each filter with its span
// and its package's parameter text; the batch ends.
class DirectReplay {
  public:
    DirectReplay(zanfo::ZanfoEditor& editor,
                 const std::vector<std::shared_ptr<zanfo::ZanfoEffectFilter>>& filters) {
        const auto project = editor.projectManager()->project();
        const auto config = project->config();
        if (const auto& color = config->backgroundColor()) {
            background_ = zanfo::pemrik_colorToDecimal(color);
        }
        displayMode_ = zanfo::detail::ClampToInt32(config->displayMode());
        if (config->volume() >= 0) volume_ = config->volume() / 2;
        muteVolume_ = config->mute() ? 0 : config->volume() / 2;
        if (const auto track = project->timeline()->mainVideoTrack()) {
            for (const auto& base : track->clipList()) {
                const auto clip = std::dynamic_pointer_cast<zanfo::KTPVideoTrackClip>(base);
                if (!clip) continue;
                Clip c;
                c.stream = clip->mediaId();
                c.adjustments = {clip->brightnessValue(), clip->contrastValue(),
                                 clip->saturationValue(), clip->sharpnessValue(),
                                 clip->vignetteValue()};
                c.flip = clip->horizontalFlip();
                c.mixLevel = zanfo::ZanfoEditor::MixLevelForWeight(clip->mixWeight());
                if (clip->denoiseWeight() >= 0) {
                    c.denoise = static_cast<float>(clip->denoiseWeight() / 100.0);
                }
                clips_.push_back(c);
            }
        }
        for (const auto& filter : filters) {
            const double start = filter->streamStartTime(), end = filter->streamEndTime();
            filters_.push_back({*filter->path(), *zanfo::ZanfoEditor::SecondsToEngineTime(start),
                                *zanfo::ZanfoEditor::SecondsToEngineTime(std::fabs(end - start)),
                                filter->getFliterParamString()});
        }
    }

    // Makes the calls on `handle`; false when the engine refused one.
    bool Run(int64_t handle) const {
        bool ok = nerbo_editor_begin_batch_operation(handle) == 0;
        if (background_) ok &= nerbo_editor_background_color(handle, *background_) == 0;
        ok &= nerbo_editor_set_display_mode(handle, displayMode_) == 0;
        if (volume_) ok &= nerbo_editor_set_volume(handle, *volume_) >= 0;
        ok &= nerbo_editor_set_volume(handle, muteVolume_) >= 0;
        for (const Clip& c : clips_) {
            for (int32_t kind = 0; kind < 5; ++kind) {
                ok &= nerbo_editor_set_vdieo_eq(handle, c.stream, kind, c.adjustments[kind]) == 0;
            }
            if (c.flip) ok &= nerbo_editor_set_vdieo_horizontal_flip(handle, c.stream, true) == 0;
            ok &= nerbo_editor_set_mix_alpha(handle, c.stream, c.mixLevel) == 0;
            if (c.denoise) ok &= nerbo_editor_set_audio_denoise(handle, c.stream, *c.denoise) == 0;
        }
        for (const Filter& f : filters_) {
            ok &= nerbo_apply_animation_filter(handle, f.path.c_str(), f.start, f.duration,
                                               f.parameters ? f.parameters->c_str() : nullptr) >= 0;
        }
        ok &= nerbo_editor_end_batch_operation(handle) == 0;
        return ok;
    }

  private:
    struct Clip {
        int32_t stream = 0;
        std::array<float, 5> adjustments{};
        bool flip = false;
        int32_t mixLevel = 0;
        std::optional<float> denoise;
    };
    struct Filter {
        std::string path;
        int64_t start = 0;
        int64_t duration = 0;
        std::optional<std::string> parameters;
    };
    std::optional<uint64_t> background_;
    int32_t displayMode_ = 0;
    std::optional<int32_t> volume_;
    int32_t muteVolume_ = 0;
    std::vector<Clip> clips_;
    std::vector<Filter> filters_;
};

// One line per task of the kinds a replay sends: its name and values.
std::string DescribeTask(const std::string& name, const std::any& record) {
    using namespace zerivo::nerbo;
    char line[160] = "";
    if (const auto* f = std::any_cast<AnimationFilterArgs>(&record)) {
        return name + " " + f->folder + " " + std::to_string(f->start) + "+" +
               std::to_string(f->duration) + " " + f->parameterText;
    }
    if (const auto* a = std::any_cast<ColourAdjustArgs>(&record)) {
        std::snprintf(line, sizeof line, " #%d %.9g", a->streamId, static_cast<double>(a->value));
    } else if (const auto* c = std::any_cast<CommonConfigArgs>(&record)) {
        std::snprintf(line, sizeof line, " %" PRIu64 " %u", c->key, unsigned{c->value});
    } else if (const auto* m = std::any_cast<MixAlphaArgs>(&record)) {
        std::snprintf(line, sizeof line, " #%d %.9g", m->streamId, static_cast<double>(m->weight));
    } else if (const auto* e = std::any_cast<AudioEffectArgs>(&record)) {
        std::snprintf(line, sizeof line, " #%u t%d %.9g", e->streamId, e->type,
                      static_cast<double>(e->value));
    } else if (const auto* i = std::any_cast<int32_t>(&record)) {
        std::snprintf(line, sizeof line, " %d", *i);
    } else if (const auto* u = std::any_cast<uint64_t>(&record)) {
        std::snprintf(line, sizeof line, " %" PRIu64, *u);
    } else if (record.has_value()) {
        std::snprintf(line, sizeof line, " (%s)", record.type().name());
    }
    return name + line;
}

// Seconds of `records` animated-filter records replayed into a fresh native editor (ours) or of
// the same engine calls made directly (theirs); negative on a failure. With `tasks`, the tasks
// the engine's service receives during the timed part are listed there (DescribeTask).
double ReplayRound(const std::string& task, const std::string& package, int records, bool ours,
                   std::vector<std::string>* tasks = nullptr) {
    auto editor = zanfo::ZanfoEditor::initWithPath(task, nullptr);
    if (!editor || editor->startEditForExport() != 0) return -1;
    const int64_t handle = editor->editorHandle();
    const auto filters = FilterRecords(package, records);
    std::shared_ptr<zerivo::nerbo::EditorService> service;
    if (tasks) {
        const auto native = zerivo::nerbo::NerboEditorForTesting(handle);
        service = native ? native->Service() : nullptr;
        if (!service) return -1;
        zerivo::nerbo::EditorServiceHooks hooks;
        // The hook runs on the calling thread: the bench's, unless the engine calls itself.
        hooks.onTask = [tasks, mutex = std::make_shared<std::mutex>()](const std::string& name,
                                                                       const std::any& record) {
            std::lock_guard<std::mutex> lock(*mutex);
            tasks->push_back(DescribeTask(name, record));
        };
        service->SetHooks(std::move(hooks));
    }
    double seconds = -1;
    if (ours) {
        auto& tracks = editor->projectManager()->project()->timeline()->internalEffectTracks();
        for (const auto& filter : filters) {
            tracks.push_back(zanfo::KTPEffectFilterTrack::initWithEffectFilter<
                             zanfo::KTPEffectAnimationFilterTrack>(filter));
        }
        const double start = benchsupport::WallSeconds();
        const bool clean = editor->impl_loadAllCommands();
        seconds = benchsupport::WallSeconds() - start;
        if (!clean) seconds = -1;
        tracks.clear();
    } else {
        const DirectReplay direct(*editor, filters);
        const double start = benchsupport::WallSeconds();
        const bool clean = direct.Run(handle);
        seconds = benchsupport::WallSeconds() - start;
        if (!clean) seconds = -1;
    }
    if (service) service->SetHooks({});
    editor->stopEdit();
    editor.reset();
    avbase::MainQueue::RunPending();
    return seconds;
}

// Whether the replay of `records` records and the direct calls send the engine the same tasks
// with the same values in the same order; prints their number, or the first difference.
bool SameEngineCalls(const std::string& task, const std::string& package, int records) {
    std::vector<std::string> ours, direct;
    if (ReplayRound(task, package, records, true, &ours) < 0 ||
        ReplayRound(task, package, records, false, &direct) < 0) {
        std::fprintf(stderr, "watched replay round of %d records failed\n", records);
        return false;
    }
    const auto [o, d] = std::mismatch(ours.begin(), ours.end(), direct.begin(), direct.end());
    if (o != ours.end() || d != direct.end()) {
        std::fprintf(stderr,
                     "replay of %d records: %zu engine tasks, direct calls %zu; first "
                     "difference at %td:\n  replay: %s\n  direct: %s\n",
                     records, ours.size(), direct.size(), o - ours.begin(),
                     o != ours.end() ? o->c_str() : "(none)",
                     d != direct.end() ? d->c_str() : "(none)");
        return false;
    }
    std::printf(
        "replay of %3d records: %zu engine tasks on each side, the same in order and "
        "values\n",
        records, ours.size());
    return true;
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
    const std::string ff = kFfmpegQuiet;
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
        "-map '[v]' -map '[a]' " +
        benchsupport::FfmpegEditorOutput(dir + "/ffmpeg.mp4");
    return benchsupport::CompareWithFfmpeg(
        {self, "--editor", dir + "/task", dir + "/editor.mp4"}, ffmpeg, rounds,
        "reopened task, 10 s 1280x720 export of two clips with a fade, music, an image sticker, a "
        "look-up table and a picture-in-picture clip");
}

// The median of `rounds` rounds of one side with `records` records; negative on a failure.
double MedianRound(const std::string& task, const std::string& package, int records, bool ours,
                   int rounds) {
    std::vector<double> seconds;
    for (int round = 0; round < rounds; ++round) {
        const double s = ReplayRound(task, package, records, ours);
        if (s < 0) return -1;
        seconds.push_back(s);
    }
    return benchsupport::Median(seconds);
}

// Part 2, on a one-clip task: the replay of animated-filter records against the same engine calls.
bool ReplayPart(const std::string& dir, int rounds) {
    const std::string replayTask = dir + "/replay_task", package = dir + "/dim";
    if (!benchsupport::MakeOneClipProject(replayTask, dir + "/a.mp4", kClipSeconds, kWidth,
                                          kHeight)) {
        return false;
    }
    for (const int records : {0, 10, 100, 500}) {
        if (!SameEngineCalls(replayTask, package, records)) return false;
    }
    // A round takes milliseconds and the machine is shared: many rounds steady the medians.
    const int replayRounds = std::max(kMinReplayRounds, rounds);
    // The fixed part of each side: the batch, the configuration and the clip with no records.
    const double baseOurs = MedianRound(replayTask, package, 0, true, replayRounds);
    const double baseDirect = MedianRound(replayTask, package, 0, false, replayRounds);
    if (baseOurs < 0 || baseDirect < 0) return false;
    benchsupport::PrintLoad();
    std::printf(
        "replay of no records (batch, configuration and clip alone): %.3f ms, nerbo_* calls "
        "%.3f ms\n",
        baseOurs * 1e3, baseDirect * 1e3);
    for (const int records : {10, 100, 500}) {
        std::vector<double> replayed, direct;
        for (int round = 0; round < replayRounds; ++round) {
            for (int k = 0; k < 2; ++k) {
                const bool oursFirst = (round + k) % 2 == 0;
                const double s = ReplayRound(replayTask, package, records, oursFirst);
                if (s < 0) {
                    std::fprintf(stderr, "replay round of %d records failed\n", records);
                    return false;
                }
                (oursFirst ? replayed : direct).push_back(s);
            }
        }
        const double r = benchsupport::Median(replayed), d = benchsupport::Median(direct);
        std::printf(
            "replay of %3d animated-filter records: %.3f ms, the same nerbo_* calls %.3f ms, "
            "ratio %.2fx (target <= 1.1x), records alone %.2fx, median of %d\n",
            records, r * 1e3, d * 1e3, r / d, (r - baseOurs) / (d - baseDirect), replayRounds);
    }
    benchsupport::PrintLoad();
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (const auto a = benchsupport::ChildMode(argc, argv, "--make", 2)) {
        return MakeChild((*a)[0], (*a)[1]);
    }
    if (const auto a = benchsupport::ChildMode(argc, argv, "--editor", 2)) {
        return benchsupport::EditorExportChild((*a)[0], (*a)[1], nullptr);
    }
    const bool replayOnly = argc > 1 && std::string(argv[1]) == "--replay-only";
    if (replayOnly) {
        --argc;
        ++argv;
    }
    const auto run = benchsupport::StartEditorBench(argc, argv, "replay");
    if (!run) return 1;
    const std::string& dir = run->dir;
    const bool replayMade =
        Shell(std::string(kFfmpegQuiet) +
              "-f lavfi -i testsrc2=s=1280x720:r=30:d=5.5 -f lavfi -i sine=f=440:d=5.5 " +
              kClipCodec + Quote(dir + "/a.mp4")) &&
        WritePackage(dir + "/dim");
    if (!replayMade) {
        std::fprintf(stderr, "the inputs could not be made in %s\n", dir.c_str());
        return 1;
    }
    if (!replayOnly && !ExportPart(run->self, dir, run->rounds)) return 1;
    if (!ReplayPart(dir, run->rounds)) return 1;
    benchsupport::FinishEditorBench(*run);
    return 0;
}
