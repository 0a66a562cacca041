#pragma once
// GifNode (tag 14): plays an animated picture given as frame files (GifDescription). Each update
// maps the presentation time (or, in frame-step mode, the next 40 ms step) through the cycle and
// its time segments to a frame time, picks the frame whose span holds it, and only when the frame
// changes decodes it (directly, or through the engine's image cache with frames requested ahead)
// and uploads it into the node's one texture (a new texture only when size or format change).
//
// Cycle: the node's duration, raised to the sum of the segments' minimum times; at or above the
// stretch threshold capped segments play their cap and the last uncapped one the rest, below it
// every segment plays its minimum and the last uncapped one absorbs any surplus. With one to three
// segments a time is mapped through the segment it falls in; with more the frame time is -1
// (frame 0). A cycle of 0 shows frame 0.
//
// Bad input: SetParams drops frame-order entries that index no path, when order and times differ
// in length the unmatched tail, and segments that begin below 0, end before they begin or end past
// 2^53 us (error lines); negative minimum and maximum times count as 0. A missing or undecodable
// frame is logged and skipped: the node keeps its last texture and hides only while it has none.
// Times are added with saturation.
//
// Visibility: in presentation-time mode visible for start <= pts < start + duration (end
// excluded). Thread contract: render thread only; the image cache's worker decodes ahead.

#include <cstdint>
#include <string>
#include <vector>

#include "renderer/nodes/FrameAnimationNode.h"
#include "renderer/nodes/GifDescription.h"
#include "renderer/nodes/GifTimeSegment.h"
#include "renderer/rhi/GLTexture2D.h"
#include "renderer/rhi/Image.h"

namespace tolm {

class GifNode : public FrameAnimationNode {
    TOLM_NODE_RTTI(GifNode, FrameAnimationNode)

  public:
    static constexpr int64_t kStepInterval = 40'000;
    static constexpr uint32_t kCacheWaitSeconds = 3;

    explicit GifNode(uint32_t id);
    ~GifNode() override;

    void SetParams(const GifDescription& description);
    bool Setup() override;
    void OnUpdate(int64_t pts) override;
    bool OnDraw(const Mat4& world) override;
    // In presentation-time mode, outside start <= pts < start + duration; never in frame-step
    // mode (its steps do not follow pts).
    bool HiddenAt(int64_t pts) const override;

    bool HasFrames() const { return !framePaths_.empty(); }

    // The frame time of a time relative to the node's start (-1 for an unmappable one).
    int64_t MapTime(int64_t t);
    // The frame-order index shown at frame time `t` (0 without frames or cycle).
    int32_t FrameIndexAt(int64_t t) const;

    int32_t GetCurrentFrame() const { return currentFrame_; }
    int32_t GetFrameCount() const { return frameCount_; }
    int64_t GetCycleLength() const { return cycleLength_; }
    int64_t GetLastMappedTime() const { return lastMappedTime_; }
    const std::vector<GifTimeSegment>& GetSegments() const { return segments_; }
    const Ref<GLTexture2D>& GetTexture() const { return texture_; }
    // Frames this node decoded on its own thread (without the cache, or after a cache timeout).
    uint64_t GetDirectDecodes() const { return directDecodes_; }
    // Microseconds the last frame loaded through the image cache waited for it.
    int64_t GetLastCacheWait() const { return lastCacheWait_; }

  private:
    // pts < start or pts >= start + duration (presentation-time visibility).
    bool OutsideSpan(int64_t pts) const;
    void ComputeCycle(int64_t start, int64_t end);
    int64_t MapInSegment(size_t index, int64_t t) const;
    // The image of the frame at `pts`, or null when the frame did not change or did not load.
    Ref<Image> FrameImageAt(int64_t pts);
    Ref<Image> DecodeDirect(const std::string& path);
    void ShowImage(const Ref<Image>& image);

    uint8_t frameStepMode_ = 0;
    int64_t stepCounter_ = 0;
    int64_t stepInterval_ = kStepInterval;
    int32_t prefetchCount_ = 0;
    std::vector<std::string> framePaths_;
    std::vector<int32_t> frameOrder_;
    std::vector<int64_t> frameTimes_;
    int32_t frameCount_ = 0;
    int32_t currentFrame_ = -1;
    std::vector<GifTimeSegment> segments_;
    std::vector<GifSegmentRecord> segmentRecords_;  // caps and minimums of the segments
    int64_t cycleLength_ = 0;
    int64_t cycleStart_ = 0;
    int64_t stretchThreshold_ = 0;
    int64_t lastMappedTime_ = 0;
    Ref<GLTexture2D> texture_;
    uint64_t directDecodes_ = 0;
    int64_t lastCacheWait_ = 0;
};

}  // namespace tolm
