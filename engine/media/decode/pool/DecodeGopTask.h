#pragma once
// DecodeGopTask: one decode task of a track: a forward run of the stream, decoded front to back,
// or one group of pictures of a part played backwards, decoded whole. Its span is in file time
// (microseconds), start included, end excluded. Plain value.

#include <cstdint>

namespace zerivo::nerbo {

struct DecodeGopTask {
    bool mForward = false;
    int32_t mStartPart = -1;  // first and last track part covered
    int32_t mEndPart = -1;
    int64_t mAbsStraemStartPts = 0;
    int64_t mAbsStraemEndPts = 0;

    // Whether the task covers part `part` at file time `pts`.
    bool Covers(int32_t part, int64_t pts) const {
        return mStartPart <= part && part <= mEndPart && mAbsStraemStartPts <= pts &&
               pts < mAbsStraemEndPts;
    }
    // Writes the task to the log (debug, tag "media_pool").
    void Dump() const;
};

}  // namespace zerivo::nerbo
