#pragma once
// MultiSourceLayoutManager: the render tree of the multi-source recorder. Each source has its own
// action tree (its wrapper), an optional preview (VideoSourceDisplayLayout, while the source needs
// render) and an optional place in the recorded picture (a source output of VideoOutputLayout,
// while it needs output). While recording, a source that is both shown and recorded draws once
// into a cache (tag 62) that its preview and its output both take.
//
// Every change merges its update result into one pending result: a rebuild, or new options by
// action id. The recorder plugin reads it each cycle, sends a scene (request) or the options to
// the render plugin, and takes it (takeResult) once everything was sent.
// Ownership: the manager's factory owns every action; scenes only point to them.
// Thread contract: not locked; every call runs on the recorder plugin's task queue.

#include <cstdint>
#include <map>
#include <memory>

#include "engine/layout/VideoOutputConfig.h"
#include "engine/layout/VideoOutputLayout.h"
#include "engine/layout/VideoSourceDisplayLayout.h"
#include "engine/model/ActionFactory.h"
#include "engine/model/ActionSource.h"
#include "engine/model/ActionUpdateResult.h"
#include "engine/model/ActionWrapper.h"
#include "engine/model/Optional.h"
#include "engine/model/RenderScene.h"
#include "engine/model/media_source/BackgroundInfo.h"

namespace zerivo::nerbo {

class StickerManager;

class MultiSourceLayoutManager {
  public:
    MultiSourceLayoutManager();
    ~MultiSourceLayoutManager();
    MultiSourceLayoutManager(const MultiSourceLayoutManager&) = delete;
    MultiSourceLayoutManager& operator=(const MultiSourceLayoutManager&) = delete;

    // Adds or updates the source (an action source that leads to a video controller; anything
    // else is refused with an error line and changes nothing). Answers the pending result.
    std::shared_ptr<ActionUpdateResult> updateSource(const std::shared_ptr<ActionSource>& source);
    std::shared_ptr<ActionUpdateResult> removeSource(uint64_t id);
    // True when the state changed (then pending asks for a rebuild).
    bool setRecording(bool on);
    // A side below 1 becomes 1 (warning).
    bool setOutputConfig(const VideoOutputConfig& config);
    // True when the size differs from the output's (a 0 side counts as given, so resize(0, 0)
    // always answers true; the output becomes 1 on that side).
    bool resize(uint32_t width, uint32_t height);
    // The recorded picture's background and global stickers; their changes join pending.
    void setBackground(const Optional<media_source::BackgroundInfo>& background);
    void updateGlobalStickers(StickerManager& stickers);

    // A scene of the output size (drive mode 0): the previews in ascending source id, then the
    // output while recording.
    std::shared_ptr<RenderScene> request() const;
    // The preview's action id, 0 without preview.
    uint64_t getDisplayActionId(uint64_t id) const;
    const std::shared_ptr<ActionUpdateResult>& pendingResult() const { return pending_; }
    // The pending result; a new empty one replaces it.
    std::shared_ptr<ActionUpdateResult> takeResult();

    const std::shared_ptr<VideoOutputLayout>& getOutput() const { return output_; }
    std::shared_ptr<ActionWrapper> getSourceWrapper(uint64_t id) const;
    std::shared_ptr<ActionWrapper> getCacheWrapper(uint64_t id) const;
    std::shared_ptr<VideoSourceDisplayLayout> getDisplayLayout(uint64_t id) const;
    const std::shared_ptr<ActionFactory>& getFactory() const { return factory_; }

  private:
    bool updateDisplay(uint64_t id, std::shared_ptr<ActionWrapper> content, void* window,
                       uint32_t mode, uint32_t width, uint32_t height);
    std::shared_ptr<ActionWrapper> getCache(uint64_t id);

    std::map<uint64_t, std::shared_ptr<ActionWrapper>> sourceWrappers_;
    std::map<uint64_t, std::shared_ptr<ActionWrapper>> cacheWrappers_;
    std::map<uint64_t, std::shared_ptr<VideoSourceDisplayLayout>> displayLayouts_;
    std::shared_ptr<VideoOutputLayout> output_;
    std::shared_ptr<ActionUpdateResult> pending_;
    std::shared_ptr<ActionFactory> factory_;
};

}  // namespace zerivo::nerbo
