#pragma once
// The demuxer's interface over a list of files played one after another as one stream: each
// file's packets are shifted by the end of the latest packet handed out before it. Only the first
// file's information packets pass; audio packets before a file's start and video packets shown
// before it are left out. Driven by one thread; adds no lock of its own.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/media/container/FFmpegDemuxer.h"

namespace zerivo::nerbo {

class DemuxFileSource : public FFmpegDemuxer {
  public:
    DemuxFileSource() = default;
    ~DemuxFileSource() override;

    int32_t Init(const std::string& path) override;
    int32_t Init(const std::vector<std::string>& paths) override;
    void SetBitstreamFormat(int32_t format) override;
    void SetStreamMask(uint32_t mask) override;
    // Rewinds to the start of the first file, whatever the arguments; 0 (or the open error).
    int32_t Seek(int64_t seek_ts, bool videoStream, bool skipHEVCGop) override;
    std::shared_ptr<zerivo::nerbo::Packet> ReadPacket() override;
    void UnInit() override;
    // The first file's records, as taken at Init.
    DemuxStreamParam GetStreamParam() override;
    void SetInfoPacketsFirst(bool first) override;
    // These answer 0 for a list of files.
    int32_t GetVideoPacketIndex() override { return 0; }
    int32_t GetAudioPacketIndex() override { return 0; }
    int64_t GetPrevKeyFramePts(int64_t, int64_t) override { return 0; }
    int32_t GetVideoStreamIndex() override { return 0; }
    int32_t GetAudioStreamIndex() override { return 0; }
    int32_t GetStreamCount() override { return 0; }
    int32_t GetStreamParamByIndex(int32_t, StreamParamOfIndex*) override { return 0; }

  private:
    // Opens the next file of the list; -1 past the last one.
    int32_t NextFile();

    int32_t bitstream_format_ = 2;
    uint32_t stream_mask_ = 0;
    DemuxStreamParam first_param_;
    std::vector<std::string> paths_;
    FFmpegDemuxer inner_;
    int64_t offset_ = 0;
    int64_t end_ = 0;
    int64_t file_number_ = 0;
};

}  // namespace zerivo::nerbo
