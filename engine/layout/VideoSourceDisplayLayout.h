#pragma once
// VideoSourceDisplayLayout: the preview of one multi-source recorder source: a display output
// (tag 6) whose dependency 0 is the content (the source's own tree, or its recording cache). Its
// option is made new on every update pass, so every pass asks for a rebuild. A window of 0 gives
// a disabled output; the window handle is looked up in ViewHandles.
// Thread contract: not locked; used on the recorder plugin's task queue.
// Casts: RTTI_CastTo answers its own class id and ActionSource's.

#include <cstdint>
#include <memory>

#include "engine/model/ActionSource.h"
#include "engine/model/ActionWrapper.h"

namespace zerivo::nerbo {

class VideoSourceDisplayLayout : public ActionSource {
  public:
    AVBASE_RTTI_CLASS_ID(VideoSourceDisplayLayout)

    VideoSourceDisplayLayout(std::shared_ptr<ActionWrapper> content, void* window);
    ~VideoSourceDisplayLayout() override;

    void* RTTI_CastTo(uint64_t clsId) override;
    std::shared_ptr<ActionUpdateResult> updateAction(ActionWrapper* wrapper, uint32_t width,
                                                     uint32_t height) override;
    std::shared_ptr<Option> updateOption(const std::shared_ptr<Option>& option, uint32_t width,
                                         uint32_t height, ActionUpdateResult* result) override;

    // Relinks the own wrapper (when set) to the new content; false when it is the same.
    bool setContent(std::shared_ptr<ActionWrapper> content);
    const std::shared_ptr<ActionWrapper>& getContent() const { return content_; }
    // The change flags are set only when the value differs.
    void setWindow(void* window);
    void* getWindow() const { return window_; }
    void setDisplayMode(uint32_t mode);
    uint32_t getDisplayMode() const { return displayMode_; }
    // Both sides or 0 x 0 (the output size); no change flag.
    void setSize(uint32_t width, uint32_t height);
    void setWrapper(std::shared_ptr<ActionWrapper> wrapper) { wrapper_ = std::move(wrapper); }
    const std::shared_ptr<ActionWrapper>& getWrapper() const { return wrapper_; }

  private:
    bool windowChanged_ = false;
    void* window_ = nullptr;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    bool modeChanged_ = false;
    uint32_t displayMode_ = 2;
    std::shared_ptr<ActionWrapper> content_;
    std::shared_ptr<ActionWrapper> wrapper_;
};

}  // namespace zerivo::nerbo
