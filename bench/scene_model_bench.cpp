// Probing a 1080p audio+video MP4 through AVSource::CreateWithFile against the bare libavformat
// open + stream-info probe + close of the same file. Rounds alternate the two sides; medians and
// the ratio reference/ours are printed (1.0 means equal speed, target 0.95 or more).
// The clip is made with ffmpeg in a temporary folder of its own unless ZANFO_BENCH_CLIP names
// one. ZANFO_BENCH_ROUNDS sets the rounds (default 50).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "engine/model/media_source/AVSource.h"

namespace {

double Seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

bool ProbeWithLibav(const std::string& path) {
    AVFormatContext* ctx = nullptr;
    if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) return false;
    const bool ok = avformat_find_stream_info(ctx, nullptr) >= 0;
    avformat_close_input(&ctx);
    return ok;
}

}  // namespace

int main() {
    std::string clip;
    std::filesystem::path dir;
    if (const char* given = std::getenv("ZANFO_BENCH_CLIP")) {
        clip = given;
    } else {
        char pattern[] = "/tmp/scene_model_bench_XXXXXX";
        if (!mkdtemp(pattern)) return 1;
        dir = pattern;
        clip = (dir / "av1080.mp4").string();
        const std::string cmd =
            "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "
            "testsrc2=size=1920x1080:rate=30:duration=5 "
            "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=5 -c:v libx264 -preset "
            "ultrafast "
            "-pix_fmt yuv420p -c:a aac '" +
            clip + "'";
        if (std::system(cmd.c_str()) != 0) {
            std::fprintf(stderr, "no clip\n");
            std::filesystem::remove_all(dir);
            return 1;
        }
    }
    int rounds = 50;
    if (const char* given = std::getenv("ZANFO_BENCH_ROUNDS"))
        rounds = std::max(1, std::atoi(given));

    using zerivo::nerbo::media_source::AVSource;
    bool ok = AVSource::CreateWithFile(clip) != nullptr && ProbeWithLibav(clip);  // warm-up
    std::vector<double> ours, reference;
    for (int i = 0; i < rounds && ok; ++i) {
        double t0 = Seconds();
        ok = ProbeWithLibav(clip);
        reference.push_back(Seconds() - t0);
        t0 = Seconds();
        ok = ok && AVSource::CreateWithFile(clip) != nullptr;
        ours.push_back(Seconds() - t0);
    }
    if (!dir.empty()) std::filesystem::remove_all(dir);
    if (!ok) {
        std::fprintf(stderr, "probe failed\n");
        return 1;
    }
    const double a = Median(ours), b = Median(reference);
    std::printf(
        "AVSource::CreateWithFile %.3f ms, avformat open+find_stream_info+close %.3f ms, ratio "
        "%.2f "
        "(median of %d rounds)\n",
        a * 1e3, b * 1e3, a > 0 ? b / a : 0, rounds);
    return 0;
}
