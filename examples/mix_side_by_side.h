#pragma once
// The mix section of the example program: the edit's two clips side by side in one 1280x360 MP4
// by the mix composer (mix_composer_*): each clip fitted inside its half over a dark background,
// a thin white border round the right one, the shorter clip held on its last frame, both audios
// mixed at full weight. A progress line follows the mix; the result's path is printed as
// "Side-by-side MP4: <path>". Runs on the calling thread and waits for the mix's end.

#include <string>

namespace example {

// True when the file was written whole; `output` receives its path.
bool RunSideBySideMix(const std::string& first, const std::string& second,
                      const std::string& folder, std::string* output);

}  // namespace example
