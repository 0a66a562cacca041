#pragma once
// The export section of the example program: a two-clip edit exported to MP4 through the public
// editor (ZanfoEditor) from a task folder whose project the clip constructor made. Clip A from 1 s
// for 5 s, then clip B from 2 s for 5 s joined by a 1 s fade (shorter clips get shorter spans),
// with a 160x90 test image over the whole export (added on the editor's native editor) that a
// public alpha action, converted into the editor's frame-animation record, fades in over
// [1 s, 2 s), and the reverb voice effect on clip B's sound; encoded with the project's settings:
// the software path at 640x360, 30 fps, 4 Mbit/s, 48 kHz mono. A text progress bar on standard
// output follows the editor's export callbacks (on the library's main queue); the media information
// parser then describes the written file, and the transcoder turns it into a 540x960 portrait MP4
// (transcode_portrait.h).
//
// Without inputs it makes two 10 s test clips with the ffmpeg tool (testsrc2 640x360 at 30 fps
// with a 440 Hz or 880 Hz sine, H.264/AAC). Outputs go to a new folder under the data root's
// caches ("<Caches>/zanfo_example/export-XXXXXX").
// Runs on the calling thread, calling the editor on the library's main queue (directly when the
// program drains that queue itself), and prints its report
// to standard output; a failure is reported there and on standard error with its code.

#include <string>

namespace example {

// `first` and `second`: the clips, both empty for the test clips; an empty `second` reuses
// `first`. True when the file was written and reads back complete.
bool RunEditExport(const std::string& first, const std::string& second);

}  // namespace example
