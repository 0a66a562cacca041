#pragma once
// The device's OpenGL ES version as the reports send it, kept in a small file so that a process's
// first report does not load the GL driver (on a software rasteriser that costs ~50 ms and tens of
// MB that stay resident). The file holds the answer ("0", "2" or "3") and counts for 30 days from
// its last write; a missing, stale or unreadable file runs the probe and writes its answer (a file
// that cannot be written only costs the next process a probe). Safe from any thread; two processes
// probing at once both write the same answer atomically.

#include <functional>
#include <string>

namespace zanfo {

// Answers the cached version at `cachePath`, else `probe`'s answer (then cached when it is a valid
// one). An empty path only probes.
std::string DeviceGLVersionCached(const std::string& cachePath,
                                  const std::function<std::string()>& probe);

// The cache file under the data root's caches folder.
std::string DeviceGLVersionCachePath();

}  // namespace zanfo
