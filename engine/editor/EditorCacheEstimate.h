#pragma once
// The decode cache a media file needs at most: its largest group of pictures plus 25 frames of
// YUV 4:2:0 at the video's size, (3 G + 75) x width x height / 2 bytes, computed in 64 bits.
// Answers a negative code when the file cannot be opened (the demuxer's code) or holds no
// video (-2). Stateless; safe from any thread.

#include <cstdint>
#include <string>

namespace zerivo::nerbo {

int64_t EstimateCacheSize(const std::string& path);

}  // namespace zerivo::nerbo
