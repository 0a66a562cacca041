#pragma once
// Helpers of the loader tests: a probe target that keeps the state bits and frame a loader hands
// it and counts the frames, a probe draw that shows one plane texture as it samples (nearest, no
// blending) in an RGBA target of the texture's size, and padded memory frames built from tightly
// packed planes.

#include <cstdint>
#include <vector>

#include "engine/core/media/VideoFrame.h"
#include "renderer/engine/Engine.h"
#include "renderer/loaders/FrameLoaderTarget.h"
#include "renderer/rhi/Texture.h"

namespace tolm::testing {

// Stands for the loadable node: the bits and the frame as the node keeps them.
class ProbeNode : public FrameLoaderTarget {
  public:
    void AddFlags(uint32_t bits) override { flags_ |= bits; }
    void RemoveFlags(uint32_t bits) override { flags_ &= ~bits; }
    void setFrameSource(const zerivo::nerbo::LoadedTextureFrame* frame) override {
        ++sourceCalls;
        frame_ = frame;
    }
    const zerivo::nerbo::LoadedTextureFrame* getFrameSource() const override { return frame_; }

    void SetFlags(uint32_t bits) { flags_ = bits; }
    bool HasFlags(uint32_t bits) const { return (flags_ & bits) != 0; }
    uint32_t GetFlags() const { return flags_; }

    int sourceCalls = 0;

  private:
    uint32_t flags_ = 0;
    const zerivo::nerbo::LoadedTextureFrame* frame_ = nullptr;
};

// The texture drawn by the probe shader, read back as RGBA, texture row 0 first. Empty when the
// draw fails. `external`: the texture is sampled as an external (OES) texture.
std::vector<uint8_t> DrawPlane(Engine& engine, const Ref<Texture>& texture, bool external = false);

// A memory frame of `format` whose plane p has strides[p] bytes per row: the tight rows of
// `packed` (planes one after another, as ffmpeg writes raw video) followed by `padding` bytes.
zerivo::nerbo::RefPtr<zerivo::nerbo::VideoFrame> PaddedFrame(
    const std::vector<uint8_t>& packed, uint32_t format, uint32_t width, uint32_t height,
    const zerivo::nerbo::VideoFrame::Strides& strides, uint8_t padding, int64_t pts = 0,
    int64_t duration = 40000);

// The bytes of a frame's block (planes as laid out).
std::vector<uint8_t> BlockBytes(const zerivo::nerbo::VideoFrame& frame);

}  // namespace tolm::testing
