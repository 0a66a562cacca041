#pragma once
// The public media section of the example program: the public utilities as an application calls
// them. ZanfoNativeParser makes a strip of 8 thumbnails 80 points wide in one request (saved as a
// PNG); ZanfoCrop cuts 2..7 s out by copying packets (passthrough), then crops a centred 9:16
// window of the same span and transcodes it to 360x640 at 1.5 Mbit/s, keeping the frame rate,
// with a key frame every second. The library's main queue (its
// own thread) runs every block and delegate call; this thread waits for them. The facts printed
// of the two MP4s come from the library's own ZanfoNativeParser getters
// (examples/check_example.sh compares them with ffprobe).
//
// Without an input it makes an 8 s test clip with the ffmpeg tool (testsrc2 1280x720 at 30 fps,
// a key frame every second, and a 440 Hz sine, H.264/AAC); a given file shorter than 7.5 s is cut
// over its middle half instead. Outputs go to a new folder under the data root's caches
// ("<Caches>/zanfo_example/public-XXXXXX").
// Runs on the calling thread and prints its report to standard output; a failure is reported
// there and on standard error with its code.

#include <string>

namespace example {

// `input`: a media file with video, or empty for the test clip. True when the strip and both
// MP4s were written.
bool RunPublicMedia(const std::string& input);

}  // namespace example
