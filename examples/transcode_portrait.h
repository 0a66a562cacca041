#pragma once
// The transcode section of the example program: the exported MP4 turned into a 540x960 portrait
// MP4 by the transcoder (Ob::ITranscodeV2): the whole picture fitted over a dark blue fill, H.264
// and the AAC copied. A progress line follows on_progress; the result's path is printed as
// "Portrait MP4: <path>". Runs on the calling thread and waits for the transcoder's end.

#include <string>

namespace example {

// True when the file was written without an error; `output` receives its path.
bool RunPortraitTranscode(const std::string& input, std::string* output);

}  // namespace example
