#pragma once
// AudioStreamInfo: the classic recorder's music and recorded-audio record. An empty path means no
// music; with a music file, the recorded audio takes the file's channel count and sample rate.
// Parse fills the record from a request and probes the file; a file that cannot be opened, has
// no audio stream, or ends before the requested span answers an error code and logs the reason,
// leaving the record untouched.
// Thread contract: a plain value; the owner guards shared copies.

#include <cstdint>
#include <string>

namespace zerivo::nerbo {

class FFmpegDemuxer;

// The stream time (µs) of the first audible sample of the demuxer's audio: its first packet's
// time plus the encoder delay it states; 0 when no audio packet is read. Reads packets (audio
// only from then on), so the demuxer is left past them.
int64_t AudioContentStart(FFmpegDemuxer& demuxer, int32_t sampleRate);

struct AudioStreamInfo {
    std::string path;
    int64_t startTime = 0;
    int64_t duration = 0;
    float tempo = 1.0f;
    int64_t maxDuration = 15000000;
    int32_t channels = 1;
    int32_t sampleRate = 44100;
    int32_t format = 1;
    // Stream time of the music file's first audible sample (µs): its first packet's time plus
    // the encoder delay the container states. Music times (startTime) count from there, as
    // players and ffmpeg count them.
    int64_t contentStart = 0;

    // Stores path, startTime and duration; channels and sample rate come from the file (1 and
    // 44100 without music). 0; the demuxer's code for a file it cannot open; -2 for a negative
    // span, a file without audio or one whose audio ends before startTime + duration.
    int32_t Parse(const std::string& musicPath, int64_t start, int64_t span);
};

}  // namespace zerivo::nerbo
