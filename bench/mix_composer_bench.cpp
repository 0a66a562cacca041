// Mix composer bench: two 30 s 1920x1080 clips side by side into 1080x960 (each fitted inside its
// half, a border on the right one, the background dark), both audios mixed at full weight,
// through mix_composer_* on the hardware path (the libx264 stand-in), against ffmpeg's
// filter_complex of the same layout (scale, overlay, drawbox, amix) with the stand-in's encoder
// settings (libx264 veryfast, zero-latency tuning, Main profile, no scene-cut key frames, no
// B-frames, 4 threads, the same bitrate and key-frame interval; AAC 64 kbit/s). Each mix is a
// child process of the bench; the two alternate for a number of rounds and the bench prints the
// medians of wall time, CPU time and peak RSS (wait4), their ratios, the PSNR of each region
// (left picture, right picture, background) between the two files and, from one more of our
// runs, the CPU milliseconds per frame of each stage (threads grouped by name) and the video
// compositor's figures (GL passes per frame, its own time per frame); then the same for a run
// composed with GL (the render plugin) instead of on the CPU.
//
// Run: zanfo_bench_mix_composer [rounds, 3 by default] [folder for the inputs and outputs; a
// fresh temporary one by default]. The child mode (--mix) is for the bench's own use.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "bench/BenchChild.h"
#include "bench/BenchClock.h"
#include "bench/BenchThreadCpu.h"
#include "engine/tools/mix_composer/MixComposer.h"
#include "engine/tools/mix_composer/MixComposerApi.h"
#include "engine/tools/mix_composer/MixService.h"
#include "engine/tools/mix_composer/MixWaiter.h"

namespace {

using benchsupport::ChildCost;
using benchsupport::Quote;
using benchsupport::RunChild;
using benchsupport::Shell;

constexpr int kWidth = 1080;
constexpr int kHeight = 960;
constexpr int kSeconds = 30;
constexpr int kFps = 25;
constexpr int kGop = 25;
// The mix's rule at quality 0 for 1080x960: 1500 x 3.5 kbit/s.
constexpr int kKbps = 5250;

// The video compositor's figures of the finished mix: which one, GL passes per frame, and its
// own time per frame (composing, and waiting for the pool's pictures).
void PrintCompositor(int64_t h) {
    const auto composer = zerivo::nerbo::MixComposerForTesting(h);
    if (!composer) return;
    const zerivo::nerbo::MixService::ComposeStats stats = composer->service()->GetComposeStats();
    const double frames = double(std::max<uint64_t>(stats.frames, 1));
    std::printf(
        "compositor: %s, %llu frames, GL passes per frame %.2f, composing %.2f ms per frame, "
        "waiting for pictures %.2f ms per frame\n",
        stats.cpu ? "CPU" : "GL", static_cast<unsigned long long>(stats.frames),
        double(stats.glPasses) / frames, double(stats.composeUs) / 1000.0 / frames,
        double(stats.waitUs) / 1000.0 / frames);
}

// Child mode: one mix of `a` and `b` into `out` (through the GL render plugin with `gl`); with
// `stages`, the CPU of each stage and the compositor's figures are printed before the composer
// is released. Exit status 0 on success.
int MixChild(const std::string& a, const std::string& b, const std::string& out, bool stages,
             bool gl) {
    std::unique_ptr<benchsupport::ThreadCpuSampler> sampler;
    if (stages) sampler = std::make_unique<benchsupport::ThreadCpuSampler>();
    const int64_t h = mix_composer_init(-1);
    if (h == 0) return 1;
    if (gl) zerivo::nerbo::MixComposerForTesting(h)->service()->SetCpuCompose(false);
    const int32_t left = mix_composer_create_track(h, 0.25f, 0.5f, 0.5f, 1.0f, false);
    const int32_t right = mix_composer_create_track(h, 0.75f, 0.5f, 0.5f, 1.0f, false);
    int32_t rc = mix_composer_config_track_border(h, uint32_t(right), 0.01f, 0xFFFFFFFFu, 0.0f);
    if (rc == 0) rc = mix_composer_add_stream(h, a.c_str(), left, 1, 0, 0);
    if (rc == 0) rc = mix_composer_add_stream(h, b.c_str(), right, 1, 0, 0);
    mix_composer_audio_output_param audio;
    audio.audioTracks = {{left, 1.0f}, {right, 1.0f}};
    if (rc == 0) {
        rc = mix_composer_config_output_params(h, out.c_str(), audio, 0, 0, left, kWidth, kHeight,
                                               kKbps * 1000, 0, kFps, kGop);
    }
    if (rc == 0) rc = mix_composer_config_background(h, nullptr, 0, 0, 0, 0, 0x202020);
    zerivo::nerbo::MixWaiter waiter;
    if (rc == 0) rc = mix_composer_start(h, waiter.NewCallback());
    if (rc == 0) rc = waiter.Wait();
    if (rc == 0 && stages) {
        benchsupport::PrintStages(*sampler, kSeconds * kFps);
        PrintCompositor(h);
    }
    mix_composer_release(h);
    if (rc != 0) std::fprintf(stderr, "mix failed: %d\n", rc);
    return rc == 0 ? 0 : 1;
}

// Average luma PSNR of one region of two files, frame by frame by index; -1 when ffmpeg gave
// none.
double RegionPsnr(const std::string& one, const std::string& other, const std::string& crop) {
    const std::string out = benchsupport::RunCommand(
        "ffmpeg -nostdin -i " + Quote(one) + " -i " + Quote(other) +
        " -lavfi '[0:v]settb=1/25,setpts=N,crop=" + crop +
        "[o];[1:v]settb=1/25,setpts=N,crop=" + crop + "[r];[o][r]psnr' -f null - 2>&1");
    std::smatch match;
    const std::regex average("PSNR y:([0-9.inf]+) u:");
    return std::regex_search(out, match, average) ? std::atof(match[1].str().c_str()) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 5 && std::string(argv[1]) == "--mix") {
        const auto flag = [&](const char* name) {
            for (int i = 5; i < argc; ++i)
                if (std::string(argv[i]) == name) return true;
            return false;
        };
        return MixChild(argv[2], argv[3], argv[4], flag("stages"), flag("gl"));
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::string dir;
    if (argc > 2) {
        dir = argv[2];
    } else {
        std::string pattern = (std::filesystem::temp_directory_path() / "mix_bench_XXXXXX");
        if (!mkdtemp(pattern.data())) return 1;
        dir = pattern;
    }
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    const std::string a = dir + "/a.mp4", b = dir + "/b.mp4";
    const char* sources[] = {"testsrc2", "smptehdbars"};
    const char* freqs[] = {"440", "1000"};
    for (int i = 0; i < 2; ++i) {
        if (!Shell("ffmpeg -nostdin -loglevel error -y -f lavfi -i " + std::string(sources[i]) +
                   "=s=1920x1080:r=25:d=" + std::to_string(kSeconds) +
                   " -f lavfi -i sine=f=" + freqs[i] + ":d=" + std::to_string(kSeconds) +
                   " -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p -c:a aac " +
                   Quote(i == 0 ? a : b))) {
            std::fprintf(stderr, "inputs could not be made in %s\n", dir.c_str());
            return 1;
        }
    }
    // Each 16:9 picture fitted inside a 540x960 half: 540x304 at y 328; the border 0.01 of the
    // width (11 pixels) on the right half's edges.
    const std::string ffmpeg =
        "ffmpeg -nostdin -loglevel error -y -i " + Quote(a) + " -i " + Quote(b) +
        " -filter_complex 'color=c=0x202020:s=1080x960:r=25:d=" + std::to_string(kSeconds) +
        "[bg];[0:v]scale=540:304[l];[1:v]scale=540:304[r];[bg][l]overlay=0:328[x];"
        "[x][r]overlay=540:328,drawbox=x=540:y=0:w=540:h=960:color=white:t=11,format=yuv420p[v];"
        "[0:a][1:a]amix=inputs=2:weights=1 1:normalize=0[s]' -map '[v]' -map '[s]'"
        " -c:v libx264 -preset veryfast -tune zerolatency -profile:v main "
        "-x264-params scenecut=0 -bf 0 -threads 4 -b:v " +
        std::to_string(kKbps) + "k -g " + std::to_string(kGop) +
        " -c:a aac -b:a 64k -ar 44100 -ac 2 " + Quote(dir + "/ffmpeg.mp4");

    std::vector<ChildCost> ourRuns, theirRuns;
    for (int round = 0; round < rounds; ++round) {
        ourRuns.push_back(RunChild({self, "--mix", a, b, dir + "/ours.mp4"}));
        theirRuns.push_back(RunChild({"sh", "-c", ffmpeg}));
        if (ourRuns.back().wall < 0 || theirRuns.back().wall < 0) return 1;
    }
    const ChildCost ours = benchsupport::MedianCost(ourRuns);
    const ChildCost theirs = benchsupport::MedianCost(theirRuns);
    std::printf(
        "%d s two 1920x1080 clips side by side into %dx%d with a border, audios mixed, hardware "
        "path (libx264 stand-in) at %d kbit/s, median of %d alternated rounds\n",
        kSeconds, kWidth, kHeight, kKbps, rounds);
    benchsupport::PrintCost("ours", ours);
    benchsupport::PrintCost("ffmpeg", theirs);
    benchsupport::PrintRatio(ours, theirs);
    std::printf("PSNR ours against ffmpeg's: left %.2f dB, right %.2f dB, background %.2f dB\n",
                RegionPsnr(dir + "/ours.mp4", dir + "/ffmpeg.mp4", "520:284:10:338"),
                RegionPsnr(dir + "/ours.mp4", dir + "/ffmpeg.mp4", "500:284:560:338"),
                RegionPsnr(dir + "/ours.mp4", dir + "/ffmpeg.mp4", "520:300:10:10"));
    std::fflush(stdout);
    RunChild({self, "--mix", a, b, dir + "/stages.mp4", "stages"});
    // The same mix through the GL render plugin, for comparison.
    std::printf("the same mix composed with GL:\n");
    std::fflush(stdout);
    RunChild({self, "--mix", a, b, dir + "/stages_gl.mp4", "stages", "gl"});
    if (argc <= 2) std::filesystem::remove_all(dir);
    return 0;
}
