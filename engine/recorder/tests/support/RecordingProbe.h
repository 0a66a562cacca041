#pragma once
// What the recording tests read back from a recorded MP4 with ffprobe and ffmpeg: the streams'
// facts, the times of white (flash) frames and of beep onsets on the file's own timeline, and
// what a full decode complains about. Both flash and beep times come from the same ffmpeg
// timeline (presentation times after the container's edit lists), so their difference is the
// recording's A/V offset. Failures of the tools give empty or zero results, never a throw.
// Thread contract: free functions, any thread.

#include <cstdint>
#include <string>
#include <vector>

namespace recording_probe {

struct RecordingFacts {
    bool ok = false;  // ffprobe read the file and found a video and an audio stream
    std::string videoCodec;
    int width = 0;
    int height = 0;
    int64_t frames = 0;             // video packets
    double videoDurationS = 0;      // the video stream's duration
    double meanFrameIntervalS = 0;  // (last pts - first pts) / (frames - 1)
    std::string audioCodec;
    std::string audioProfile;  // "LC" for AAC-LC
    int sampleRate = 0;
    int channels = 0;
    double audioDurationS = 0;   // the audio stream's duration
    double formatDurationS = 0;  // the container's duration
};

RecordingFacts ProbeRecording(const std::string& path);

// Presentation times (s) of the first frame of each run of frames whose mean luma (signalstats
// YAVG) is at least `threshold`.
std::vector<double> FlashTimes(const std::string& path, double threshold = 200);

// Times (s) where silencedetect ends a silence (a beep begins), skipping a silence that runs to
// the end of the audio; `noiseDb` and `minSilenceS` as silencedetect's noise and d.
std::vector<double> BeepOnsets(const std::string& path, double noiseDb = -40,
                               double minSilenceS = 0.2);

struct SyncPair {
    double flashS = 0;
    double beepS = 0;
    double offsetS() const { return flashS - beepS; }
};

// Each flash with the beep onset nearest to it; a flash with no beep within `windowS` is paired
// with a beep time of NaN.
std::vector<SyncPair> PairFlashesWithBeeps(const std::vector<double>& flashes,
                                           const std::vector<double>& beeps, double windowS = 0.5);

// What `ffmpeg -v error -i <path> -f null -` writes (standard error included); empty when the
// file decodes cleanly. A failure to run gives a non-empty text too.
std::string DecodeErrors(const std::string& path);

}  // namespace recording_probe
