// The key-frame text reader and the record conversion over it: any bytes parse without fault,
// every record comes from one ';'-terminated entry, and a text rebuilt from the records it read
// (with values that print back exactly) reads back to the same records.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/editor/FrameAnimationParamParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto points = zerivo::nerbo::parseKeyFrames(text);
    size_t entries = 0;
    for (char c : text) entries += c == ';';
    if (points.size() > entries) std::abort();

    std::string again;
    bool exact = true;
    for (const auto& p : points) {
        for (float v : {p.time, p.value, p.value2}) exact = exact && std::isfinite(v);
        char entry[160];
        std::snprintf(entry, sizeof(entry), "%.9g:%.9g,%.9g;", p.time, p.value, p.value2);
        again += entry;
    }
    if (exact) {
        const auto back = zerivo::nerbo::parseKeyFrames(again);
        if (back.size() != points.size()) std::abort();
        for (size_t i = 0; i < back.size(); ++i) {
            if (back[i].time != points[i].time || back[i].value != points[i].value ||
                back[i].value2 != points[i].value2) {
                std::abort();
            }
        }
    }

    // The same text as the key frames of a record of each type.
    for (uint32_t type = 0; type <= 9; ++type) {
        zerivo::nerbo::FrameAniamtionParamStruct record;
        record.mAnimationType = type;
        record.mAnimationConfig = text;
        record.mSubCount = 1;
        record.mSubList = {std::make_shared<zerivo::nerbo::FrameAniamtionParamStruct>(record)};
        const auto entry = zerivo::nerbo::nerbo_editor_parseFrameAnimationParam(record);
        if (entry && entry->action->getKeyframes().size() != points.size()) std::abort();
    }
    return 0;
}
