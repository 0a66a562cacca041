#pragma once
// TextureLoaderManager: the frame loaders of a scene by stream index, and the render plugin's
// single door to them. Each index has a primary loader (the newest added); loaders it replaced
// stay as sharers of the index until removed, so that several nodes showing one stream (capture
// layers of one camera) all get its frames. It routes each decoded frame to every loader of its
// stream, holding a frame that arrives before any loader until one is added and dropping, with
// an error line, frames of a stream whose loaders were removed; it fans out Load and readiness
// (primaries), node updates, uploads and CleanOES (all loaders), configures the loaders of a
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

    // Makes the loader the primary of the index (the one it replaces shares the index) and hands
    // it the frame held for the index.
    void AddTextureLoader(int32_t index, FrameLoader* loader);
    // Forgets the loader (a sharer of its index takes a removed primary's place); the index stays
    // known, so frames for it without any loader are dropped.
    void RemoveTextureLoader(FrameLoader* loader);
    // The primary loader of the index.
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
    // Calls fn on every loader, primaries and sharers.
    template <class Fn>
    void forEachLoader(Fn&& fn) const;

    std::map<int32_t, FrameLoader*> loaders_;
    std::multimap<int32_t, FrameLoader*> sharers_;
    MatrixRegistry matrices_;
    bool deferUploads_ = false;
};

}  // namespace tolm
