#pragma once
// GifTimeSegment: one span [start, end] of the frames of an animated picture, and the mapping of a
// time inside the span's play length onto the span. setPlayLength(total): the cap when it is not 0
// and below total, else total. mapTime(t): 0 for an empty span; t itself when the play length
// covers the span or fitting is off, else t scaled by length / play length (truncated); then
// min(end, start + t mod length). A play length of 0 with fitting on maps like fitting off.
//
// Thread contract: plain value, no locks.

#include <cstdint>

namespace tolm {

class GifTimeSegment {
  public:
    void init(int64_t start, int64_t end, int64_t callerValue, int64_t cap, int32_t fit);
    void setPlayLength(int64_t total);
    int64_t mapTime(int64_t t) const;

    int64_t GetStart() const { return start_; }
    int64_t GetEnd() const { return end_; }
    int64_t GetLength() const { return length_; }
    int64_t GetCallerValue() const { return callerValue_; }
    int64_t GetPlayLength() const { return playLength_; }

  private:
    int64_t start_ = 0;
    int64_t end_ = 0;
    int64_t length_ = 0;
    int64_t callerValue_ = 0;
    int64_t cap_ = 0;
    int32_t fit_ = 0;
    int64_t playLength_ = 0;
};

}  // namespace tolm
