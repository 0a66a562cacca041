#pragma once
// The media section of the example program: one media file through the engine's own classes.
// The media information functions (ob_parser_*) describe it; the demuxer reads its packets; the
// video and audio decoder plugins decode them in a micro core (the video decoder takes the hardware
// path first, as the engine chooses); the render engine draws a few decoded frames headless into a
// thumbnail strip saved as PNG; stitch_video joins the file with itself into an MP4 without
// re-encoding, checked by demuxing it again; and ob_videodub_* lays the second half of its own
// audio, looped, under its video.
//
// Without an input it makes a 2 s test clip with the ffmpeg tool (the only use of the tool).
// Outputs go to a new folder under the data root's caches ("<Caches>/zanfo_example/run-XXXXXX").
// Runs on the calling thread (the plugins start their own) and prints its report to standard
// output; a failure is reported there and on standard error.

#include <string>

namespace example {

// `input`: a media file, or empty for the test clip. True when every step succeeded.
bool RunMediaDemo(const std::string& input);

}  // namespace example
