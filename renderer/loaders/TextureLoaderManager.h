#pragma once
// TextureLoaderManager: the frame loaders of a scene, one per stream index, and the render
// plugin's single door to them. It routes each decoded frame to the loader of its stream,
// holding a frame that arrives before its loader until the loader is added (one per index, a
// newer one replacing it) and dropping, with an error line, frames of a stream whose loader was
// removed; it fans out Load, readiness, node updates and CleanOES, configures the loaders of a
// stream with its track, and keeps the registry of per-stream matrices that nodes share.
//
// Ownership: loaders are not owned (their nodes own them) and must be removed before they die;
// held early frames are counted references released with the manager.
// Thread contract: render thread only.

#include <cstdint>
#include <map>
#include <set>
#include <unordered_map>

#include "engine/core/media/FileStreamTrack.h"
#include "engine/core/media/VideoFrame.h"
#include "renderer/loaders/MatrixRegistry.h"

namespace tolm {

class FrameLoader;

class TextureLoaderManager {
  public:
    TextureLoaderManager();
    ~TextureLoaderManager();
    TextureLoaderManager(const TextureLoaderManager&) = delete;
    TextureLoaderManager& operator=(const TextureLoaderManager&) = delete;

    // Sets the loader of the index (replacing any) and hands it the frame held for the index.
    void AddTextureLoader(int32_t index, FrameLoader* loader);
    // Forgets the loader; its index stays known, so later frames for it are dropped.
    void RemoveTextureLoader(FrameLoader* loader);
    FrameLoader* GetLoader(int32_t index) const;

    // True when every loader is ready, and (logged) when there is none.
    bool Ready() const;
    void Load(int64_t time);
    void OnFrame(int32_t index, zerivo::nerbo::RefPtr<zerivo::nerbo::VideoFrame> frame);
    // Configures every loader of the index with a type-11 record carrying the track.
    void ConfigureStream(int32_t index, const zerivo::nerbo::FileStreamTrack& track);
    // Every loader's UpdateNode, all of them; true when any answered true.
    bool UpdateNodes();
    void CleanOES();
    // Every loader drops its frame and the frame's textures (Reset); the next frame sets up anew.
    void ReleaseTextures();
    // Deferred uploads for every loader, present and later added (FrameLoader::SetDeferUploads).
    void SetDeferUploads(bool defer);
    // Every loader's deferred upload: call before drawing the loaders' nodes.
    void UploadDeferred();

    MatrixRegistry& Matrices() { return matrices_; }
    const MatrixRegistry& Matrices() const { return matrices_; }
    size_t EarlyFrameCount() const { return earlyFrames_.size(); }

  private:
    std::set<int32_t> knownIndices_;
    std::unordered_map<int32_t, zerivo::nerbo::RefPtr<zerivo::nerbo::VideoFrame>> earlyFrames_;
    std::map<int32_t, FrameLoader*> loaders_;
    MatrixRegistry matrices_;
    bool deferUploads_ = false;
};

}  // namespace tolm
