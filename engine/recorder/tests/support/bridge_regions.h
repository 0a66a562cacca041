#pragma once
// How well each half of a recorded 720x1280 duet shows its source: the recording is decoded
// frame by frame (ffmpeg, luma) and each half is compared with what belongs there, which is what
// ffmpeg's xstack of the two sources gives at the recorded times. Top: the virtual camera's test
// pattern (no flashes) at 720x640, the frame that matches best among the two after the previous
// match (the camera's frames follow one another; the first match, and one after a poor match, as
// at the start of a part, are searched over the next 4 s of camera). Bottom:
// the clip's frame at the recorded time (n / 30 s, times the clip's speed), the best of the clip
// frames within one recorded frame of it (at least the two neighbours).
// Thread contract: free functions, any thread. Failures of the tools give ok = false.

#include <cstdint>
#include <string>
#include <vector>

namespace bridge_regions {

struct DuetScores {
    bool ok = false;
    std::string error;
    std::vector<double> topDb;         // per recorded frame
    std::vector<double> bottomDb;      // per recorded frame
    std::vector<int64_t> cameraIndex;  // the camera frame matched
    std::vector<int64_t> clipIndex;    // the clip frame matched
};

// `clipSeconds`: how much of the clip the recording can show (the clip's frames are held);
// `clipSpeed`: clip seconds per recorded second (the tempo of a clip that follows it).
DuetScores ScoreDuet(const std::string& recording, const std::string& clip, double clipSeconds,
                     double clipSpeed = 1.0);

}  // namespace bridge_regions
