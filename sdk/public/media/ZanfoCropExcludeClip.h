#pragma once
// ZanfoCropExcludeClip: an inner time range of the source that a transcoding crop leaves out, in
// seconds (single precision, as the crop hands them over). A plain value.

namespace zanfo {

struct ZanfoCropExcludeClip {
    float startTime = 0.0f;
    float endTime = 0.0f;

    static ZanfoCropExcludeClip initWithStart(float start, float end) { return {start, end}; }
    bool operator==(const ZanfoCropExcludeClip&) const = default;
};

}  // namespace zanfo
