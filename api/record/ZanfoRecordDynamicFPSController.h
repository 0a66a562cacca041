#pragma once
// ZanfoRecordDynamicFPSController: turns the engine's acceptance of video buffers into suggestions
// to raise or lower the capture frame rate. With benchmark B: a raise is suggested when successes
// exceed 2B (B after a taken raise), a lowering when failures exceed B (2B after a taken raise).
// Any suggestion, taken or not, resets both counts; a taken raise sets isLastUp, a taken lowering
// clears it. The delegate is held weakly and has optional members.
// Threads: the main queue only (no lock).

#include <cstdint>
#include <memory>

namespace zanfo {

class ZanfoRecordDynamicFPSController;

class ZanfoRecordDynamicFPSControllerDelegate {
  public:
    enum Selector : uint32_t { kSuggestUpFPS = 1u << 0, kSuggestDownFPS = 1u << 1 };

    explicit ZanfoRecordDynamicFPSControllerDelegate(uint32_t implemented = kSuggestUpFPS |
                                                                            kSuggestDownFPS)
        : implemented_(implemented) {}
    virtual ~ZanfoRecordDynamicFPSControllerDelegate() = default;
    virtual bool respondsTo(Selector selector) const { return (implemented_ & selector) != 0; }

    // Answer whether the suggestion was taken.
    virtual bool onZanfoRecordDynamicFPSControllerSuggestUpFPS(
        ZanfoRecordDynamicFPSController& /*controller*/) {
        return false;
    }
    virtual bool onZanfoRecordDynamicFPSControllerSuggestDownFPS(
        ZanfoRecordDynamicFPSController& /*controller*/) {
        return false;
    }

  private:
    uint32_t implemented_;
};

class ZanfoRecordDynamicFPSController {
  public:
    // One video buffer accepted / refused by the engine.
    void success();
    void fail();
    // Both counts to 0.
    void clear();
    bool isSuggestUp() const;
    bool isSuggestDown() const;

    bool isLastUp() const { return isLastUp_; }
    void setIsLastUp(bool isLastUp) { isLastUp_ = isLastUp; }
    int32_t successCount() const { return successCount_; }
    int32_t failCount() const { return failCount_; }
    int32_t benchmark() const { return benchmark_; }
    void setBenchmark(int32_t benchmark) { benchmark_ = benchmark; }
    std::shared_ptr<ZanfoRecordDynamicFPSControllerDelegate> delegate() const {
        return delegate_.lock();
    }
    void setDelegate(std::weak_ptr<ZanfoRecordDynamicFPSControllerDelegate> delegate) {
        delegate_ = std::move(delegate);
    }

  private:
    bool isLastUp_ = false;
    int32_t successCount_ = 0;
    int32_t failCount_ = 0;
    int32_t benchmark_ = 0;
    std::weak_ptr<ZanfoRecordDynamicFPSControllerDelegate> delegate_;
};

}  // namespace zanfo
