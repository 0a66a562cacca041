#pragma once
// ProbeEntries: the values of ffprobe `-show_entries` for one stream of a file, frames counted by
// decoding (so `stream=nb_read_frames` is filled), one value a line without keys.

#include <string>

#include "testing/TestKit.h"

namespace editor_test {

// `stream` is an ffprobe stream specifier ("v:0", "a:0"); `entries` as for -show_entries.
inline std::string ProbeEntries(const std::string& file, const std::string& stream,
                                const std::string& entries) {
    return testkit::RunCommand(
               "ffprobe -v error -count_frames -select_streams " + stream + " -show_entries " +
               entries + " -of default=noprint_wrappers=1:nokey=1 " + testkit::ShellQuote(file))
        .output;
}

}  // namespace editor_test
