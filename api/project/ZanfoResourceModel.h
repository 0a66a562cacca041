#pragma once
// A resource of a project for the application's own loading, and the project's record of one file
// by owner: ZanfoResourceModel holds a source; KTPResourceModel adds what kind of model object
// owns the file (the module number) and the owner itself. Read-only after creation; one thread
// at a time (the source is shared with its owner).

#include <cstdint>
#include <memory>

#include "api/project/KTPSource.h"

namespace zanfo {

class ZanfoResourceModel {
  public:
    explicit ZanfoResourceModel(std::shared_ptr<KTPSource> source) : source_(std::move(source)) {}
    virtual ~ZanfoResourceModel() = default;
    const std::shared_ptr<KTPSource>& source() const { return source_; }

  private:
    std::shared_ptr<KTPSource> source_;
};

class KTPResourceModel : public ZanfoResourceModel {
  public:
    // Owners of files, by module number.
    static constexpr uint64_t kResourceModuleCover = 1;
    static constexpr uint64_t kResourceModuleMainTrackClip = 2;
    static constexpr uint64_t kResourceModulePipClip = 3;
    static constexpr uint64_t kResourceModuleAudioClip = 4;
    static constexpr uint64_t kResourceModuleAudioClipType1 = 5;
    static constexpr uint64_t kResourceModuleRollCaptionFont = 6;
    static constexpr uint64_t kResourceModuleSubtitle = 7;
    static constexpr uint64_t kResourceModuleBubbleCaption = 8;
    static constexpr uint64_t kResourceModuleCaption = 9;
    static constexpr uint64_t kResourceModuleSticker = 10;
    static constexpr uint64_t kResourceModuleMV = 11;
    static constexpr uint64_t kResourceModuleFilter = 12;
    static constexpr uint64_t kResourceModuleLutFilter = 13;
    static constexpr uint64_t kResourceModuleAnimatedFilter = 14;
    static constexpr uint64_t kResourceModuleCustomTransition = 15;
    static constexpr uint64_t kResourceModulePaint = 16;
    static constexpr uint64_t kResourceModuleWatermark = 17;
    static constexpr uint64_t kResourceModuleTailWatermark = 18;
    static constexpr uint64_t kResourceModuleTemplate = 19;

    // `node` is the owning model object (the project, a clip, an effect, a track or a caption
    // item); its class follows from the module.
    KTPResourceModel(uint64_t module, std::shared_ptr<void> node, std::shared_ptr<KTPSource> source)
        : ZanfoResourceModel(std::move(source)), module_(module), node_(std::move(node)) {}

    uint64_t module() const { return module_; }
    const std::shared_ptr<void>& ktpNode() const { return node_; }

  private:
    uint64_t module_;
    std::shared_ptr<void> node_;
};

}  // namespace zanfo
