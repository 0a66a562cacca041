#pragma once
// FrameLoaderTarget: what a frame loader needs of the node that shows its frames. The loader
// marks the node through its state bits and hands it the frame to draw (or null); it never owns
// the node. The loadable node implements it, which keeps the loaders below the node tree.
// Thread contract: render thread only.

#include <cstdint>

namespace zerivo::nerbo {
class LoadedTextureFrame;
}

namespace tolm {

class FrameLoaderTarget {
  public:
    // State bits the loaders set and clear (the node tree's flag values).
    static constexpr uint32_t kNeedsSetup = 1u;
    static constexpr uint32_t kReady = 2u;
    static constexpr uint32_t kFrameLoaded = 8u;
    static constexpr uint32_t kGeometryChanged = 32u;

    virtual void AddFlags(uint32_t bits) = 0;
    virtual void RemoveFlags(uint32_t bits) = 0;
    // The frame to draw, or null; the loader keeps it alive while the node holds it.
    virtual void setFrameSource(const zerivo::nerbo::LoadedTextureFrame* frame) = 0;
    virtual const zerivo::nerbo::LoadedTextureFrame* getFrameSource() const = 0;

  protected:
    ~FrameLoaderTarget() = default;
};

}  // namespace tolm
