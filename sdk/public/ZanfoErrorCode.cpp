/*
 * Translates engine error codes to public ones through tables fixed at compile time. Translate
 * tries the few exact codes first, then two arrays indexed by offset, which are expanded from one
 * readable list. A code found nowhere is returned as it came. ZanfoErrorCode::code wraps this
 * lookup and logs the outcome.
 */
#include "sdk/public/ZanfoErrorCode.h"

#include <array>
#include <cstddef>
#include <cstdio>
#include <iterator>
#include <string_view>

#include "platform/SystemLog.h"

namespace zanfo {
namespace {

struct ErrorCodeEntry {
    int32_t engine;
    int32_t code;
};

// Engine code to public code: the four codes below the ranges, then the entries of the two
// dense ranges. No public code is 0, so 0 marks "unchanged" in a range.
constexpr ErrorCodeEntry kExactCodes[] = {
    {0x40003000, -20003004},
    {0x40003002, -20010004},
    {0x40003003, -20010004},
    {0x40003010, -20002002},
};
// Each engine code here must lie within kLowRange or kHighRange and appear once; the static_assert
// below enforces this.
constexpr ErrorCodeEntry kRangeCodes[] = {
    {0x40003022, -20004008}, {0x40003023, -20004008}, {0x40003024, -20004008},
    {0x40003025, -20003013}, {0x40003026, -20003011}, {0x40003027, -20003012},
    {0x40003029, -20003013}, {0x40003030, -20003011}, {0x40003031, -20003012},
    {0x40003032, -20003014}, {0x40003035, -20004005}, {0x40003036, -20004005},
    {0x40003042, -20004013}, {0x40003043, -20004013}, {0x40003044, -20004013},
    {0x40003045, -20004013}, {0x40003046, -20004013}, {0x40003047, -20004009},
    {0x40003048, -20004009}, {0x40003049, -20004010}, {0x40003050, -20004005},
    {0x40003051, -20004006}, {0x40003073, -20004008}, {0x40003075, -20004008},
    {0x40003076, -20004013}, {0x40003077, -20002003}, {0x40003078, -20004008},
    {0x40003079, -20004008}, {0x40003080, -20004011}, {0x40003081, -20004008},
    {0x40003083, -20010004}, {0x40003084, -20010002}, {0x40003085, -20004008},
    {0x40003086, -20003010}, {0x40003087, -20011022}, {0x40003088, -20002002},
    {0x40003097, -20010003},
};

template <int32_t First, int32_t Last>
struct DenseRange {
    // Starts zeroed, so slots that no entry fills keep the "unchanged" mark.
    std::array<int32_t, Last - First + 1> codes{};

    constexpr DenseRange() {
        for (const ErrorCodeEntry& entry : kRangeCodes) {
            if (entry.engine >= First && entry.engine <= Last) {
                codes[static_cast<size_t>(entry.engine - First)] = entry.code;
            }
        }
    }
    // The public code, or 0 when the range does not list `engineCode`.
    constexpr int32_t Find(int engineCode) const {
        // The bounds are tested before subtracting, which keeps the index valid for any int. In
        // kLowRange, 0x40003027 has index 5 and gives -20003012, while 0x40003028 lies inside the
        // range but is unlisted and gives 0.
        if (engineCode < First || engineCode > Last) return 0;
        return codes[static_cast<size_t>(engineCode - First)];
    }
};

constexpr DenseRange<0x40003022, 0x40003051> kLowRange;
constexpr DenseRange<0x40003073, 0x40003097> kHighRange;

constexpr size_t CountRangeEntries() {
    size_t count = 0;
    for (int32_t code : kLowRange.codes) count += code != 0;
    for (int32_t code : kHighRange.codes) count += code != 0;
    return count;
}
// Counting filled slots also catches an engine code listed twice, since both entries share one
// slot, and a public code of 0.
static_assert(CountRangeEntries() == std::size(kRangeCodes), "an entry outside both ranges");

int64_t Translate(int engineCode) {
    for (const ErrorCodeEntry& entry : kExactCodes) {
        if (entry.engine == engineCode) return entry.code;
    }
    int32_t code = kLowRange.Find(engineCode);
    // The ranges do not overlap, so at most one of the two lookups can answer.
    if (code == 0) code = kHighRange.Find(engineCode);
    return code != 0 ? code : engineCode;
}

}  // namespace

int64_t ZanfoErrorCode::code(int engineCode) {
    const int64_t result = Translate(engineCode);
    // The fixed text takes 34 characters and two ints at most 11 each, 56 in all, so the line is
    // not truncated and `length` stays within the buffer.
    char line[80];
    // The result is a public code or the argument: both fit an int.
    const int length = std::snprintf(line, sizeof(line), "ZanfoErrorCode tranlate from:%d to:%d\n",
                                     engineCode, static_cast<int>(result));
    platform::WriteSystemLog(std::string_view(line, static_cast<size_t>(length)));
    return result;
}

}  // namespace zanfo
