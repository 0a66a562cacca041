/*
 * Routes frames, configuration and per-frame calls from stream indices to the loaders registered
 * for them. The newest loader of an index sits in loaders_ and the ones it displaced sit in
 * sharers_; adding and removing move loaders between the two maps. OnFrame delivers to both, or
 * parks the frame in earlyFrames_ until AddTextureLoader collects it. Loaders are held as raw
 * pointers, so each has to be removed before it is destroyed.
 */
#include "renderer/loaders/TextureLoaderManager.h"

#include <iterator>

#include "renderer/loaders/FrameLoader.h"
#include "renderer/rhi/RenderLog.h"

namespace tolm {

namespace {
constexpr const char* kTextureLoaderManagerUnit = "texture_loader_manager";
}  // namespace

TextureLoaderManager::TextureLoaderManager() = default;

TextureLoaderManager::~TextureLoaderManager() {
    earlyFrames_.clear();
}

// Visits primaries first, then sharers, skipping null entries. fn must not add or remove loaders,
// as that would change the maps during the walk. A loader registered as primary of two indices is
// visited twice.
template <class Fn>
void TextureLoaderManager::forEachLoader(Fn&& fn) const {
    for (const auto& [index, loader] : loaders_) {
        if (loader) fn(*loader);
    }
    for (const auto& [index, loader] : sharers_) {
        if (loader) fn(*loader);
    }
}

void TextureLoaderManager::AddTextureLoader(int32_t index, FrameLoader* loader) {
    TOLM_LOG_AS(kTextureLoaderManagerUnit, kLogDebug)
    ("%s: index %d loader %p", "AddTextureLoader", index, static_cast<void*>(loader));
    // Never erased again: this is how OnFrame tells a stream that lost its loaders from one that
    // has not had any yet.
    knownIndices_.insert(index);
    // A loader added again must not stay behind as a sharer, or it would get each frame twice.
    // With B primary and A sharing, adding A again makes A primary and B the sharer.
    for (auto it = sharers_.begin(); it != sharers_.end();) {
        it = it->second == loader ? sharers_.erase(it) : std::next(it);
    }
    FrameLoader*& primary = loaders_[index];
    // A multimap puts equal keys in order of insertion, so the sharers of an index stay sorted
    // from oldest to newest displaced; RemoveTextureLoader relies on this.
    if (primary && primary != loader) sharers_.emplace(index, primary);
    primary = loader;
    // Has to come before the held frame is delivered below, so that this frame is deferred too.
    if (loader && deferUploads_) loader->SetDeferUploads(true);
    auto early = earlyFrames_.find(index);
    if (early == earlyFrames_.end()) return;
    zerivo::nerbo::RefPtr<zerivo::nerbo::VideoFrame> frame = std::move(early->second);
    earlyFrames_.erase(early);
    if (loader) loader->OnLoaded(std::move(frame));
}

// Undoes one registration per call, looking among the sharers first; an unknown loader changes
// nothing.
void TextureLoaderManager::RemoveTextureLoader(FrameLoader* loader) {
    for (auto it = sharers_.begin(); it != sharers_.end(); ++it) {
        if (it->second != loader) continue;
        TOLM_LOG_AS(kTextureLoaderManagerUnit, kLogDebug)
        ("%s: loader %p", "RemoveTextureLoader", static_cast<void*>(loader));
        sharers_.erase(it);
        return;
    }
    for (auto it = loaders_.begin(); it != loaders_.end(); ++it) {
        if (it->second != loader) continue;
        TOLM_LOG_AS(kTextureLoaderManagerUnit, kLogDebug)
        ("%s: loader %p", "RemoveTextureLoader", static_cast<void*>(loader));
        // Copied out because the erase below invalidates the iterator.
        const int32_t index = it->first;
        loaders_.erase(it);
        // The newest sharer of the index takes its place.
        const auto range = sharers_.equal_range(index);
        if (range.first != range.second) {
            // The last of the range is the latest displaced. After adding A, B and C, C is
            // primary; removing C promotes B and leaves A sharing.
            auto newest = std::prev(range.second);
            loaders_[index] = newest->second;
            sharers_.erase(newest);
        }
        return;
    }
}

FrameLoader* TextureLoaderManager::GetLoader(int32_t index) const {
    auto it = loaders_.find(index);
    return it == loaders_.end() ? nullptr : it->second;
}

// Asks primaries only, so a sharer that is not ready does not hold the scene back. Null entries
// are logged and skipped.
bool TextureLoaderManager::Ready() const {
    if (loaders_.empty()) {
        TOLM_LOG_AS(kTextureLoaderManagerUnit, kLogError)
        ("texture loaders queue is empty and not ready!");
        return true;
    }
    for (const auto& [index, loader] : loaders_) {
        if (!loader) {
            TOLM_LOG_AS(kTextureLoaderManagerUnit, kLogError)
            ("%s: loader size %zu", "Ready", loaders_.size());
            continue;
        }
        if (!loader->IsReady()) return false;
    }
    return true;
}

void TextureLoaderManager::Load(int64_t time) {
    if (loaders_.empty()) {
        TOLM_LOG_AS(kTextureLoaderManagerUnit, kLogError)
        ("texture loaders queue is empty and loading failed");
    }
    for (const auto& [index, loader] : loaders_) {
        if (loader) loader->Load(time);
    }
}

void TextureLoaderManager::OnFrame(int32_t index,
                                   zerivo::nerbo::RefPtr<zerivo::nerbo::VideoFrame> frame) {
    if (FrameLoader* loader = GetLoader(index)) {
        const auto range = sharers_.equal_range(index);
        for (auto it = range.first; it != range.second; ++it) {
            // Sharers get their own counted reference; the primary comes last so that the
            // reference can be moved into it.
            if (it->second) it->second->OnLoaded(frame);
        }
        loader->OnLoaded(std::move(frame));
        return;
    }
    if (knownIndices_.count(index) != 0) {
        TOLM_LOG_AS(kTextureLoaderManagerUnit, kLogError)("got wrong stream data index(%d)", index);
        return;
    }
    // One frame is held per index: a second early frame replaces the first, which is released.
    earlyFrames_[index] = std::move(frame);
}

void TextureLoaderManager::ConfigureStream(int32_t index,
                                           const zerivo::nerbo::FileStreamTrack& track) {
    FrameLoaderConfig config;
    config.type = FrameLoaderConfig::kTypeStreamTrack;
    config.track = track;
    if (FrameLoader* loader = GetLoader(index)) loader->Configure(config);
    const auto range = sharers_.equal_range(index);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second) it->second->Configure(config);
    }
}

bool TextureLoaderManager::UpdateNodes() {
    bool any = false;
    forEachLoader([&any](FrameLoader& loader) {
        // UpdateNode is called before the result is merged, so a loader that answers true does not
        // keep later ones from updating.
        if (loader.UpdateNode()) any = true;
    });
    return any;
}

void TextureLoaderManager::CleanOES() {
    forEachLoader([](FrameLoader& loader) { loader.CleanOES(); });
}

void TextureLoaderManager::SetDeferUploads(bool defer) {
    // Remembered so that AddTextureLoader can switch deferral on for loaders that come later.
    deferUploads_ = defer;
    forEachLoader([defer](FrameLoader& loader) { loader.SetDeferUploads(defer); });
}

void TextureLoaderManager::UploadDeferred() {
    forEachLoader([](FrameLoader& loader) { loader.UploadDeferred(); });
}

void TextureLoaderManager::ReleaseTextures() {
    forEachLoader([](FrameLoader& loader) { loader.Reset(); });
}

}  // namespace tolm
