/*
 * Keeps one wrapper per source and hangs the preview and the recorded output on it, directly or
 * through a shared cache. updateSource refreshes the source's own actions first, picks the
 * content, then updates or drops the two consumers. All changes flow into pending_, which gathers
 * them until takeResult swaps it out. request only reads this state and lists the root actions to
 * draw, so the updates have to run before it. The source id is the key that ties the three maps
 * and the output's entries together.
 */
#include "engine/layout/MultiSourceLayoutManager.h"

#include <algorithm>

#include "engine/model/StickerManager.h"
#include "engine/model/media_source/VideoSourceController.h"
#include "renderer/options/RenderCachesOption.h"
#include "renderer/rhi/RenderLog.h"

namespace zerivo::nerbo {

// Members are built in declaration order, so the output and the factory both exist when the body
// creates the output's wrapper.
MultiSourceLayoutManager::MultiSourceLayoutManager()
    : output_(std::make_shared<VideoOutputLayout>()),
      pending_(std::make_shared<ActionUpdateResult>()),
      factory_(std::make_shared<ActionFactory>()) {
    output_->setUp(ActionWrapper::Create(factory_, *output_));
}

// Members are destroyed in reverse declaration order, which would let go of factory_ before the
// maps and the output. The body therefore empties those itself.
MultiSourceLayoutManager::~MultiSourceLayoutManager() {
    // Wrappers delete their actions through the factory: drop them while it is alive.
    displayLayouts_.clear();
    cacheWrappers_.clear();
    sourceWrappers_.clear();
    output_.reset();
}

std::shared_ptr<ActionUpdateResult> MultiSourceLayoutManager::updateSource(
    const std::shared_ptr<ActionSource>& source) {
    auto controller = media_source::VideoSourceController::GetVideoController(source);
    if (!controller) {
        TOLM_LOG(tolm::kLogError)("update source: not a video source");
        return pending_;
    }
    const uint64_t id = controller->getSourceId();
    const uint32_t width = output_->getConfig().width;
    const uint32_t height = output_->getConfig().height;

    bool isNew = false;
    // An unknown id gets an empty slot here that is filled at once. getCache below looks the
    // wrapper up in this map, so it has to be stored before the content is chosen.
    std::shared_ptr<ActionWrapper>& wrapper = sourceWrappers_[id];
    if (!wrapper) {
        wrapper = ActionWrapper::Create(factory_, *source);
        isNew = true;
    }
    auto result = source->updateAction(wrapper.get(), width, height);

    const bool render = controller->getNeedRender();
    const bool output = controller->getNeedOutput();
    // A source with render and output both on takes the cache while recording. With either flag
    // off, or while not recording, its consumers take the wrapper directly, as there is no second
    // draw to save.
    std::shared_ptr<ActionWrapper> content =
        output_->isRecording() && render && output ? getCache(id) : wrapper;

    bool changed = false;
    if (render) {
        changed = updateDisplay(id, content, controller->getDisplayWindow(),
                                static_cast<uint32_t>(controller->getDisplayMode()),
                                controller->getDisplayWidth(), controller->getDisplayHeight());
    } else {
        changed = displayLayouts_.erase(id) > 0;
    }
    bool rebuild = isNew || changed;
    if (output) {
        result->merge(*output_->updateSourceOutput(id, *controller, content));
    } else {
        // The removal stands on the left of the || on purpose: with the operands swapped, a
        // rebuild that is already due would skip the call and leave the output entry in place.
        rebuild = output_->removeSourceOutput(id) || rebuild;
    }
    if (rebuild) result->markRebuild();
    // The caller gets everything gathered since the last takeResult, not just the part of this
    // source.
    pending_->merge(*result);
    return pending_;
}

// Creates the preview on first use, otherwise hands it the new window and content. A new preview
// counts as changed, and so does one whose setContent says so; a new window, mode or size alone
// does not make the answer true. The preview's own update result goes straight into pending_.
bool MultiSourceLayoutManager::updateDisplay(uint64_t id, std::shared_ptr<ActionWrapper> content,
                                             void* window, uint32_t mode, uint32_t width,
                                             uint32_t height) {
    bool changed = false;
    std::shared_ptr<VideoSourceDisplayLayout>& display = displayLayouts_[id];
    if (display) {
        display->setWindow(window);
        changed = display->setContent(std::move(content));
    } else {
        display = std::make_shared<VideoSourceDisplayLayout>(std::move(content), window);
        display->setWrapper(ActionWrapper::Create(factory_, *display));
        changed = true;
    }
    display->setDisplayMode(mode);
    display->setSize(width, height);
    pending_->merge(*display->updateAction(display->getWrapper().get(), output_->getConfig().width,
                                           output_->getConfig().height));
    return changed;
}

// Null for an unknown source. A cache is made on first demand and kept until removeSource or
// destruction, so stopping and restarting the recording reuses the same one.
std::shared_ptr<ActionWrapper> MultiSourceLayoutManager::getCache(uint64_t id) {
    auto cached = cacheWrappers_.find(id);
    if (cached != cacheWrappers_.end()) return cached->second;
    auto source = sourceWrappers_.find(id);
    if (source == sourceWrappers_.end()) return nullptr;
    auto cache = ActionWrapper::Create(factory_, -1);
    cache->setOption(std::make_shared<RenderCachesOption>());
    cache->add(ActionWrapper::kAttachment, source->second, 0);
    cacheWrappers_[id] = cache;
    return cache;
}

// The cache goes first because it has the source's wrapper attached. Its removal needs no flag of
// its own: a cache is only made for a stored source wrapper, so `a` is true whenever one existed.
// The other removals each run in their own statement, so none is skipped when an earlier one
// succeeds.
std::shared_ptr<ActionUpdateResult> MultiSourceLayoutManager::removeSource(uint64_t id) {
    cacheWrappers_.erase(id);
    const bool a = sourceWrappers_.erase(id) > 0;
    const bool b = displayLayouts_.erase(id) > 0;
    const bool c = output_->removeSourceOutput(id);
    if (a || b || c) {
        ActionUpdateResult removed;
        removed.markRebuild();
        pending_->merge(removed);
    }
    return pending_;
}

bool MultiSourceLayoutManager::setRecording(bool on) {
    if (on == output_->isRecording()) return false;
    output_->setRecording(on);
    for (const auto& [id, wrapper] : sourceWrappers_) {
        auto display = displayLayouts_.find(id);
        VideoSourceDisplayLayout* d =
            display == displayLayouts_.end() ? nullptr : display->second.get();
        const auto& outputs = output_->getSourceOutputs();
        auto out = outputs.find(id);
        VideoSourceOutputLayout* o = out == outputs.end() ? nullptr : out->second.get();
        // Preview and output must switch together, or the source would be drawn both directly and
        // through the cache. A source with only one consumer keeps its plain wrapper even while
        // recording.
        if (on && d && o) {
            auto cache = getCache(id);
            d->setContent(cache);
            o->setContent(cache);
        } else {
            if (d) d->setContent(wrapper);
            if (o) o->setContent(wrapper);
        }
    }
    pending_->markRebuild();
    return true;
}

bool MultiSourceLayoutManager::setOutputConfig(const VideoOutputConfig& given) {
    VideoOutputConfig config = given;
    if (config.width < 1 || config.height < 1) {
        TOLM_LOG(tolm::kLogWarning)
        ("output config size %ux%u below 1, using 1", config.width, config.height);
        config.width = std::max<uint32_t>(config.width, 1);
        config.height = std::max<uint32_t>(config.height, 1);
    }
    // The comparison uses the corrected size: 0x720 given while the output is 1x720 with otherwise
    // equal settings changes nothing and answers false.
    if (config == output_->getConfig()) return false;
    output_->setConfig(config);
    pending_->markRebuild();
    return true;
}

bool MultiSourceLayoutManager::resize(uint32_t width, uint32_t height) {
    if (width == output_->getConfig().width && height == output_->getConfig().height) return false;
    output_->resize(width, height);
    pending_->markRebuild();
    return true;
}

void MultiSourceLayoutManager::setBackground(
    const Optional<media_source::BackgroundInfo>& background) {
    pending_->merge(*output_->setBackground(background));
}

void MultiSourceLayoutManager::updateGlobalStickers(StickerManager& stickers) {
    pending_->merge(*output_->updateGlobalStickers(stickers));
}

std::shared_ptr<RenderScene> MultiSourceLayoutManager::request() const {
    auto scene = std::make_shared<RenderScene>(static_cast<int32_t>(output_->getConfig().width),
                                               static_cast<int32_t>(output_->getConfig().height));
    for (const auto& [id, display] : displayLayouts_) {
        if (display->getWrapper()) scene->addRootAction(display->getWrapper()->getRootAction());
    }
    // The output is kept up to date even when not recording, but its root joins the scene only
    // while recording.
    if (output_->isRecording() && output_->getWrapper())
        scene->addRootAction(output_->getWrapper()->getRootAction());
    return scene;
}

uint64_t MultiSourceLayoutManager::getDisplayActionId(uint64_t id) const {
    auto found = displayLayouts_.find(id);
    return found == displayLayouts_.end() ? 0 : found->second->getActionId();
}

std::shared_ptr<ActionUpdateResult> MultiSourceLayoutManager::takeResult() {
    auto taken = std::move(pending_);
    // The replacement follows at once because the other methods dereference pending_ without a
    // null check.
    pending_ = std::make_shared<ActionUpdateResult>();
    return taken;
}

// Uses find, as the getters below do, because operator[] would add an empty entry for an unknown
// id.
std::shared_ptr<ActionWrapper> MultiSourceLayoutManager::getSourceWrapper(uint64_t id) const {
    auto found = sourceWrappers_.find(id);
    return found == sourceWrappers_.end() ? nullptr : found->second;
}

std::shared_ptr<ActionWrapper> MultiSourceLayoutManager::getCacheWrapper(uint64_t id) const {
    auto found = cacheWrappers_.find(id);
    return found == cacheWrappers_.end() ? nullptr : found->second;
}

std::shared_ptr<VideoSourceDisplayLayout> MultiSourceLayoutManager::getDisplayLayout(
    uint64_t id) const {
    auto found = displayLayouts_.find(id);
    return found == displayLayouts_.end() ? nullptr : found->second;
}

}  // namespace zerivo::nerbo
