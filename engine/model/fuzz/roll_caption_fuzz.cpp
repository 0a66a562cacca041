// Feeds outside bytes to the roll-caption scheduler as items (sizes, start times, the display's
// aspect ratio) and as the random draws, then runs every item's keyframe actions on a
// frame-animation node over time: whatever is let through must give finite model matrices.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "engine/model/RollCaptionScheduler.h"
#include "renderer/nodes/FrameAnimationNode.h"

namespace {

class Bytes {
  public:
    Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    template <typename T>
    T Take() {
        T value{};
        if (at_ + sizeof(T) <= size_) std::memcpy(&value, data_ + at_, sizeof(T));
        at_ += sizeof(T);
        return value;
    }
    bool Empty() const { return at_ >= size_; }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// Draws from the bytes, answered as given (the scheduler holds them to their range).
class ByteRandom : public zerivo::nerbo::RollCaptionRandom {
  public:
    explicit ByteRandom(Bytes& bytes) : bytes_(bytes) {}
    int32_t Next(int32_t, int32_t) override { return bytes_.Take<int32_t>(); }

  private:
    Bytes& bytes_;
};

class Target : public zerivo::nerbo::RollCaptionTarget {
  public:
    explicit Target(float aspect) : aspect_(aspect) {}
    void ClearFrameAnimations(int32_t id, bool) override { lists.erase(id); }
    void AddFrameAnimation(int32_t, const std::shared_ptr<tolm::KeyframeAction>&) override {}
    void AddFrameAnimationList(
        int32_t id, const std::vector<zerivo::nerbo::FrameAnimationParam>& list) override {
        lists[id] = list;
    }
    float GetAspectRatio() override { return aspect_; }
    std::map<int32_t, std::vector<zerivo::nerbo::FrameAnimationParam>> lists;

  private:
    float aspect_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    Bytes bytes(data, size);
    const uint8_t count = bytes.Take<uint8_t>() % 12;
    Target target(bytes.Take<float>());
    zerivo::nerbo::RollCaptionItemViewList list;
    for (uint8_t i = 0; i < count; ++i) {
        const int64_t start = bytes.Take<int64_t>();
        auto item = std::make_shared<zerivo::nerbo::RollCaptionItemView>(i, start, start);
        const float w = bytes.Take<float>(), h = bytes.Take<float>();
        item->setSize(w, h);
        item->setScale(bytes.Take<uint8_t>() & 1 ? bytes.Take<float>() : 1.0f);
        list.add(i, item);
    }
    list.sortByStartTime();
    zerivo::nerbo::RollCaptionScheduler scheduler(std::make_shared<ByteRandom>(bytes));
    if (scheduler.applyRollCaption(&target, &list) != 0) return 0;
    for (const auto& [id, params] : target.lists) {
        tolm::FrameAnimationNode node{uint32_t(id)};
        node.SetViewportSize(640, 360);
        for (const auto& param : params) node.AddAction(param.action);
        for (int64_t pts = 0; pts < 20'000'000; pts += 370'000) {
            node.Update(pts);
            for (float v : node.GetModelMatrix().m) {
                if (!std::isfinite(v)) std::abort();
            }
        }
    }
    return 0;
}
