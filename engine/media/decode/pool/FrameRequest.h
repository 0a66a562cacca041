#pragma once
// FrameRequest: one request for a frame of a stream. Its pts is stream time as the caller gives
// it and file time once a track process has taken it in. Requests are ordered by part index, then
// pts; two requests with equal part index and pts are the same request. Plain value.

#include <cstdint>

namespace zerivo::nerbo {

struct FrameRequest {
    int32_t partIndex = -1;    // index of the track part the time falls in
    int64_t pts = -1;          // microseconds
    bool forward = true;       // false in a part with the reverse time effect
    int64_t timelinePts = -1;  // the caller's timeline time, only logged ("point")
    // Audio requests of the multi-source recorder: frames ending at or before the time are read
    // past, and a seek starts 100 ms early.
    bool dropLate = false;
    // Audio: above 0, the answer joins the following cached frames that start before pts +
    // spanUs (see AudioPoolPluginGetAudioFrameMsg). Not part of the request's identity.
    int64_t spanUs = 0;

    friend bool operator<(const FrameRequest& a, const FrameRequest& b) {
        return a.partIndex != b.partIndex ? a.partIndex < b.partIndex : a.pts < b.pts;
    }
    friend bool operator==(const FrameRequest& a, const FrameRequest& b) {
        return a.partIndex == b.partIndex && a.pts == b.pts;
    }
};

}  // namespace zerivo::nerbo
