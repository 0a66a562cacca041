#pragma once
// MediaControllerBase: what both source controllers carry besides their settings: the source id
// (set by the model when the recorder assigns it), the fixed-tempo flag and whether the source
// is shown (need render) and recorded (need output). Plain reads and writes, no modify bit;
// each field is atomic so the recorder may read while the application writes.

#include <atomic>
#include <cstdint>

#include "engine/core/plugin/RTTI.h"

namespace zerivo::nerbo::media_source {

class MediaControllerBase {
  public:
    AVBASE_RTTI_CLASS_ID(MediaControllerBase)

    uint64_t getSourceId() const { return sourceId_.load(); }
    void setSourceId(uint64_t id) { sourceId_.store(id); }
    bool getIsFixedTempo() const { return fixedTempo_.load(); }
    void setIsFixedTempo(bool on) { fixedTempo_.store(on); }
    bool getNeedRender() const { return needRender_.load(); }
    void setNeedRender(bool on) { needRender_.store(on); }
    bool getNeedOutput() const { return needOutput_.load(); }
    void setNeedOutput(bool on) { needOutput_.store(on); }

  private:
    std::atomic<uint64_t> sourceId_{0};
    std::atomic<bool> fixedTempo_{false};
    std::atomic<bool> needRender_{false};
    std::atomic<bool> needOutput_{false};
};

}  // namespace zerivo::nerbo::media_source
