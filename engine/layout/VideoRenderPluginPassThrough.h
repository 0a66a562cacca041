#pragma once
// VideoRenderPluginPassThrough: the export frames that need no composing. A scene that is one
// buffer output (I420 or NV12, no explicit texture, drawing or transform) showing one loadable
// node (no children, inputs, drawing or keyframe actions) with a 4:2:0 video-range BT.601 (or
// unspecified) frame 1:1 gets its frames from the decoded planes, copied or converted into a
// pooled frame of the output's format, with no GL pass. The node is the output's one input, or
// sits under the output's one child through the editor's wrappers, each showing it unchanged at
// the frame's time: a transition group running a plain clip (no transition active), a
// blurred-background group outside its blur ranges, a colour equaliser without stages, an effect
// chain with no member active. A wrapper's children (captions, stickers, overlays) count only at
// frames where they show (QVNNode::HiddenAt false), so frames outside the spans of views and
// effects pass through too. Through wrappers the frame must be the output's size, and as the GL
// path's output then keeps the chroma its draw interpolated, the frame takes the same colour round
// trip on the CPU (bilinear chroma, the node's matrix, RGBA8, the read-back's conversion; within
// 55 dB of the drawn one). Its pts, colour fields and size are those the GL path gives; the sink
// (the plugin) stamps the duration as for any frame. The output's pacing runs as for a drawn
// frame.
//
// Through the same wrappers, a transition group running a fade (the fixed-function transition of
// kind fade: a linear mix by its progress, clamped to [0, 1]) between two such clips, each the
// output's size and of one format and colour, is mixed on the CPU: the two decoded frames'
// planes are blended at the transition's own progress (mixing commutes with the colour matrix)
// and the blend takes the colour round trip. Package transitions and other kinds are drawn.
//
// A scene qualifies when its nodes' settings show, before any draw, that a draw would pass the
// frames 1:1: the output is the shown frames' size, each loadable node would draw its frame 1:1
// with interpolated chroma (LoadableNode::wouldDrawUpsampledChroma) into a target of that size,
// and a fade mixes RGBA8 inputs of the output's size. This is checked at every frame, so such an
// export makes no GL draw at all. A scene the settings leave open (an output of size 0, say) is
// drawn, and may qualify after a GL draw proved it: NoteDrawn records the draw when each loadable
// node reports a 1:1 draw of its frame (and the fade drew into the output from RGBA8 inputs of
// the output's size). That proof holds while the frame's size, format and colour stay; the owner
// drops it (Invalidate) whenever a request may change the nodes (scene, options, animations,
// mode). TryCompose answers false whenever neither holds, and the owner then draws.
// The decoded frame is the one the loadable node shows: the owner hands each arrived frame to
// HoldFrame; a frame the loader did not take (its pts differs from the node's) is not used.
// A look-up-table filter as the output's child is seen through (PassThroughTable.h): the frame
// takes its table after the colour round trip.
//
// Thread contract: the render plugin's queue thread only (the nodes are render-thread objects).

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "engine/layout/ColourRoundTrip.h"
#include "engine/layout/PassThroughTable.h"

namespace tolm {
class QVNNode;
class LoadableNode;
class RawDataOutputNode;
class TransitionNodeDeprecated;
}  // namespace tolm

namespace zerivo::nerbo {

class DecodedPlanes;
class VideoFrame;

class VideoRenderPluginPassThrough {
  public:
    // Output frames kept for reuse; a sink holding more makes new ones.
    static constexpr size_t kFramePoolSize = 4;

    VideoRenderPluginPassThrough();
    ~VideoRenderPluginPassThrough();
    VideoRenderPluginPassThrough(const VideoRenderPluginPassThrough&) = delete;
    VideoRenderPluginPassThrough& operator=(const VideoRenderPluginPassThrough&) = delete;

    // Off: every frame takes the GL path (for comparisons).
    void SetEnabled(bool enabled);
    bool enabled() const { return enabled_; }

    // The decoded frame that stream `streamId` last received (null drops the held one).
    void HoldFrame(int32_t streamId, std::shared_ptr<VideoFrame> frame);
    // Drops the proof; the next frame takes the GL path.
    void Invalidate();
    // Drops the proof, the held frames and the frame pool.
    void Clear();

    // After a GL draw of `roots` at `pts`: keeps the proof when the draw was a pass-through one.
    void NoteDrawn(const std::vector<tolm::QVNNode*>& roots, int64_t pts);
    // The frame at `pts` without a GL pass: true when handled (handed to the sink, or dropped by
    // the sink's state or the output's pacing as the GL path would), false to draw it.
    bool TryCompose(const std::vector<tolm::QVNNode*>& roots, int64_t pts);

    // Frames handled by TryCompose; of them, those mixed from two clips.
    uint64_t frames() const { return frames_; }
    uint64_t mixedFrames() const { return mixed_; }

  private:
    // What the roots show at a pts: one clip, or a fade between two (sources in slot order).
    struct Scene {
        tolm::RawDataOutputNode* output = nullptr;
        tolm::LoadableNode* sources[2] = {nullptr, nullptr};
        tolm::TransitionNodeDeprecated* fade = nullptr;
        bool wrapped = false;
        PassThroughTable table;
        size_t count() const { return fade ? 2 : 1; }
    };
    struct Proof {
        Scene scene;
        int32_t width = 0;
        int32_t height = 0;
        int32_t format = -1;
        uint8_t colorSpace = 0;
        uint32_t range = 0;
    };
    // The scene at `pts` when `roots` has a pass-through shape; `wrapped` when the clips are
    // drawn as the output's child through wrappers (always so for a fade).
    static bool Shape(const std::vector<tolm::QVNNode*>& roots, int64_t pts, Scene* scene);
    // Whether the scene's nodes stand ready, as the proof left them, with the proven frames.
    bool StillProven(const Scene& scene) const;
    // Whether the scene's configuration and shown frames alone show that a draw would pass
    // the frames through (the same rules as a drawn proof, taken from the nodes' settings).
    static bool KnownWithoutDraw(const Scene& scene);
    // The held decoded frame the node shows, with planes in memory; null when none.
    VideoFrame* ShownFrame(tolm::LoadableNode& source) const;
    std::shared_ptr<VideoFrame> TakeFrame(uint32_t width, uint32_t height, uint32_t format);
    // The planes of two width x height frames mixed at `progress` into the kept blend frame;
    // null when not made.
    const VideoFrame* Blend(const DecodedPlanes& from, const DecodedPlanes& to, uint32_t width,
                            uint32_t height, float progress);

    // The GL path's colour round trip for frames shown through wrappers (buffers kept).
    ColourRoundTrip colour_;
    bool enabled_ = true;
    bool proven_ = false;
    Proof proof_;
    std::map<int32_t, std::shared_ptr<VideoFrame>> held_;
    std::vector<std::shared_ptr<VideoFrame>> pool_;
    // The mix of a fade's two frames before its colour round trip (kept between frames).
    std::shared_ptr<VideoFrame> blend_;
    uint64_t frames_ = 0;
    uint64_t mixed_ = 0;
};

}  // namespace zerivo::nerbo
