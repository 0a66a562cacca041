#pragma once
// Tells what a media file holds: opens it with the demuxer and keeps the container's, the video
// stream's and the audio stream's properties as texts keyed by small integer ids (see the key
// constants below), and answers whether the video uses B-frames, how much memory a cache of one
// group of pictures takes, and whether the file may be played backwards.
//
// Thread contract: one caller thread at a time. Values stay readable after Release.

#include <cstdint>
#include <map>
#include <string>

#include "engine/media/container/FFmpegDemuxer.h"

namespace zerivo::nerbo {

enum MediaInfoKey : int32_t {
    kInfoVideoIndex = 0,
    kInfoVideoCodec = 1,
    kInfoVideoStartTime = 2,
    kInfoVideoDuration = 3,
    kInfoVideoFrameCount = 4,
    kInfoVideoBitRate = 5,
    kInfoWidth = 6,
    kInfoHeight = 7,
    kInfoCodedWidth = 8,
    kInfoCodedHeight = 9,
    kInfoPixelFormat = 10,
    kInfoGopSize = 11,
    kInfoMaxBFrames = 12,
    kInfoFps = 13,
    kInfoRotation = 14,
    kInfoAudioIndex = 15,
    kInfoAudioCodec = 16,
    kInfoAudioStartTime = 17,
    kInfoAudioDuration = 18,
    kInfoAudioFrameCount = 19,
    kInfoAudioBitRate = 20,
    kInfoChannels = 21,
    kInfoSampleRate = 22,
    kInfoSampleFormatName = 23,
    kInfoFrameSize = 24,
    kInfoSampleFormat = 25,  // the sample format code with audio; the file name without
    kInfoFormatName = 26,
    kInfoStartTime = 27,
    kInfoDuration = 28,
    kInfoBitRate = 29,
};

class MediaInfoParser : public FFmpegDemuxer {
  public:
    MediaInfoParser();
    ~MediaInfoParser() override;

    // Opens the file and fills the table; 0 or the demuxer's open error (table left empty).
    int32_t Start(const std::string& path);
    // The stored text, or null when the key is absent.
    const char* GetValue(int32_t key) const;
    // Closes the input; the table stays.
    void Release();
    // Whether presentation order goes backwards among the video packets read before the second
    // key frame or the time limit (microseconds).
    bool CheckBFrame(int64_t limit_us);
    // Bytes of (group of pictures + 25) 4:2:0 frames; 0 when a key is missing.
    int32_t GetMaxEstimatedCacheSize();
    // Whether one group of pictures of 4:2:0 frames fits in 220 MiB; true when a key is missing.
    bool CheckInvertAvailable();

    // The two estimates for a size and a group length, in 64-bit arithmetic (the size saturates
    // at the largest i32).
    static int32_t EstimatedCacheSize(int64_t width, int64_t height, int64_t gop);
    static bool InvertAvailable(int64_t width, int64_t height, int64_t gop);

  private:
    void Put(int32_t key, const std::string& value);

    std::map<int32_t, std::string> info_;
};

}  // namespace zerivo::nerbo
