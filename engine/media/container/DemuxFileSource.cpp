/*
 * Joins a list of files into one stream by reopening a single inner demuxer for each file in turn.
 * ReadPacket pulls from it, moves on through NextFile when it runs dry, and shifts every timestamp
 * by offset_, the value end_ had when the file was opened.
 */
#include "engine/media/container/DemuxFileSource.h"

namespace zerivo::nerbo {

DemuxFileSource::~DemuxFileSource() {
    DemuxFileSource::UnInit();
}

int32_t DemuxFileSource::Init(const std::string& path) {
    return Init(std::vector<std::string>{path});
}

int32_t DemuxFileSource::Init(const std::vector<std::string>& paths) {
    paths_ = paths;
    if (paths_.empty()) return kDemuxErrorOpen;
    file_number_ = 0;
    offset_ = 0;
    end_ = 0;
    inner_.SetBitstreamFormat(bitstream_format_);
    inner_.SetStreamMask(stream_mask_);
    const int32_t ret = inner_.Init(paths_.front());
    first_param_ = inner_.GetStreamParam();
    return ret;
}

void DemuxFileSource::SetBitstreamFormat(int32_t format) {
    bitstream_format_ = format;
    inner_.SetBitstreamFormat(format);
}

void DemuxFileSource::SetStreamMask(uint32_t mask) {
    stream_mask_ = mask;
    inner_.SetStreamMask(mask);
}

void DemuxFileSource::SetInfoPacketsFirst(bool first) {
    inner_.SetInfoPacketsFirst(first);
}

DemuxStreamParam DemuxFileSource::GetStreamParam() {
    return first_param_;
}

int32_t DemuxFileSource::NextFile() {
    ++file_number_;
    if (file_number_ >= static_cast<int64_t>(paths_.size())) return -1;
    inner_.UnInit();
    // If the packets so far end at 2000000 us, a packet at 40000 in the new file goes out at
    // 2040000.
    offset_ = end_;
    inner_.SetBitstreamFormat(bitstream_format_);
    return inner_.Init(paths_[static_cast<size_t>(file_number_)]);
}

int32_t DemuxFileSource::Seek(int64_t, bool, bool) {
    // NextFile increments first, so -1 leads to file 0, and an end_ of 0 makes its offset 0 again.
    file_number_ = -1;
    offset_ = 0;
    end_ = 0;
    NextFile();
    return 0;
}

std::shared_ptr<zerivo::nerbo::Packet> DemuxFileSource::ReadPacket() {
    for (;;) {
        auto p = inner_.ReadPacket();
        if (!p) {
            if (NextFile() != 0) return nullptr;
            continue;
        }
        // Audio before a file's start (encoder priming) would overlap the file before it. A
        // video packet whose decode time alone is negative is the B-frame delay of a picture
        // that is shown (usually the key frame that starts the file) and stays.
        if (IsVideoPacketType(p->flags) && p->pts < 0) continue;
        // A missing timestamp arrives as FFmpeg's large negative marker, so audio without a pts or
        // dts is left out here as well.
        if (IsAudioPacketType(p->flags) && (p->pts < 0 || p->dts < 0)) continue;
        const bool info = p->flags == kPacketVideoInfo || p->flags == kPacketAudioInfo;
        if (info && file_number_ > 0) continue;
        p->pts += offset_;
        p->dts += offset_;
        // The maximum is kept because B-frames do not arrive in display order.
        end_ = std::max(end_, p->pts + p->GetDuration());
        return p;
    }
}

void DemuxFileSource::UnInit() {
    offset_ = 0;
    end_ = 0;
    file_number_ = 0;
    paths_.clear();
    inner_.UnInit();
}

}  // namespace zerivo::nerbo
