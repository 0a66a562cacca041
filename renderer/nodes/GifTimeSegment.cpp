#include "renderer/nodes/GifTimeSegment.h"

#include <algorithm>

namespace tolm {

void GifTimeSegment::init(int64_t start, int64_t end, int64_t callerValue, int64_t cap,
                          int32_t fit) {
    start_ = start;
    end_ = end;
    length_ = end - start;
    playLength_ = length_;
    callerValue_ = callerValue;
    cap_ = cap;
    fit_ = fit;
}

void GifTimeSegment::setPlayLength(int64_t total) {
    playLength_ = cap_ != 0 && cap_ < total ? cap_ : total;
}

int64_t GifTimeSegment::mapTime(int64_t t) const {
    if (length_ <= 0) return 0;
    int64_t mapped = t;
    // A play length of 0 (or less) has nothing to scale by: the time is taken as it is.
    if (playLength_ < length_ && fit_ != 0 && playLength_ > 0) {
        mapped = int64_t(double(length_) * double(t) / double(playLength_));
    }
    return std::min(end_, start_ + mapped % length_);
}

}  // namespace tolm
