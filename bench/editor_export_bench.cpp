// Two-clip fade export bench: the edit of the export tests at 1080p (A from 1 s for 5 s, B from
// 2 s for 5 s, a 1 s fade) through the editor service's tasks on the hardware path (the libx264
// stand-in), against ffmpeg doing the same edit (trim + xfade, atrim + acrossfade) with the
// stand-in's encoder settings (libx264 veryfast, zero-latency tuning, Main profile, no scene-cut
// key frames, no B-frames, 4 threads, the same bitrate and key-frame interval; AAC 64 kbit/s).
// Each export is a child process of the bench; the two alternate for a number of rounds and the
// bench prints the medians of wall time, CPU time and peak RSS (wait4), their ratios, the PSNR
// between the two files and, from one of our runs, the CPU milliseconds per frame of each stage
// (threads grouped by name: decode, compose and its GL driver, encoder feed with libx264's
// workers, audio, muxing; each thread sampled every 20 ms while it runs).
//
// Then a caption shown over part of an edit: clip A whole (10 s) with the caption "Hello" over
// [2 s, 6 s), against the same export without it and against ffmpeg's drawtext over the same span
// with the same encoder settings; the three alternate and the bench prints their medians, the
// CPU ratio of the captioned export to the plain one (only the frames of the caption's span take
// a GL pass), the ratios to ffmpeg and the PSNR between the two captioned files.
//
// Run: zanfo_bench_editor_export [rounds, 3 by default] [folder for the inputs and outputs; a
// fresh temporary one by default]. The child modes (--export, --caption) are for the bench's own
// use.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "bench/BenchCaption.h"
#include "bench/BenchChild.h"
#include "bench/BenchClock.h"
#include "bench/BenchEditorExport.h"
#include "bench/BenchThreadCpu.h"
#include "engine/editor/EditorService.h"

namespace {

using namespace zerivo::nerbo;
using benchsupport::ChildCost;
using benchsupport::Quote;
using benchsupport::RunChild;
using benchsupport::Shell;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kBitrate = 8'000'000;
constexpr int kGop = 30;
constexpr int kFrames = 270;

// Child mode: one export of the edit into `out`; with `stages`, the CPU of each stage is printed
// before the service is released. Exit status 0 on success.
int ExportChild(const std::string& a, const std::string& b, const std::string& out, bool stages) {
    std::unique_ptr<benchsupport::ThreadCpuSampler> sampler;
    if (stages) sampler = std::make_unique<benchsupport::ThreadCpuSampler>();
    benchsupport::BenchEditor editor(kWidth, kHeight);
    EditorService& service = editor.service();
    int rc = editor.status();
    AddVideoArgs first{a, 1'000'000, 5'000'000, {}, kWidth, kHeight};
    AddVideoArgs second{b, 2'000'000, 5'000'000, {}, kWidth, kHeight};
    second.transition.type = 4;
    second.transition.overlapDuration = 1'000'000;
    if (rc == 0 && service.RunTask("AddVideo", first) != 1) rc = -1;
    if (rc == 0 && service.RunTask("AddVideo", second) != 2) rc = -1;
    // Codec type 1: the hardware encoder first.
    EncodeParams encode{30.0, kGop, kBitrate, 23, kWidth, kHeight, 48000, 2, 1, 1};
    if (rc == 0) rc = editor.ExportTo(encode, out);
    if (rc == 0 && stages) benchsupport::PrintStages(*sampler, kFrames);
    return rc == 0 ? 0 : 1;
}

// Child mode: clip `a` whole into `out`, with the caption over [2 s, 6 s) when `caption`. Exit
// status 0 on success.
int CaptionChild(const std::string& a, const std::string& out, bool caption) {
    benchsupport::BenchEditor editor(kWidth, kHeight);
    EditorService& service = editor.service();
    int rc = editor.status();
    AddVideoArgs clip{a, 0, 10'000'000, {}, kWidth, kHeight};
    if (rc == 0 && service.RunTask("AddVideo", clip) != 1) rc = -1;
    if (rc == 0 && caption) {
        const auto hello =
            benchsupport::MakeBenchCaption("Hello", 2'000'000, 4'000'000, kWidth, kHeight);
        if (!hello || service.RunTask("AddCaption", hello) != 0) rc = -1;
    }
    EncodeParams encode{30.0, kGop, kBitrate, 23, kWidth, kHeight, 48000, 2, 1, 1};
    if (rc == 0) rc = editor.ExportTo(encode, out);
    return rc == 0 ? 0 : 1;
}

// Average PSNR of two files, frame by frame by index; -1 when ffmpeg gave none.
double Psnr(const std::string& one, const std::string& other) {
    const std::string out = benchsupport::RunCommand(
        "ffmpeg -nostdin -i " + Quote(one) + " -i " + Quote(other) +
        " -lavfi '[0:v]settb=1/30,setpts=N[o];[1:v]settb=1/30,setpts=N[r];[o][r]psnr' -f null - "
        "2>&1");
    std::smatch match;
    const std::regex average("PSNR y:[0-9.inf]+ u:[0-9.inf]+ v:[0-9.inf]+ average:([0-9.]+)");
    return std::regex_search(out, match, average) ? std::atof(match[1].str().c_str()) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--caption") {
        return CaptionChild(argv[2], argv[3], std::string(argv[4]) == "with");
    }
    if (argc >= 5 && std::string(argv[1]) == "--export") {
        return ExportChild(argv[2], argv[3], argv[4],
                           argc >= 6 && std::string(argv[5]) == "stages");
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::string dir = benchsupport::BenchFolder(argc > 2 ? argv[2] : nullptr, "export_bench");
    if (dir.empty()) return 1;
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    const std::string a = dir + "/a.mp4", b = dir + "/b.mp4";
    if (!benchsupport::MakeFullHdToneClip(a, 440) || !benchsupport::MakeFullHdToneClip(b, 880)) {
        std::fprintf(stderr, "inputs could not be made in %s\n", dir.c_str());
        return 1;
    }
    const std::string encoder =
        " -c:v libx264 -preset veryfast -tune zerolatency -profile:v main "
        "-x264-params scenecut=0 -bf 0 -threads 4 -b:v " +
        std::to_string(kBitrate) + " -g " + std::to_string(kGop) +
        " -c:a aac -b:a 64k -ar 48000 -ac 2 ";
    const std::string ffmpeg =
        "ffmpeg -nostdin -loglevel error -y -i " + Quote(a) + " -i " + Quote(b) +
        " -filter_complex '[0:v]trim=1:6,setpts=PTS-STARTPTS[a];[1:v]trim=2:7,setpts=PTS-"
        "STARTPTS[b];[a][b]xfade=transition=fade:duration=1:offset=4,format=yuv420p[v];"
        "[0:a]atrim=1:6,asetpts=PTS-STARTPTS[x];[1:a]atrim=2:7,asetpts=PTS-STARTPTS[y];"
        "[x][y]acrossfade=d=1[s]' -map '[v]' -map '[s]'" +
        encoder + Quote(dir + "/ffmpeg.mp4");

    std::vector<ChildCost> ourRuns, theirRuns;
    for (int round = 0; round < rounds; ++round) {
        ourRuns.push_back(RunChild({self, "--export", a, b, dir + "/ours.mp4"}));
        theirRuns.push_back(RunChild({"sh", "-c", ffmpeg}));
        if (ourRuns.back().wall < 0 || theirRuns.back().wall < 0) return 1;
    }
    const ChildCost ours = benchsupport::MedianCost(ourRuns);
    const ChildCost theirs = benchsupport::MedianCost(theirRuns);
    std::printf(
        "9 s 1920x1080 two-clip fade export, hardware path (libx264 stand-in) at %d kbit/s, "
        "median of %d alternated rounds\n",
        kBitrate / 1000, rounds);
    benchsupport::PrintCost("ours", ours);
    benchsupport::PrintCost("ffmpeg", theirs);
    benchsupport::PrintRatio(ours, theirs);
    std::printf("PSNR ours against ffmpeg's: %.2f dB (target >= 35)\n",
                Psnr(dir + "/ours.mp4", dir + "/ffmpeg.mp4"));
    std::fflush(stdout);
    RunChild({self, "--export", a, b, dir + "/stages.mp4", "stages"});

    // The caption's position and size as the caption's own defaults place it: centred.
    const std::string drawtext =
        "ffmpeg -nostdin -loglevel error -y -i " + Quote(a) +
        " -vf 'drawtext=fontfile=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf:text=Hello:"
        "fontsize=72:fontcolor=white:borderw=4:bordercolor=black:x=(w-text_w)/2:"
        "y=(h-text_h)/2:enable=between(t\\,2\\,6),format=yuv420p'" +
        encoder + Quote(dir + "/ffmpeg_caption.mp4");
    std::vector<ChildCost> plainRuns, captionRuns, drawtextRuns;
    for (int round = 0; round < rounds; ++round) {
        plainRuns.push_back(RunChild({self, "--caption", a, dir + "/plain.mp4", "without"}));
        captionRuns.push_back(RunChild({self, "--caption", a, dir + "/caption.mp4", "with"}));
        drawtextRuns.push_back(RunChild({"sh", "-c", drawtext}));
        if (plainRuns.back().wall < 0 || captionRuns.back().wall < 0 ||
            drawtextRuns.back().wall < 0) {
            return 1;
        }
    }
    const ChildCost plain = benchsupport::MedianCost(plainRuns);
    const ChildCost captioned = benchsupport::MedianCost(captionRuns);
    const ChildCost drawn = benchsupport::MedianCost(drawtextRuns);
    std::printf(
        "10 s 1920x1080 export of one clip with the caption \"Hello\" over [2 s, 6 s), "
        "median of %d alternated rounds (plain: ours without the caption; ffmpeg: drawtext)\n",
        rounds);
    benchsupport::PrintCost("plain", plain);
    benchsupport::PrintCost("caption", captioned);
    benchsupport::PrintCost("ffmpeg", drawn);
    std::printf("CPU ours with the caption / without: %.2f\n", captioned.cpu / plain.cpu);
    benchsupport::PrintRatio(captioned, drawn);
    std::printf("PSNR ours against ffmpeg's: %.2f dB\n",
                Psnr(dir + "/caption.mp4", dir + "/ffmpeg_caption.mp4"));
    if (argc <= 2) std::filesystem::remove_all(dir);
    return 0;
}
