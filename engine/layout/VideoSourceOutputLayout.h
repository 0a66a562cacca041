#pragma once
// VideoSourceOutputLayout: one multi-source recorder source inside the recorded picture. A group
// (tag 1, sized to the output) with the content as attachment 0, decorated by the source's mirror
// (decorator 1), border (2) and placement (3): content, then mirror, then border, then the
// placement in the picture. The infos are copied from the source's controller; each keeps its
// own action id when its values are replaced, and a removed (or re-identified) border or mirror
// has its sub-wrapper dropped at the next update pass.
// Modify bits: 1 layout, 2 mirror, 4 border.
// Thread contract: not locked; used on the recorder plugin's task queue.
// Casts: RTTI_CastTo answers its own class id and ActionSource's.

#include <cstdint>
#include <memory>
#include <set>

#include "engine/model/ActionSource.h"
#include "engine/model/ActionWrapper.h"
#include "engine/model/Optional.h"
#include "engine/model/media_source/ModifyFlags.h"
#include "engine/model/media_source/PureColorBorderInfo.h"
#include "engine/model/media_source/VideoLayoutInfo.h"
#include "engine/model/media_source/VideoMirrorInfo.h"
#include "engine/model/media_source/VideoSourceController.h"

namespace zerivo::nerbo {

class VideoSourceOutputLayout : public ActionSource, public media_source::ModifyFlags {
  public:
    AVBASE_RTTI_CLASS_ID(VideoSourceOutputLayout)

    static constexpr uint64_t kLayoutBit = 1;
    static constexpr uint64_t kMirrorBit = 2;
    static constexpr uint64_t kBorderBit = 4;
    static constexpr uint64_t kMirrorId = 1;
    static constexpr uint64_t kBorderId = 2;
    static constexpr uint64_t kLayoutId = 3;

    VideoSourceOutputLayout(std::shared_ptr<ActionWrapper> content,
                            const media_source::VideoSourceController& controller);
    ~VideoSourceOutputLayout() override;

    void* RTTI_CastTo(uint64_t clsId) override;
    std::shared_ptr<ActionUpdateResult> updateAction(ActionWrapper* wrapper, uint32_t width,
                                                     uint32_t height) override;
    int32_t getGroupType() const override { return 0; }
    std::shared_ptr<Option> updateOption(const std::shared_ptr<Option>& option, uint32_t width,
                                         uint32_t height, ActionUpdateResult* result) override;

    void setLayoutInfo(const media_source::VideoLayoutInfo& layout);
    void setBorderInfo(const Optional<media_source::PureColorBorderInfo>& border);
    void setMirrorInfo(const Optional<media_source::VideoMirrorInfo>& mirror);
    // Relinks the own wrapper (when set) to the new content; false when it is the same.
    bool setContent(std::shared_ptr<ActionWrapper> content);

    const media_source::VideoLayoutInfo& getLayoutInfo() const { return layout_; }
    const std::shared_ptr<ActionWrapper>& getContent() const { return content_; }
    void setWrapper(std::shared_ptr<ActionWrapper> wrapper) { wrapper_ = std::move(wrapper); }
    const std::shared_ptr<ActionWrapper>& getWrapper() const { return wrapper_; }

  private:
    template <class T>
    void replaceInfo(Optional<T>& stored, const Optional<T>& next, uint64_t bit);

    std::set<uint64_t> removedIds_;
    media_source::VideoLayoutInfo layout_;
    Optional<media_source::PureColorBorderInfo> border_;
    Optional<media_source::VideoMirrorInfo> mirror_;
    std::shared_ptr<ActionWrapper> content_;
    std::shared_ptr<ActionWrapper> wrapper_;
};

}  // namespace zerivo::nerbo
