#include "renderer/loaders/TextureLoaderManager.h"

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

void TextureLoaderManager::AddTextureLoader(int32_t index, FrameLoader* loader) {
    TOLM_LOG_AS(kTextureLoaderManagerUnit, kLogDebug)
    ("%s: index %d loader %p", "AddTextureLoader", index, static_cast<void*>(loader));
    knownIndices_.insert(index);
    loaders_[index] = loader;
    if (loader && deferUploads_) loader->SetDeferUploads(true);
    auto early = earlyFrames_.find(index);
    if (early == earlyFrames_.end()) return;
    zerivo::nerbo::RefPtr<zerivo::nerbo::VideoFrame> frame = std::move(early->second);
    earlyFrames_.erase(early);
    if (loader) loader->OnLoaded(std::move(frame));
}

void TextureLoaderManager::RemoveTextureLoader(FrameLoader* loader) {
    for (auto it = loaders_.begin(); it != loaders_.end(); ++it) {
        if (it->second != loader) continue;
        TOLM_LOG_AS(kTextureLoaderManagerUnit, kLogDebug)
        ("%s: loader %p", "RemoveTextureLoader", static_cast<void*>(loader));
        loaders_.erase(it);
        return;
    }
}

FrameLoader* TextureLoaderManager::GetLoader(int32_t index) const {
    auto it = loaders_.find(index);
    return it == loaders_.end() ? nullptr : it->second;
}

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
        loader->OnLoaded(std::move(frame));
        return;
    }
    if (knownIndices_.count(index) != 0) {
        TOLM_LOG_AS(kTextureLoaderManagerUnit, kLogError)("got wrong stream data index(%d)", index);
        return;
    }
    earlyFrames_[index] = std::move(frame);
}

void TextureLoaderManager::ConfigureStream(int32_t index,
                                           const zerivo::nerbo::FileStreamTrack& track) {
    for (const auto& [loaderIndex, loader] : loaders_) {
        if (loaderIndex != index || !loader) continue;
        FrameLoaderConfig config;
        config.type = FrameLoaderConfig::kTypeStreamTrack;
        config.track = track;
        loader->Configure(config);
    }
}

bool TextureLoaderManager::UpdateNodes() {
    bool any = false;
    for (const auto& [index, loader] : loaders_) {
        if (loader && loader->UpdateNode()) any = true;
    }
    return any;
}

void TextureLoaderManager::CleanOES() {
    for (const auto& [index, loader] : loaders_) {
        if (loader) loader->CleanOES();
    }
}

void TextureLoaderManager::SetDeferUploads(bool defer) {
    deferUploads_ = defer;
    for (const auto& [index, loader] : loaders_) {
        if (loader) loader->SetDeferUploads(defer);
    }
}

void TextureLoaderManager::UploadDeferred() {
    for (const auto& [index, loader] : loaders_) {
        if (loader) loader->UploadDeferred();
    }
}

void TextureLoaderManager::ReleaseTextures() {
    for (const auto& [index, loader] : loaders_) {
        if (loader) loader->Reset();
    }
}

}  // namespace tolm
