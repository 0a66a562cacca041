// The CPU colour round trip of a 1080p frame (ColourRoundTrip: bilinear chroma, the loadable
// node's matrix, RGBA8, libyuv's conversion back), for each planar layout in and out, against a
// floor of comparable work in the same rounds: libyuv's own round trip through RGBA (nearest
// chroma, I420ToABGR then ABGRToI420) over a whole frame. The two alternate; the process's CPU
// time per frame (any helper threads included) is reported as medians with their ratio, beside the
// load average. After the first frames the round trip may touch no fresh memory: minor page faults
// are counted over the timed frames and the exit status is 1 when there were any.
//
// Run: zanfo_bench_colour_round_trip [frames per case, 60 by default]

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include <libyuv.h>

#include "engine/core/media/RefCounted.h"
#include "engine/core/media/VideoFrame.h"
#include "engine/layout/ColourRoundTrip.h"
#include "engine/layout/DecodedPlanes.h"
#include "renderer/nodes/RawDataOutputNode.h"

namespace {

using namespace zerivo::nerbo;

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
constexpr uint32_t kI420 = tolm::RawDataOutputNode::kFormatI420;
constexpr uint32_t kNV12 = tolm::RawDataOutputNode::kFormatNV12;

double CpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

long MinorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

RefPtr<VideoFrame> Frame(uint32_t format) {
    const uint32_t cw = (kWidth + 1) / 2;
    const VideoFrame::Strides strides = format == kNV12 ? VideoFrame::Strides{kWidth, 2 * cw, 0, 0}
                                                        : VideoFrame::Strides{kWidth, cw, cw, 0};
    return MakeRefPtr<VideoFrame>(kWidth, kHeight, strides, format, 0, 0);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(5, std::atoi(argv[1])) : 60;
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf(
        "1920x1080 colour round trip, CPU ms per frame, median of %d alternated "
        "frames (load average %.2f %.2f %.2f)\n",
        frames, load[0], load[1], load[2]);
    bool fresh = false;
    for (const uint32_t in : {kI420, kNV12}) {
        for (const uint32_t out : {kI420, kNV12}) {
            RefPtr<VideoFrame> source = Frame(in);
            // Smooth gradients, as decoded pictures mostly are.
            for (uint32_t p = 0; p < 3 && source->planeSizes[p] > 0; ++p) {
                uint8_t* data = source->PlaneData(p);
                for (uint32_t i = 0; i < source->planeSizes[p]; ++i) {
                    data[i] = uint8_t(16 + (i * (p + 1) / 7 + i / source->strides[p]) % 220);
                }
            }
            RefPtr<VideoFrame> target = Frame(out);
            RefPtr<VideoFrame> split = Frame(kI420);
            RefPtr<VideoFrame> back = Frame(kI420);
            std::vector<uint8_t> rgba(size_t(kWidth) * kHeight * 4);
            const DecodedPlanes planes(*source);
            ColourRoundTrip trip;
            std::vector<double> ours, floor;
            long faults = 0;
            for (int n = -3; n < frames; ++n) {
                const long before = MinorFaults();
                const double start = CpuMs();
                if (!trip.Run(planes, kColorSpaceBT601, *target)) return 1;
                const double mid = CpuMs();
                if (n >= 0) faults += MinorFaults() - before;
                // The floor reads I420: NV12 input is split once, outside the timing.
                const VideoFrame& from = in == kI420 ? *source : *split;
                if (in == kNV12 && n == -3) planes.ConvertTo(*split);
                const double floorStart = CpuMs();
                libyuv::I420ToABGR(from.PlaneData(0), int(from.strides[0]), from.PlaneData(1),
                                   int(from.strides[1]), from.PlaneData(2), int(from.strides[2]),
                                   rgba.data(), int(kWidth) * 4, int(kWidth), int(kHeight));
                libyuv::ABGRToI420(rgba.data(), int(kWidth) * 4, back->PlaneData(0),
                                   int(back->strides[0]), back->PlaneData(1), int(back->strides[1]),
                                   back->PlaneData(2), int(back->strides[2]), int(kWidth),
                                   int(kHeight));
                const double end = CpuMs();
                if (n >= 0) {
                    ours.push_back(mid - start);
                    floor.push_back(end - floorStart);
                }
            }
            const double o = Median(ours), f = Median(floor);
            std::printf(
                "  %s -> %s: ours %6.2f  libyuv floor %6.2f  ratio %.2f x  fresh pages %ld\n",
                in == kNV12 ? "NV12" : "I420", out == kNV12 ? "NV12" : "I420", o, f, o / f, faults);
            fresh |= faults > 0;
        }
    }
    return fresh ? 1 : 0;
}
