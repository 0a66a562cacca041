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
    if (size > (1 << 20)) return 0;
    const std::vector<uint8_t> bytes(data, data + size);
    FFmpegDemuxer d;
    d.SetBitstreamFormat(static_cast<int32_t>(size % 2) + 1);
    if (d.InitFromMemory(bytes.data(), bytes.size(), "fuzz-input") != 0) return 0;
    d.SetStreamMask(kMaskVideo | kMaskAudio | kMaskInfo);
    d.GetStreamParam();
    d.GetMaxGopSize();
    StreamParamOfIndex by_index;
    for (int32_t i = 0; i < d.GetStreamCount() && i < 4; ++i) d.GetStreamParamByIndex(i, &by_index);
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 256; ++i) {
            if (!d.ReadPacket()) break;
        }
        d.GetPrevKeyFramePts(500000, 300000);
        d.Seek(round ? 0 : 400000, true, true);
        d.Seek(200000, false, false);
    }
    d.UnInit();
    return 0;
}
