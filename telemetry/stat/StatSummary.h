#pragma once
// Running summary of a series of numbers: count, mean, extremes and the last value. Shared by the
// aggregation and cycle statistics (held by shared pointer); the owner guards concurrent use.

#include <cstdint>

namespace umb_stat {

struct StatSummary {
    uint32_t count = 0;  // saturates at the largest uint32
    double avg = 0.0;
    double max = 0.0;
    double min = 0.0;
    double cur = 0.0;  // last value; the cycle statistics leave it 0

    // Takes one value into count, avg, max and min (cur is the caller's): the first sets them to
    // x, later ones update the running mean (count × avg + x) / (count + 1), with an
    // overflow-free form where that sum would overflow.
    void Add(double x);
};

}  // namespace umb_stat
