// Stitching recorded parts under MP3 music through NativeRecorder against ffmpeg doing the same
// work: three 20 s parts (720x1280 H.264 at 30 fps without B-frames, with AAC, as the recorder
// writes them) and a 70 s MP3 whose span [5 s, 5 s + the parts' length) lies under the joined
// video. Ours: the music set with AddBgMusic, then StitchPart (the span made AAC by the
// transcoder, then the parts' video copied with the span as its sound). The reference:
// `ffmpeg -f concat -c:v copy` with the music span as `-c:a aac -b:a 64k`. Both run as child
// processes under /usr/bin/time, alternating which goes first each round; printed: medians of
// wall and CPU time and peak RSS of the whole children, the wall time of the StitchPart call
// alone, and the ratios (target wall <= 1.0x).
//
// Usage: zanfo_bench_recorder_stitch [rounds, default 3] [folder]
//        zanfo_bench_recorder_stitch --stitch MUSIC OUT PART...   (the child)

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/BenchChild.h"
#include "bench/BenchClock.h"
#include "engine/recorder/NativeRecorder.h"

namespace recorder_stitch_bench {

using zerivo::nerbo::NativeRecorder;

constexpr int kParts = 3;
constexpr int kPartSeconds = 20;
constexpr int64_t kMusicStartUs = 5'000'000;

// The child: stitches the parts under the music; prints the StitchPart call's wall time.
int Stitch(const std::string& music, const std::string& out, std::vector<std::string> parts) {
    NativeRecorder recorder;
    if (recorder.Prepare(-1, 0) != 0) return 1;
    const int64_t spanUs = int64_t(parts.size()) * kPartSeconds * 1'000'000;
    if (recorder.AddBgMusic(music.c_str(), kMusicStartUs, spanUs, spanUs) != 0) {
        std::fprintf(stderr, "AddBgMusic failed\n");
        return 1;
    }
    std::vector<const char*> paths;
    for (const std::string& part : parts) paths.push_back(part.c_str());
    const double start = benchsupport::WallSeconds();
    const int32_t ret = recorder.StitchPart(paths.data(), int32_t(paths.size()), out.c_str());
    const double wall = benchsupport::WallSeconds() - start;
    recorder.Release();
    if (ret != 0) {
        std::fprintf(stderr, "StitchPart failed %d\n", ret);
        return 1;
    }
    std::printf("stitch_wall %.6f\n", wall);
    return 0;
}

int Compare(const char* self, int rounds, const char* folder) {
    const std::string dir = benchsupport::BenchFolder(folder, "recorder_stitch_bench");
    std::error_code error;
    if (dir.empty() || (std::filesystem::create_directories(dir, error), error)) return 1;
    const std::string music = dir + "/music.mp3";
    std::vector<std::string> parts;
    std::string list;
    bool made = benchsupport::Shell(
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i "
        "\"aevalsrc='0.5*sin(2*PI*(200*t+5*t*t))':s=44100:d=70\" -c:a libmp3lame -b:a 128k " +
        benchsupport::Quote(music));
    for (int i = 0; i < kParts && made; ++i) {
        parts.push_back(dir + "/part" + std::to_string(i) + ".mp4");
        list += "file " + benchsupport::Quote(parts.back()) + "\n";
        made = benchsupport::Shell(
            "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=s=720x1280:r=30:d=" +
            std::to_string(kPartSeconds) +
            " -f lavfi -i sine=f=440:r=44100:d=" + std::to_string(kPartSeconds) +
            " -c:v libx264 -preset veryfast -bf 0 -b:v 3600k -g 30 -pix_fmt yuv420p -c:a aac -b:a "
            "64k "
            "-ac 1 -shortest " +
            benchsupport::Quote(parts.back()));
    }
    const std::string listPath = dir + "/parts.txt";
    std::ofstream(listPath) << list;
    if (!made) {
        std::fprintf(stderr, "cannot make the parts and the music in %s\n", dir.c_str());
        return 1;
    }
    const int spanS = kParts * kPartSeconds;
    const std::string ours = dir + "/ours.mp4", theirs = dir + "/ffmpeg.mp4";
    const std::string reference =
        "ffmpeg -nostdin -loglevel error -y -f concat -safe 0 -i " + benchsupport::Quote(listPath) +
        " -ss 5 -t " + std::to_string(spanS) + " -i " + benchsupport::Quote(music) +
        " -map 0:v -map 1:a -c:v copy -c:a aac -b:a 64k " + benchsupport::Quote(theirs);
    std::vector<std::string> child = {self, "--stitch", music, ours};
    child.insert(child.end(), parts.begin(), parts.end());
    const std::string timing = dir + "/stitch_wall.txt";
    std::string childCommand;
    for (const std::string& arg : child) childCommand += benchsupport::Quote(arg) + " ";
    childCommand += "> " + benchsupport::Quote(timing);
    std::vector<benchsupport::ChildCost> ourRuns, theirRuns;
    std::vector<double> callWalls;
    benchsupport::RunAlternated(
        rounds,
        [&] {
            ourRuns.push_back(benchsupport::RunChild({"/bin/sh", "-c", childCommand}));
            std::string key;
            double wall = -1;
            std::ifstream(timing) >> key >> wall;
            callWalls.push_back(wall);
        },
        [&] {
            theirRuns.push_back(benchsupport::RunChild({"/bin/sh", "-c", reference}));
        });
    const auto a = benchsupport::MedianCost(ourRuns), b = benchsupport::MedianCost(theirRuns);
    const double call = benchsupport::Median(callWalls);
    if (a.wall < 0 || b.wall < 0 || call < 0) return 1;
    std::printf(
        "%d parts of %d s (720x1280, 30 fps) under a %d s MP3 span, %d round(s), "
        "medians:\n",
        kParts, kPartSeconds, spanS, rounds);
    benchsupport::PrintCost("recorder", a, "  ");
    benchsupport::PrintCost("ffmpeg", b, "  ");
    std::printf("  StitchPart call alone: %.3f s wall\n", call);
    std::printf("  frames out: recorder %lld, ffmpeg %lld (in: %d)\n",
                static_cast<long long>(benchsupport::VideoPacketCount(ours)),
                static_cast<long long>(benchsupport::VideoPacketCount(theirs)), spanS * 30);
    std::printf("  ratio wall %.2f x (call alone %.2f x; target <= 1.0), cpu %.2f x\n",
                a.wall / b.wall, call / b.wall, a.cpu / b.cpu);
    return 0;
}

}  // namespace recorder_stitch_bench

int main(int argc, char** argv) {
    if (argc >= 5 && std::strcmp(argv[1], "--stitch") == 0) {
        return recorder_stitch_bench::Stitch(argv[2], argv[3],
                                             std::vector<std::string>(argv + 4, argv + argc));
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    return recorder_stitch_bench::Compare(self.c_str(), rounds, argc > 2 ? argv[2] : nullptr);
}
