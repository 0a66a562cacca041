// Fuzzes the demuxer through a memory-backed I/O context: open, probe, read every packet with the
// Annex B rewrite, seek both streams and ask the key-frame questions.
#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include "engine/media/container/FFmpegDemuxer.h"

using namespace zerivo::nerbo;

namespace {
// Inputs and reads are capped: the seeds are a few kilobytes, and longer runs of packets add
// little coverage per second.
constexpr size_t kMaxInputBytes = 64 * 1024;
constexpr int kMaxReadsPerPass = 64;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        av_log_set_level(AV_LOG_QUIET);
        // Some demuxers size a zeroed table from a header field. Above this size FFmpeg's
        // allocation fails, as it would on a small device, instead of paging in gigabytes of
        // sanitizer shadow until the unit times out.
        av_max_alloc(256u << 20);
        return true;
    }();
    (void)quiet;
    if (size > kMaxInputBytes) return 0;
    const std::vector<uint8_t> bytes(data, data + size);
    FFmpegDemuxer d;
    d.SetBitstreamFormat(static_cast<int32_t>(size % 2) + 1);
    if (d.InitFromMemory(bytes.data(), bytes.size(), "fuzz-input") != 0) return 0;
    d.SetStreamMask(kMaskVideo | kMaskAudio | kMaskInfo);
    d.GetStreamParam();
    d.GetMaxGopSize();
    StreamParamOfIndex by_index;
    for (int32_t i = 0; i < d.GetStreamCount() && i < 4; ++i) d.GetStreamParamByIndex(i, &by_index);
    // Two seeks per input, the first followed by reads: after a seek libavformat re-opens its
    // parsers on the next read, the cost that bounds the rate. The size picks the video seek's
    // target.
    const auto read_some = [&d] {
        for (int i = 0; i < kMaxReadsPerPass; ++i) {
            if (!d.ReadPacket()) break;
        }
    };
    read_some();
    d.GetPrevKeyFramePts(500000, 300000);
    d.Seek(200000, false, false);
    read_some();
    d.GetPrevKeyFramePts(500000, 300000);
    d.Seek((size >> 1) % 2 ? 0 : 400000, true, true);
    d.UnInit();
    return 0;
}
