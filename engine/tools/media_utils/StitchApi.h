#pragma once
// stitch_video: joins recorded part files in order into one output through VideoStitcher, which
// lives for the call (its report goes to the log). Synchronous, on the caller's thread.

#include <cstdint>

// 0 when the output was written; -20003003 (logged, nothing opened) for a null array, path or
// output, or an output that is one of the parts or a link to one; the demuxer's open code for a
// part that is no regular file; otherwise the stitcher's code.
int32_t stitch_video(const char* const* paths, int32_t count, const char* output,
                     int64_t report_id);
