// Time-effect export bench: a 10 s 1080p clip exported at double speed and reversed through the
// editor service's tasks on the hardware path (the libx264 stand-in), against ffmpeg doing the
// same (setpts=0.5*PTS with atempo=2.0; reverse with areverse) with the stand-in's encoder
// settings (libx264 veryfast, zero-latency tuning, Main profile, no scene-cut key frames, no
// B-frames, 4 threads, the same bitrate and key-frame interval; AAC 64 kbit/s). Each export is a
// child process; ours and ffmpeg's alternate for a number of rounds and the bench prints the
// medians of wall time, CPU time and peak RSS (wait4) and their ratios, then, from one more run
// of ours, the CPU milliseconds per frame of each stage (bench/BenchThreadCpu.h). The reversed
// export decodes group by group, where ffmpeg's reverse holds the whole clip, so its RSS should be
// far below. Last, the time EditorTimeEffect takes to rewrite a list of 1,000 clips.
//
// Run: zanfo_bench_editor_time_effect [rounds, 3 by default] [folder for the inputs and outputs;
// a fresh temporary one by default]. The child mode (--export) is for the bench's own use.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchChild.h"
#include "bench/BenchClock.h"
#include "bench/BenchEditorExport.h"
#include "bench/BenchThreadCpu.h"
#include "engine/editor/EditorService.h"
#include "engine/editor/EditorTimeEffect.h"

namespace {

using namespace zerivo::nerbo;
using benchsupport::ChildCost;
using benchsupport::Quote;
using benchsupport::RunChild;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kBitrate = 8'000'000;
constexpr int kGop = 30;
constexpr int64_t kS = 1'000'000;

// Child mode: one export of the clip with the effect ("rate" or "invert") into `out`; with
// `stages`, the CPU of each stage is printed before the service is released.
int ExportChild(const std::string& effect, const std::string& clip, const std::string& out,
                bool stages) {
    std::unique_ptr<benchsupport::ThreadCpuSampler> sampler;
    if (stages) sampler = std::make_unique<benchsupport::ThreadCpuSampler>();
    benchsupport::BenchEditor editor(kWidth, kHeight);
    EditorService& service = editor.service();
    int rc = editor.status();
    AddVideoArgs video{clip, 0, 10 * kS, {}, kWidth, kHeight};
    if (rc == 0 && service.RunTask("AddVideo", video) != 1) rc = -1;
    if (rc == 0) {
        rc = effect == "rate"
                 ? (service.RunTask("Rate", RateArgs{2.0f, 0, 10 * kS, 0}) == 1 ? 0 : -1)
                 : service.RunTask("Invert");
    }
    EncodeParams encode{30.0, kGop, kBitrate, 23, kWidth, kHeight, 48000, 2, 1, 1};
    if (rc == 0) rc = editor.ExportTo(encode, out);
    // Double speed keeps half of the 300 frames.
    if (rc == 0 && stages) benchsupport::PrintStages(*sampler, effect == "rate" ? 150 : 300);
    return rc == 0 ? 0 : 1;
}

// The time of EditorTimeEffect's rewrites of a main track of 1,000 clips, median of 9 runs.
void RewriteTimes() {
    StreamTracks clips;
    for (int i = 0; i < 1000; ++i) {
        FileStreamTrack t;
        t.Setup("clip.mp4", i + 1, i * 5 * kS, (i + 1) * 5 * kS, 0, 5 * kS, 1);
        t.mTimeEffectList = {TimeEffect(0, -1, t.mStartTime, t.mEndTime, 0, 5 * kS)};
        clips.push_back(t);
    }
    std::vector<RateEffect> rates;
    for (int i = 0; i < 100; ++i) {
        rates.push_back({uint32_t(i + 1), i % 2 ? 2.0f : 0.5f, i * 50 * kS + kS, 3 * kS, 0});
    }
    const EditorTimeEffect effect;
    const auto time = [&](const char* name, const auto& run) {
        std::vector<double> ms;
        size_t parts = 0;
        for (int i = 0; i < 9; ++i) {
            const double start = benchsupport::WallSeconds();
            const StreamTracks out = run();
            ms.push_back((benchsupport::WallSeconds() - start) * 1000.0);
            parts = 0;
            for (const FileStreamTrack& t : out) parts += t.mTimeEffectList.size();
        }
        std::printf("  %-32s %8.3f ms  (%zu parts)\n", name, benchsupport::Median(ms), parts);
    };
    std::printf("EditorTimeEffect on 1,000 clips of 5 s, median of 9 runs:\n");
    time("repeat 3x of [2 s, 3 s)", [&] { return effect.SetRepeat(clips, 3, 2 * kS, kS); });
    time("rate, 100 effects", [&] { return effect.SetRate(clips, rates); });
    time("rate for placed tracks, 100", [&] { return effect.SetRateForOverlay(clips, rates); });
    time("inversion", [&] { return effect.SetInvert(clips); });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 5 && std::string(argv[1]) == "--export") {
        return ExportChild(argv[2], argv[3], argv[4],
                           argc >= 6 && std::string(argv[5]) == "stages");
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::string dir = benchsupport::BenchFolder(argc > 2 ? argv[2] : nullptr, "time_effect");
    if (dir.empty()) return 1;
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    const std::string clip = dir + "/clip.mp4";
    if (!benchsupport::MakeFullHdToneClip(clip, 440)) {
        std::fprintf(stderr, "the clip could not be made in %s\n", dir.c_str());
        return 1;
    }
    const std::string encode =
        " -c:v libx264 -preset veryfast -tune zerolatency -profile:v main -x264-params "
        "scenecut=0 -bf 0 -threads 4 -b:v " +
        std::to_string(kBitrate) + " -g " + std::to_string(kGop) +
        " -c:a aac -b:a 64k -ar 48000 -ac 2 ";
    struct Effect {
        const char* name;
        const char* filters;
    };
    const Effect effects[] = {{"rate", "-vf setpts=0.5*PTS -af atempo=2.0"},
                              {"invert", "-vf reverse -af areverse"}};
    for (const Effect& e : effects) {
        const std::string ffmpeg = "ffmpeg -nostdin -loglevel error -y -i " + Quote(clip) + " " +
                                   e.filters + encode + Quote(dir + "/ffmpeg_" + e.name + ".mp4");
        std::vector<ChildCost> ours, theirs;
        for (int round = 0; round < rounds; ++round) {
            ours.push_back(
                RunChild({self, "--export", e.name, clip, dir + "/ours_" + e.name + ".mp4"}));
            theirs.push_back(RunChild({"sh", "-c", ffmpeg}));
            if (ours.back().wall < 0 || theirs.back().wall < 0) return 1;
        }
        const ChildCost o = benchsupport::MedianCost(ours), t = benchsupport::MedianCost(theirs);
        std::printf("10 s 1920x1080 %s export at %d kbit/s, median of %d alternated rounds\n",
                    e.name, kBitrate / 1000, rounds);
        benchsupport::PrintCost("ours", o, "  ");
        benchsupport::PrintCost("ffmpeg", t, "  ");
        benchsupport::PrintRatio(o, t, "  ");
        std::fflush(stdout);
        RunChild({self, "--export", e.name, clip, dir + "/stages_" + e.name + ".mp4", "stages"});
    }
    RewriteTimes();
    if (argc <= 2) std::filesystem::remove_all(dir);
    return 0;
}
