#pragma once
// The summary of a media file that ZanfoEventManager::videoInfoWithPath gives for reports. A plain
// value; every field is 0 when the file or the track it reads is missing.

#include <cstdint>

namespace zanfo {

struct ZanfoVideoEventInfo {
    int32_t bitrate = 0;        // first video track's bit rate, bits per second, truncated
    int32_t fps = 0;            // first video track's average frame rate, truncated
    int32_t videoDuration = 0;  // first video track's duration, microseconds, truncated
    int32_t audioDuration = 0;  // first audio track's duration, microseconds, truncated
    uint64_t crc64 = 0;         // always 0

    bool operator==(const ZanfoVideoEventInfo&) const = default;
};

}  // namespace zanfo
