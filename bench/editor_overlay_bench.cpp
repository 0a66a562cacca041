// Overlay export bench: a 10 s 1080p export through the editor service with an image view (a PNG
// with alpha) that fades in by an alpha frame animation, against ffmpeg composing the same edit
// (overlay of the faded picture, libx264 at the same bitrate and group of pictures). Each export
// runs as a child process of this bench, ours and ffmpeg's alternated over three rounds; the
// bench prints wall time, CPU time and peak RSS of each round, their medians and the ratios of the
// medians (target: wall and peak RSS at most 1.0 x ffmpeg's), with the load average before and
// after. Then the milliseconds per composed frame of a 3 s 1080p export with 0, 1 and 10 image
// views, alternated over the rounds, their medians.
//
// Run: zanfo_bench_editor_overlay [folder for the inputs and outputs; a fresh temporary one by
// default]. The child mode (--export) is for the bench's own use.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchCaption.h"
#include "bench/BenchChild.h"
#include "bench/BenchClock.h"
#include "bench/BenchEditorExport.h"
#include "engine/editor/EditorService.h"
#include "engine/editor/EditorViewArgs.h"
#include "engine/editor/FrameAnimationParamParser.h"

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
constexpr int kRounds = 3;

std::string LoadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// An identity look-up picture in the engine's layout (8 x 8 tiles of 64 x 64: entry (r, g, b) at
// ((b % 8) * 64 + r, (b / 8) * 64 + g)), written through ffmpeg as a PNG.
bool WriteIdentityLut(const std::string& png) {
    std::vector<uint8_t> rgb(512 * 512 * 3);
    for (int b = 0; b < 64; ++b) {
        for (int g = 0; g < 64; ++g) {
            for (int r = 0; r < 64; ++r) {
                const size_t at = (size_t((b / 8) * 64 + g) * 512 + size_t((b % 8) * 64 + r)) * 3;
                rgb[at] = uint8_t(r * 255 / 63);
                rgb[at + 1] = uint8_t(g * 255 / 63);
                rgb[at + 2] = uint8_t(b * 255 / 63);
            }
        }
    }
    const std::string raw = png + ".rgb";
    FILE* file = std::fopen(raw.c_str(), "wb");
    if (!file) return false;
    const bool written = std::fwrite(rgb.data(), 1, rgb.size(), file) == rgb.size();
    std::fclose(file);
    return written && std::system(("ffmpeg -nostdin -loglevel error -y -f rawvideo -pix_fmt rgb24 "
                                   "-s 512x512 -i '" +
                                   raw + "' '" + png + "'")
                                      .c_str()) == 0;
}

// The edit's overlays: `views` copies of the logo across the picture, the first fading in over
// [1 s, 2 s); with `full`, also an identity look-up table and a caption.
bool AddOverlays(EditorService& service, const std::string& dir, int views, int64_t duration,
                 bool full) {
    if (full) {
        LutFilterArgs lut{1, dir + "/lut.png", 1.0f, 0, duration};
        if (service.RunTask("SetFilter", lut) != 0) return false;
        // "Ab" over [1 s, 9 s).
        const auto caption =
            benchsupport::MakeBenchCaption("Ab", 1'000'000, 8'000'000, kWidth, kHeight);
        if (!caption || service.RunTask("AddCaption", caption) != 0) return false;
    }
    for (int i = 0; i < views; ++i) {
        ImageViewArgs view;
        view.path = dir + "/logo.png";
        view.x = 0.15f + 0.07f * float(i % 10);
        view.y = 0.2f + 0.05f * float(i % 10);
        view.width = view.height = 0.25f;
        view.start = 1'000'000;
        view.duration = duration - 2'000'000;
        view.viewType = 1;
        const int32_t id = service.RunTask("AddImageView", view);
        if (id <= 0) return false;
        if (i > 0) continue;
        FrameAniamtionParamStruct fade;
        fade.mAnimationType = kFrameAnimationAlpha;
        fade.mFromAlpha = 0;
        fade.mToAlpha = 1;
        fade.mStartTime = 1'000'000;
        fade.mDuration = 1'000'000;
        const auto entry = nerbo_editor_parseFrameAnimationParam(fade);
        if (!entry ||
            service.RunTask("AddFrameAnimation", FrameAnimationArgs{id, 0, *entry}) <= 0) {
            return false;
        }
    }
    return true;
}

// Child mode: one export of `clip` with `views` image views into `out`. Exit status 0 on success.
int ExportChild(const std::string& dir, const std::string& clip, int views, int64_t duration,
                const std::string& out, bool full) {
    benchsupport::BenchEditor editor(kWidth, kHeight);
    EditorService& service = editor.service();
    int rc = editor.status();
    AddVideoArgs video{clip, 0, duration, {}, kWidth, kHeight};
    if (rc == 0 && service.RunTask("AddVideo", video) != 1) rc = -1;
    if (rc == 0 && !AddOverlays(service, dir, views, duration, full)) rc = -1;
    EncodeParams encode{30.0, kGop, kBitrate, 23, kWidth, kHeight, 48000, 2, 1, 3};
    if (rc == 0) rc = editor.ExportTo(encode, out);
    return rc == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if ((argc == 7 || argc == 8) && std::string(argv[1]) == "--export") {
        return ExportChild(argv[2], argv[3], std::atoi(argv[4]), std::atoll(argv[5]), argv[6],
                           argc == 8 && std::string(argv[7]) == "full");
    }
    const std::string dir =
        benchsupport::BenchFolder(argc > 1 ? argv[1] : nullptr, "overlay_bench");
    if (dir.empty()) return 1;
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    const std::string clip = dir + "/clip.mp4", shortClip = dir + "/short.mp4";
    const std::string x264 = " -c:v libx264 -preset veryfast -b:v " + std::to_string(kBitrate) +
                             " -maxrate " + std::to_string(kBitrate) + " -bufsize " +
                             std::to_string(2 * kBitrate) + " -g " + std::to_string(kGop) +
                             " -pix_fmt yuv420p ";
    if (!benchsupport::MakeFullHdToneClip(clip, 440) ||
        !Shell("ffmpeg -nostdin -loglevel error -y -i " + Quote(clip) + " -t 3 -c copy " +
               Quote(shortClip)) ||
        !Shell("ffmpeg -nostdin -loglevel error -y -f lavfi -i "
               "testsrc=s=480x270,format=rgba,colorchannelmixer=aa=0.6 -frames:v 1 " +
               Quote(dir + "/logo.png")) ||
        !WriteIdentityLut(dir + "/lut.png") ||
        !Shell("ffmpeg -nostdin -loglevel error -y -f lavfi -i haldclutsrc=8 -frames:v 1 " +
               Quote(dir + "/hald.png"))) {
        std::fprintf(stderr, "inputs could not be made in %s\n", dir.c_str());
        return 1;
    }

    // The same composition by ffmpeg: the logo at (0.15, 0.2) of the picture, a quarter of its
    // size, over [1 s, 9 s), fading in over [1 s, 2 s); an identity Hald table and the caption
    // "Ab" at 72 px with an outline over [1 s, 9 s).
    const std::vector<std::string> ffmpeg = {
        "sh", "-c",
        "ffmpeg -nostdin -loglevel error -y -i " + Quote(clip) +
            " -loop 1 -framerate 30 -t 10 -i " + Quote(dir + "/logo.png") + " -i " +
            Quote(dir + "/hald.png") +
            " -filter_complex '[0:v][2:v]haldclut[c];"
            "[1:v]format=rgba,fade=in:st=1:d=1:alpha=1[l];"
            "[c][l]overlay=48:81:enable=between(t\\,1\\,9),"
            "drawtext=fontfile=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf:text=Ab:"
            "fontsize=72:fontcolor=white:borderw=4:bordercolor=black:"
            "x=(w-text_w)/2:y=(h-text_h)/2:enable=between(t\\,1\\,9)' -c:a aac" +
            x264 + Quote(dir + "/ffmpeg.mp4")};
    std::printf(
        "10 s 1920x1080 export, image view with an alpha animation, look-up table, caption\n"
        "load average before: %s\n",
        LoadAverage().c_str());
    std::vector<ChildCost> ours, theirs;
    for (int round = 0; round < kRounds; ++round) {
        ours.push_back(
            RunChild({self, "--export", dir, clip, "1", "10000000", dir + "/ours.mp4", "full"}));
        theirs.push_back(RunChild(ffmpeg));
        std::printf("round %d\n", round + 1);
        benchsupport::PrintCost("ours", ours.back(), "  ");
        benchsupport::PrintCost("ffmpeg", theirs.back(), "  ");
    }
    const ChildCost oursMedian = benchsupport::MedianCost(ours);
    const ChildCost theirsMedian = benchsupport::MedianCost(theirs);
    std::printf("medians of %d rounds\n", kRounds);
    benchsupport::PrintCost("ours", oursMedian);
    benchsupport::PrintCost("ffmpeg", theirsMedian);
    if (oursMedian.wall > 0 && theirsMedian.wall > 0) {
        benchsupport::PrintRatio(oursMedian, theirsMedian);
    }
    std::printf("load average after: %s\n", LoadAverage().c_str());

    std::printf("3 s 1920x1080 export, ms per composed frame (90 frames), medians of %d rounds:\n",
                kRounds);
    const int viewCounts[] = {0, 1, 10};
    std::vector<ChildCost> perViews[3];
    for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < 3; ++i) {
            const std::string views = std::to_string(viewCounts[i]);
            perViews[i].push_back(RunChild({self, "--export", dir, shortClip, views, "3000000",
                                            dir + "/views" + views + ".mp4"}));
        }
    }
    for (int i = 0; i < 3; ++i) {
        const ChildCost c = benchsupport::MedianCost(perViews[i]);
        std::printf("  %2d image views: %7.2f ms per frame (wall %.2f s, cpu %.2f s)\n",
                    viewCounts[i], c.wall > 0 ? c.wall * 1000.0 / 90.0 : -1.0, c.wall, c.cpu);
    }
    std::printf("load average after: %s\n", LoadAverage().c_str());
    if (argc <= 1) std::filesystem::remove_all(dir);
    return 0;
}
