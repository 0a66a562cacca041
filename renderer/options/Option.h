#pragma once
// Option: the render option of one action. Its tag selects the node kind; the base fields (time
// range, visibility, layout size, fill mode, records, output-size flag) reach every node, and each
// node kind's option class appends its own fields. An option with no fields beyond the base (a
// plain option: tags 1, 29 to 33, 38, group options) is an Option made with its tag.
//
// Ownership: held by std::shared_ptr, shared by the scene model (which writes it) and the render
// thread (which reads it when the option is applied). Thread contract: plain data, not locked; a
// writer hands a finished option over, or replaces it in place only between render requests.
// Casts: RTTI_CastTo answers the object for Option's class id and for each derived class's id.

#include <cstdint>
#include <vector>

#include "engine/core/plugin/RTTI.h"

namespace zerivo::nerbo {

// Default length of an option's time range: 100 days in microseconds.
inline constexpr int64_t kOptionDefaultDuration = 8'640'000'000'000;
// Duration that marks a sticker without end: one day in microseconds.
inline constexpr int64_t kOptionEndlessStickerDuration = 86'400'000'000;

// One entry of an option's record list. Its meaning belongs to the code that fills it; the render
// side only copies the list whole.
struct OptionRecord {
    uint32_t kind = 0;
    std::vector<uint8_t> data;

    bool operator==(const OptionRecord&) const = default;
};

// How source time [sourceStart, sourceEnd) maps onto [targetStart, targetEnd) inside an option's
// span after a time effect moved it; period is the repeated length for kind 2. Kinds: 1 rate,
// 2 repeat, 3 inversion.
struct OptionTimeMapEntry {
    int64_t sourceStart = 0;
    int64_t sourceEnd = 0;
    int64_t period = 0;
    int32_t kind = 0;
    int64_t targetStart = 0;
    int64_t targetEnd = 0;

    bool operator==(const OptionTimeMapEntry&) const = default;
};

class Option {
  public:
    AVBASE_RTTI_CLASS_ID(Option)

    explicit Option(int32_t tag) : tag(tag) {}
    virtual ~Option();
    Option(const Option&) = default;
    Option& operator=(const Option&) = default;

    virtual void* RTTI_CastTo(uint64_t clsId);

    int32_t tag;
    uint32_t reserved = 0;                      // kept with the base; no reader on the render side
    int64_t start = 0;                          // microseconds
    int64_t duration = kOptionDefaultDuration;  // microseconds
    uint8_t visible = 1;
    uint32_t width = 0;  // layout size the option was built for
    uint32_t height = 0;
    // Set: a loadable node uses fill mode 0 instead of `fillMode`.
    uint8_t ignoreFillMode = 0;
    // Loadable nodes: 0 stretch, 1 crop to fill, 2 fit, 3 display rectangle. Tag 6: 1 is aspect
    // fill.
    int32_t fillMode = 0;
    std::vector<OptionRecord> records;
    int32_t keepOutputSize = 1;  // loadable nodes' keep-output-size flag
    // Set on an animation filter applied while the track plays inverted.
    uint8_t reverse = 0;
    // How the time effect in force maps source time inside the span (empty: one to one).
    std::vector<OptionTimeMapEntry> timeMap;
};

}  // namespace zerivo::nerbo
