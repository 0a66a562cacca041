#pragma once
// The recording demo's multi-source recording (NativeRecorder in mode 1), in real time: the
// virtual camera (flashing white at each whole second) in one capture layer over the whole
// picture, or in two (top half stretched with a 6 px red border, bottom half fitted over a
// 0x204060 background); a capture device's beeps at the same seconds as a 48 kHz stereo buffer
// source (AddSourceData with its id); with `music`, that file as a file source at mix weight 0.5.
// The recording is cut into equal parts, each waited to its end, and stitched into `output`.
// Prints each part's durations and the output's path; answers the demo's exit status (0, 1 a
// failure, 3 a call the recorder answered kRecorderErrNotSupported).

#include <string>

namespace record_demo {

int RunMulti(int seconds, int parts, const std::string& output, int layers,
             const std::string& music);

}  // namespace record_demo
