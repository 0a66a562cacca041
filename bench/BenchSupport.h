#pragma once
// Shared parts of the GL benches: the clocks of BenchClock.h and a node that draws its texture
// over its target through the world matrix.
// Thread contract: the clocks and Median are pure; SourceNode lives on the GL thread.

#include <algorithm>
#include <chrono>
#include <ctime>
#include <utility>
#include <vector>

#include "bench/BenchClock.h"
#include "renderer/engine/ShaderPass.h"
#include "renderer/nodes/RenderNode.h"
#include "renderer/rhi/ProgramDescriptor.h"

namespace benchsupport {

// Draws the source texture over its target.
class SourceNode : public tolm::RenderNode {
  public:
    SourceNode(uint32_t id, tolm::Ref<tolm::Texture> texture)
        : RenderNode(id),
          program_{tolm::kProgramFromSource,
                   "attribute vec4 a_position;\nattribute vec2 a_texcoord;\nuniform mat4 u_mvp;\n"
                   "varying vec2 v;\nvoid main() { gl_Position = u_mvp * vec4(a_position.xyz, "
                   "1.0); v = a_texcoord; }\n",
                   "precision mediump float;\nuniform sampler2D TOLM_Tex0;\nvarying vec2 v;\n"
                   "void main() { gl_FragColor = texture2D(TOLM_Tex0, v); }\n"},
          texture_(std::move(texture)) {}
    bool OnDraw(const tolm::Mat4& world) override {
        if (!pass_.GetProgram()) pass_.SetShader(program_);
        pass_.ClearTextures();
        pass_.SetTexture(texture_, 0);
        pass_.Draw(world.m);
        return true;
    }

  private:
    tolm::ProgramDescriptor program_;
    tolm::ShaderPass pass_;
    tolm::Ref<tolm::Texture> texture_;
};

}  // namespace benchsupport
