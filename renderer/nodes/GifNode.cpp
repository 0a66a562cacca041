/*
 * SetParams checks a description and turns it into paired frame indices and times, segments with
 * play lengths, and a placement. Each update inside the time span then takes the time since the
 * start, wraps it over the cycle, maps it through a segment and looks up the frame entry that
 * covers it. An image is fetched only when that entry changes, either decoded on the spot or taken
 * from the engine's worker, and its pixels go into texture_, which later draws reuse until another
 * image replaces it.
 */
#include "renderer/nodes/GifNode.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "renderer/engine/Engine.h"
#include "renderer/engine/ShaderPass.h"
#include "renderer/engine/WorkerThread.h"
#include "renderer/nodes/ImageNode.h"
#include "renderer/nodes/NewEngineImage.h"
#include "renderer/nodes/PlainTextureShaders.h"
#include "renderer/rhi/GLDevice.h"
#include "renderer/rhi/RenderLog.h"
#include "renderer/rhi/TextureDescriptor.h"

namespace tolm {
namespace {

// Segment times past this (about 285 years) are refused: the scaling of a span works in doubles.
constexpr int64_t kMaxSegmentTime = int64_t(1) << 53;

// Overflow needs two operands of the same sign, so the sign of b alone tells which limit was
// passed.
int64_t SatAdd(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

// Subtracting a negative can only overflow upwards and subtracting a positive only downwards,
// hence the test is the reverse of SatAdd's.
int64_t SatSub(int64_t a, int64_t b) {
    int64_t difference = 0;
    if (!__builtin_sub_overflow(a, b, &difference)) return difference;
    return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

}  // namespace

GifNode::GifNode(uint32_t id) : FrameAnimationNode(id) {
    SetName("GifNode");
    SetProgram(plain_texture::Program(true));
}

GifNode::~GifNode() {
    if (texture_) {
        if (GLDevice* device = BoundDevice()) device->ReleaseTexture(texture_);
    }
}

bool GifNode::Setup() {
    return true;
}

void GifNode::SetParams(const GifDescription& d) {
    GetShaderPass().ClearTextures();
    frameStepMode_ = d.frameStepMode;
    stepCounter_ = 0;
    prefetchCount_ = d.prefetchCount;
    SetViewportSize(d.viewportSize.x, d.viewportSize.y);
    // No entry has index -1, so the next lookup counts as a change and loads a frame even if it
    // lands on the same index as before.
    currentFrame_ = -1;

    framePaths_ = d.framePaths;
    const size_t entries = std::min(d.frameOrder.size(), d.frameTimes.size());
    if (d.frameOrder.size() != d.frameTimes.size()) {
        TOLM_LOG(kLogError)
        ("GifNode %u: %zu frame indices but %zu frame times; %zu kept", GetId(),
         d.frameOrder.size(), d.frameTimes.size(), entries);
    }
    frameOrder_.clear();
    frameTimes_.clear();
    size_t dropped = 0;
    for (size_t i = 0; i < entries; ++i) {
        const int32_t index = d.frameOrder[i];
        // Index and time are dropped together to keep the lists paired. With two paths, order {0,
        // 5, 1} and times {0, 40000, 80000} become {0, 1} and {0, 80000}, so the first frame holds
        // until 80000.
        if (index < 0 || size_t(index) >= framePaths_.size()) {
            ++dropped;
            continue;
        }
        frameOrder_.push_back(index);
        frameTimes_.push_back(d.frameTimes[i]);
    }
    if (dropped != 0) {
        TOLM_LOG(kLogError)
        ("GifNode %u: %zu frame indices outside the %zu frame paths dropped", GetId(), dropped,
         framePaths_.size());
    }
    frameCount_ = int32_t(std::min<size_t>(frameOrder_.size(), size_t(INT32_MAX)));
    if (Engine* engine = BoundEngine(); engine && frameCount_ > 0) {
        engine->GetWorkerThread().SetCacheLimit(uint64_t(frameCount_));
    }

    stretchThreshold_ = d.stretchThreshold;
    segments_.clear();
    segmentRecords_.clear();
    for (const GifSegmentRecord& record : d.segments) {
        // With begin at least 0 and end at least begin, the upper limit on end bounds begin and
        // the length as well.
        if (record.begin < 0 || record.end < record.begin || record.end > kMaxSegmentTime) {
            TOLM_LOG(kLogError)
            ("GifNode %u: segment [%lld, %lld] dropped", GetId(), (long long)record.begin,
             (long long)record.end);
            continue;
        }
        GifSegmentRecord kept = record;
        kept.minimum = std::max<int64_t>(0, kept.minimum);
        kept.maximum = std::max<int64_t>(0, kept.maximum);
        GifTimeSegment segment;
        segment.init(kept.begin, kept.end, kept.minimum, kept.maximum, kept.shrink);
        // Both lists grow together, since later code uses one index for a segment and its record.
        segments_.push_back(segment);
        segmentRecords_.push_back(kept);
    }
    // Needs the segments and records filled in above, because it sets their play lengths.
    ComputeCycle(d.start, SatAdd(d.start, d.duration));

    // Maps 0..1 with a top-left origin to -1..1 with y pointing up: (0.25, 0.25) becomes (-0.5,
    // 0.5).
    SetBasePosition(Vec3(2 * d.center.x - 1, 1 - 2 * d.center.y, 0));
    SetSize(Vec3(d.size.x, d.size.y, 1));
    SetRotationAngle(d.rotation);
    const Vec3& scale = GetBaseScale();
    // The x scale is replaced, not multiplied, so applying a mirrored description twice does not
    // flip the picture back.
    SetBaseScale(Vec3(d.mirror ? -1.0f : 1.0f, scale.y, scale.z));
    ResetState();
    UpdateMatrix();
}

void GifNode::ComputeCycle(int64_t start, int64_t end) {
    cycleLength_ = std::max<int64_t>(0, SatSub(end, start));
    cycleStart_ = start;
    if (segments_.empty()) return;
    int64_t minimumSum = 0;
    for (const GifSegmentRecord& record : segmentRecords_) {
        minimumSum = SatAdd(minimumSum, record.minimum);
    }
    // The minimum play times win over a shorter duration: minimums of 200000 and 300000 with a
    // duration of 400000 give a cycle of 500000.
    cycleLength_ = std::max(cycleLength_, minimumSum);
    // The last segment without a cap takes what the others leave.
    int lastUncapped = -1;
    for (size_t i = 0; i < segmentRecords_.size(); ++i) {
        if (segmentRecords_[i].maximum == 0) lastUncapped = int(i);
    }
    // A long cycle plays capped segments at their maximum and gives the remainder to the last
    // uncapped one. A cycle of 3000000 with maximums 500000, 0 and 700000 leaves 1800000 for the
    // middle segment.
    if (cycleLength_ >= stretchThreshold_) {
        int64_t capSum = 0;
        for (size_t i = 0; i < segments_.size(); ++i) {
            if (segmentRecords_[i].maximum == 0) continue;
            segments_[i].setPlayLength(segmentRecords_[i].maximum);
            capSum = SatAdd(capSum, segmentRecords_[i].maximum);
        }
        if (lastUncapped >= 0) segments_[lastUncapped].setPlayLength(SatSub(cycleLength_, capSum));
        return;
    }
    // A shorter cycle starts every segment at its minimum. In a cycle of 1000000 with minimums
    // 200000, 300000 and 100000, where only the middle one is uncapped, that one grows to 700000.
    for (size_t i = 0; i < segments_.size(); ++i) {
        segments_[i].setPlayLength(segmentRecords_[i].minimum);
    }
    if (cycleLength_ > minimumSum && lastUncapped >= 0) {
        int64_t cappedSum = 0;
        for (size_t i = 0; i < segments_.size(); ++i) {
            if (segmentRecords_[i].maximum != 0) {
                cappedSum = SatAdd(cappedSum, segments_[i].GetPlayLength());
            }
        }
        segments_[lastUncapped].setPlayLength(SatSub(cycleLength_, cappedSum));
    }
}

// Wraps t over the cycle, then subtracts play lengths until the segment is found. With play
// lengths 500000, 1800000 and 700000, a time of 2500000 falls 200000 into the third. An empty
// cycle returns early, which also avoids a division by zero.
int64_t GifNode::MapTime(int64_t t) {
    if (cycleLength_ <= 0) {
        lastMappedTime_ = 0;
        return 0;
    }
    const int64_t r = t % cycleLength_;
    lastMappedTime_ = r;
    switch (segments_.size()) {
        case 1:
            return MapInSegment(0, r);
        case 2: {
            const int64_t first = segments_[0].GetPlayLength();
            return r < first ? MapInSegment(0, r) : MapInSegment(1, r - first);
        }
        case 3: {
            const int64_t first = segments_[0].GetPlayLength();
            if (r < first) return MapInSegment(0, r);
            const int64_t rest = r - first;
            const int64_t second = segments_[1].GetPlayLength();
            return rest < second ? MapInSegment(1, rest) : MapInSegment(2, rest - second);
        }
        default:
            return -1;
    }
}

int64_t GifNode::MapInSegment(size_t index, int64_t t) const {
    const GifTimeSegment& segment = segments_[index];
    // A squeezed span scales by length / play length and then wraps over its length, which is the
    // same as first wrapping over the play length: done first, the scaling cannot overflow.
    const int64_t play = segment.GetPlayLength();
    // For length 1000000 and play length 400000, t = 900000 wraps to 100000 and scales to 250000;
    // scaling first gives 2250000, which wraps to the same 250000.
    if (segmentRecords_[index].shrink != 0 && play > 0 && play < segment.GetLength()) t %= play;
    return segment.mapTime(t);
}

// An entry holds until the next one begins, and the last holds from then on. This relies on
// ascending times: with 0, 40000 and 80000, t = 40000 gives entry 1 and t = 90000 gives entry 2.
int32_t GifNode::FrameIndexAt(int64_t t) const {
    if (frameCount_ <= 0 || cycleLength_ <= 0) return 0;
    for (int32_t i = 0; i + 1 < frameCount_; ++i) {
        if (frameTimes_[size_t(i) + 1] > t) return i;
    }
    return frameCount_ - 1;
}

Ref<Image> GifNode::DecodeDirect(const std::string& path) {
    ++directDecodes_;
    Ref<Image> image = NewEngineImage(BoundEngine());
    if (!image->DecodeFile(path)) {
        TOLM_LOG(kLogError)("image create fail: %s", path.c_str());
        return nullptr;
    }
    return image;
}

// Null means either that the frame is unchanged or that loading failed; in both cases the caller
// keeps the texture it has.
Ref<Image> GifNode::FrameImageAt(int64_t pts) {
    const int64_t t = MapTime(SatSub(pts, GetStart()));
    const int32_t index = FrameIndexAt(t);
    // The second test also covers an empty frame list, where FrameIndexAt answers 0, before any
    // list is indexed.
    if (index == currentFrame_ || index >= frameCount_) return nullptr;
    // Recorded before the file is checked, so a missing or broken frame is tried once and not
    // again at each update while it stays current.
    currentFrame_ = index;
    const std::string& path = framePaths_[size_t(frameOrder_[size_t(index)])];
    if (!FileExists(path)) {
        TOLM_LOG(kLogError)("file not existed: %s", path.c_str());
        return nullptr;
    }
    Engine* engine = BoundEngine();
    if (prefetchCount_ < 1 || !engine) return DecodeDirect(path);

    WorkerThread& worker = engine->GetWorkerThread();
    worker.LoadImage(path);
    const auto waitStart = std::chrono::steady_clock::now();
    Ref<Image> image = worker.GetImage(path, kCacheWaitSeconds);
    lastCacheWait_ = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::steady_clock::now() - waitStart)
                         .count();
    if (!image) {
        TOLM_LOG(kLogError)
        ("image create timeout(%d) in cache manager: %s", int(kCacheWaitSeconds), path.c_str());
        // After a timeout the frame is decoded on the calling thread, and success returns without
        // queueing further frames.
        image = DecodeDirect(path);
        if (image) return image;
    }
    // The count includes the current frame, so k starts at 1. With 10 frames, a prefetch count of
    // 4 and frame 8 current, frames 9, 0 and 1 are queued; the cap at frameCount_ keeps the loop
    // from coming round to frame 8.
    const int32_t ahead = std::min(frameCount_, prefetchCount_);
    for (int32_t k = 1; k < ahead; ++k) {
        const int32_t next = int32_t((int64_t(currentFrame_) + k) % frameCount_);
        const std::string& nextPath = framePaths_[size_t(frameOrder_[size_t(next)])];
        if (FileExists(nextPath)) worker.LoadImage(nextPath);
    }
    return image;
}

void GifNode::ShowImage(const Ref<Image>& image) {
    SetPremultiplied(image->IsPremultiplied());
    const uint8_t* pixels = image->GetData();
    if (!pixels) return;
    if (texture_) {
        const Ref<TextureDescriptor>& held = texture_->GetDescriptor();
        // Same format and size lets the pixels be overwritten in place; otherwise the old texture
        // goes back to the device before another is acquired.
        if (held && held->format == image->GetPixelFormat() && held->width == image->GetWidth() &&
            held->height == image->GetHeight() && held->depth == image->GetDepth()) {
            texture_->ReplaceRegion(TextureRect{0, 0, 0, image->GetWidth(), image->GetHeight()},
                                    pixels);
            return;
        }
    }
    GLDevice* device = BoundDevice();
    if (!device) return;
    if (texture_) device->ReleaseTexture(texture_);
    texture_ = device->AcquireImageTexture(image);
}

bool GifNode::HiddenAt(int64_t pts) const {
    return !frameStepMode_ && OutsideSpan(pts);
}

// The end is excluded: start 0 and duration 100 cover 0 to 99. Comparing the difference avoids
// forming start + duration, which could overflow.
bool GifNode::OutsideSpan(int64_t pts) const {
    return pts < GetStart() || SatSub(pts, GetStart()) >= GetDuration();
}

void GifNode::OnUpdate(int64_t pts) {
    FrameAnimationNode::OnUpdate(pts);
    int64_t t = pts;
    if (frameStepMode_) {
        // The presentation time is ignored here. The counter is used before it is raised, so the
        // first update after SetParams shows the start of the cycle.
        t = SatAdd(stepCounter_ * stepInterval_, GetStart());
        // The counter stops at the largest value whose product with the interval still fits an
        // int64.
        if (stepCounter_ < std::numeric_limits<int64_t>::max() / stepInterval_) ++stepCounter_;
    } else if (OutsideSpan(pts)) {
        SetVisible(0);
        return;
    }
    SetVisible(1);
    if (Ref<Image> image = FrameImageAt(t)) {
        ShowImage(image);
    } else {
        TOLM_LOG(kLogDebug)("GifNode Image is null");
    }
    // Visibility depends on having a texture, not on a new image, because an unchanged frame
    // yields none.
    if (!texture_) {
        TOLM_LOG(kLogWarning)("GifNode Image texture is null");
        SetVisible(0);
    }
}

bool GifNode::OnDraw(const Mat4& world) {
    if (!texture_) return false;
    const Mat4 mvp = world * GetModelMatrix();
    // A matrix with infinite or NaN entries skips the draw.
    if (!IsFiniteMatrix(mvp)) return false;
    ShaderPass& pass = GetShaderPass();
    // Bound anew at each draw because ShowImage may have replaced texture_ since the last one.
    pass.ClearTextures();
    pass.SetTexture(texture_, 0, std::nullopt, "inputImageTexture");
    return FrameAnimationNode::OnDraw(mvp);
}

}  // namespace tolm
