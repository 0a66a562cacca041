#pragma once
// What the multi-source recording tests measure in a recorded MP4 against ffmpeg's references:
// the picture per region against ffmpeg's composition of the camera frames that were pushed
// (a filter graph over the raw NV12 frames), the sound's level in narrow bands, the voice's
// correlation with what was pushed (resampled by ffmpeg) and the beep onsets with the music
// filtered out. The comparisons run in tests/py/multi_recording_check.py (numpy, scipy).
// Failures of the tools give empty results or NaN, never a throw.
// Thread contract: free functions, any thread.

#include <map>
#include <string>
#include <vector>

namespace multi_recording_reference {

// A rectangle of the 720x1280 picture in pixels, named for the report.
struct Region {
    std::string name;
    int x = 0, y = 0, width = 0, height = 0;
};

struct RegionScore {
    double minDb = 0;
    double meanDb = 0;
    int worstFrame = -1;
};

struct PictureScores {
    bool ok = false;
    std::string error;
    int offset = -1;  // the camera frame the recording's first frame is
    int shifted = 0;  // recorded frames that fit a neighbour of their own camera frame better
    std::map<std::string, RegionScore> regions;
};

// Scores every frame of `recording` against ffmpeg's rendering of `graph` over the raw NV12
// camera frames in `cameraNv12` (720x1280, 30 fps; the graph's input is [0:v], its output is
// named [out], 720x1280), region by region. `work` is a folder for the decoded pictures.
PictureScores ScorePicture(const std::string& recording, const std::string& cameraNv12,
                           const std::string& graph, const std::vector<Region>& regions,
                           const std::string& work);

// The overall RMS level (dB) of `path`'s sound in a narrow band around `hertz` over its first
// `seconds`; NaN when ffmpeg fails.
double BandLevelDb(const std::string& path, double hertz, double seconds);

// Pearson correlation of the recording's sound with the voice (s16le PCM of `channels` at `rate`,
// resampled by ffmpeg to 44.1 kHz), both high-passed at 700 Hz, at the best lag within 1 s; NaN
// when a tool fails.
double VoiceCorrelation(const std::string& recording, const std::string& voicePcm, int channels,
                        int rate, const std::string& work);

// Beep onsets (s) of the recording's sound: silencedetect's ends of silence after a steep
// high-pass at 700 Hz, so that music below it does not fill the silences.
std::vector<double> HighBeepOnsets(const std::string& recording);

}  // namespace multi_recording_reference
