#pragma once
// JPEG files from 8-bit RGBA pixels through libjpeg, at the platform's 0.0..1.0 quality: baseline
// JFIF, YCbCr with chroma halved both ways, libjpeg's standard tables scaled for the quality. Alpha
// is dropped, colour kept as is. A file is written atomically: the JPEG goes to a temporary file
// beside it, synced, then renamed over the path, so a reader sees the old file or the new one and a
// failure leaves neither a temporary file nor a partial JPEG. Failures log one line and return
// their status. Stateless; safe from any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum class JpegWriteStatus {
    kOk,
    kBadImage,      // no pixels, a side of 0 or above 65500, or a stride below a row
    kBadQuality,    // not a number
    kEncodeFailed,  // libjpeg failed (out of memory)
    kWriteFailed,   // the file could not be made, written, synced or renamed into place
};
const char* JpegWriteStatusText(JpegWriteStatus status);

// libjpeg's 1..100 quality for the platform's quality: quality x 100 rounded to the nearest whole
// number, halves away from zero (1.0 -> 100, 0.8 -> 80, 0.555 -> 56); below 0.005 gives 1 and
// above 1.0 gives 100. -1 for NaN.
int JpegLibraryQuality(double quality);

// The JPEG of `height` rows of `width` RGBA pixels, each row `stride` bytes apart (top row first),
// into *jpeg (replaced; left untouched on failure).
JpegWriteStatus EncodeJpegRgba(size_t width, size_t height, const uint8_t* rgba, size_t stride,
                               double quality, std::vector<uint8_t>* jpeg);

// EncodeJpegRgba written to `path` atomically. An existing regular file keeps its permission bits;
// a symbolic link at `path` is replaced, not followed.
JpegWriteStatus WriteJpegRgba(const std::string& path, size_t width, size_t height,
                              const uint8_t* rgba, size_t stride, double quality);

}  // namespace platform
