/*
 * Draws a loaded frame into an output of a requested size, cropped, turned, and stretched, fitted
 * or filled, as colour or as YUV data. The setters store the request and flag a new set-up. Setup
 * derives the geometry, filter steps, programs and quad from the frame, and OnDraw passes that
 * stored state to the shaders with the current frame's textures. Strong reductions of formats 21
 * and 22 go through an intermediate target, first across and then down. ready_ is true only after
 * a complete Setup, and OnDraw refuses to draw without it.
 */
#include "renderer/nodes/TranscodeNode.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "renderer/engine/Engine.h"
#include "renderer/nodes/LoadableNodeGeometry.h"
#include "renderer/nodes/TranscodeNodeShaders.h"
#include "renderer/rhi/GLDevice.h"
#include "renderer/rhi/RenderLog.h"
#include "renderer/rhi/UniformValue.h"

namespace tolm {

using zerivo::nerbo::LoadedTextureFrame;

namespace {

constexpr const char* kTranscodeNodeUnit = "transcode_node";
constexpr uint32_t kQuadBytes = 4 * sizeof(QuadVertex);

// Range 1 means full range for every format. Range 0 means it only for formats 13, 16 and 17, so
// format 13 with range 2 still counts as video range.
bool YuvFullRange(const LoadedTextureFrame& frame) {
    if (frame.range == 1) return true;
    const bool fullFormat =
        frame.pixelFormat == 13 || frame.pixelFormat == 16 || frame.pixelFormat == 17;
    return fullFormat && frame.range == 0;
}

// The region, in the displayed picture's normalised coordinates (what the loadable node's
// texture coordinates take), whose texture coordinates span the stored rectangle `stored`
// (x0, y0, x1, y1). Each bound of the texture coordinates is one of the region's bounds or one
// minus it; a probe region with distinct values tells which.
Rect DisplayedRegion(const std::array<float, 4>& stored, int32_t rotation, bool flipH, bool flipV) {
    // The four values and their complements (0.89, 0.77, 0.38, 0.13) lie at least 0.02 apart, far
    // more than kMatch, so a bound cannot be taken for the wrong one.
    const float probe[4] = {0.11f, 0.23f, 0.62f, 0.87f};
    const loadable::Texcoords t = loadable::ComputeTexcoords(
        Rect(probe[0], probe[1], probe[2] - probe[0], probe[3] - probe[1]), rotation, flipH, flipV,
        loadable::Texcoords{});
    // Kept in the order of stored (x0, y0, x1, y1), so index b means the same side in both arrays.
    const float bounds[4] = {std::min({t[0], t[2], t[4], t[6]}), std::min({t[1], t[3], t[5], t[7]}),
                             std::max({t[0], t[2], t[4], t[6]}),
                             std::max({t[1], t[3], t[5], t[7]})};
    float region[4] = {stored[0], stored[1], stored[2], stored[3]};
    constexpr float kMatch = 1e-4f;
    for (int b = 0; b < 4; ++b) {
        for (int k = 0; k < 4; ++k) {
            // For a mirrored u axis the smallest u is 1 - 0.62 = 0.38. That matches the complement
            // of probe[2], so region[2] becomes 1 - stored[0]; a stored left edge of 0.2 gives a
            // displayed right edge of 0.8.
            if (std::fabs(bounds[b] - probe[k]) < kMatch) region[k] = stored[b];
            if (std::fabs(bounds[b] - (1.0f - probe[k])) < kMatch) region[k] = 1.0f - stored[b];
        }
    }
    return Rect(region[0], region[1], region[2] - region[0], region[3] - region[1]);
}

}  // namespace

// The fragment source stays empty until Setup, since it depends on the frame's format, the scale
// tier and the colour mode.
TranscodeNode::TranscodeNode(uint32_t id)
    : LoadableNode(id), program_{kProgramFromSource, loadable::VertexSource(), ""} {
    SetName("TranscodeNode");
    setClearEnabled(0);
}

void TranscodeNode::setColorMode(int32_t mode) {
    // Setting the same mode again costs nothing; a changed one needs a new set-up because the mode
    // picks the fragment program.
    if (mode == colorMode_) return;
    colorMode_ = mode;
    AddFlags(kNodeFlagNeedsSetup);
}

void TranscodeNode::setTranscodeSize(int32_t width, int32_t height, int32_t fitMode) {
    // Compared before the members are overwritten, or a change would go unnoticed.
    if (width != requestedWidth_ || height != requestedHeight_ || fitMode != fitMode_) {
        AddFlags(kNodeFlagNeedsSetup);
    }
    requestedWidth_ = width;
    requestedHeight_ = height;
    fitMode_ = fitMode;
    setOutputSize(width, height, fitMode);
}

void TranscodeNode::setTextureRect(const std::array<float, 4>& rect) {
    if (rect == textureRect_) return;
    textureRect_ = rect;
    AddFlags(kNodeFlagNeedsSetup);
}

bool TranscodeNode::Setup() {
    // Cleared first, so that each early return below leaves the node refusing to draw instead of
    // using half-updated geometry.
    ready_ = false;
    const LoadedTextureFrame* frame = getFrameSource();
    if (!frame) {
        TOLM_LOG_AS(kTranscodeNodeUnit, kLogError)("load node graphic buffer = nullptr");
        return false;
    }
    const int32_t format = frame->pixelFormat;
    // The source lookup serves here as the test for a supported format; its text is not used yet.
    if (!loadable::FragmentSource(format, 0) || frame->width <= 0 || frame->height <= 0 ||
        frame->textures.empty()) {
        TOLM_LOG_AS(kTranscodeNodeUnit, kLogError)("pixel format %d not supported now", format);
        return false;
    }
    // The base works out the plane scales of padded rows (and its own geometry, unused here).
    if (!LoadableNode::Setup()) return false;
    // OnDraw compares this with the frame at hand to notice a change of format.
    format_ = format;

    int32_t rotation = frame->rotation;
    // Format 22 turns the other way: 90 becomes 270 and 0 stays 0. Adding 360 before the second
    // remainder brings a negative result back into 0 to 359, so 450 gives -90 and then 270.
    if (format == 22) rotation = ((360 - rotation) % 360 + 360) % 360;
    bool flipH = frame->horizontalFlip != 0;
    bool flipV = frame->verticalFlip != 0;
    if (frame->ignoreOrientation) {
        rotation = 0;
        flipH = flipV = false;
    }
    // A quarter turn exchanges the frame's axes, so below each size, step and kept share has to be
    // swapped between picture and texture axes.
    const bool quarter = rotation == 90 || rotation == 270;

    // The texture rectangle, clamped to the frame; an empty one shows the whole frame.
    float x0 = std::clamp(textureRect_[0], 0.0f, 1.0f);
    float y0 = std::clamp(textureRect_[1], 0.0f, 1.0f);
    float x1 = std::clamp(textureRect_[2], 0.0f, 1.0f);
    float y1 = std::clamp(textureRect_[3], 0.0f, 1.0f);
    // Written as a negation so that a NaN side also falls back to the whole frame.
    if (!(x1 > x0 && y1 > y0)) {
        TOLM_LOG_AS(kTranscodeNodeUnit, kLogError)
        ("empty texture rectangle (%f, %f, %f, %f) refused, whole frame drawn",
         double(textureRect_[0]), double(textureRect_[1]), double(textureRect_[2]),
         double(textureRect_[3]));
        x0 = y0 = 0.0f;
        x1 = y1 = 1.0f;
    }
    // Source size in picture orientation, in (possibly fractional) frame pixels.
    const float cropW = float(frame->width) * (x1 - x0);
    const float cropH = float(frame->height) * (y1 - y0);
    // A whole 1920 x 1080 frame turned by 90 degrees is a picture 1080 wide and 1920 high.
    const float sw = quarter ? cropH : cropW;
    const float sh = quarter ? cropW : cropH;
    rotation_ = rotation;
    sourceWidth_ = std::max(1, int32_t(std::lround(sw)));
    sourceHeight_ = std::max(1, int32_t(std::lround(sh)));
    // A side of zero would divide by zero: such an output takes the source size.
    if (requestedWidth_ > 0 && requestedHeight_ > 0) {
        outputWidth_ = requestedWidth_;
        outputHeight_ = requestedHeight_;
    } else {
        outputWidth_ = sourceWidth_;
        outputHeight_ = sourceHeight_;
    }
    // Values above 1 shrink the picture: 1920 source pixels over 1280 output pixels give 1.5. The
    // unrounded source size is used, so a fractional crop keeps its exact ratio.
    const float rw = sw / float(outputWidth_);
    const float rh = sh / float(outputHeight_);
    float stepX = rw, stepY = rh;  // source pixels per output pixel, picture axes
    quadScale_ = Vec3(1, 1, 1);
    quadOffset_ = Vec3(0, 0, 0);
    if (fitMode_ == loadable::kFillFit) {
        // The larger ratio makes both sides fit. A 1280 x 720 picture in a 400 x 250 output has
        // ratios 3.2 and 2.88; at 3.2 it becomes 400 x 225, cut to 400 x 224 by the even rule. The
        // bar above would be 13 rows and is cut to 12.
        factor_ = std::max(rw, rh);
        stepX = stepY = factor_;
        // The fitted picture covers whole 2 x 2 blocks at even offsets: chroma stays over its
        // luma, as in ffmpeg's scale and pad of 4:2:0 pictures.
        const int32_t drawnW = std::max(2, int32_t(std::lround(sw / factor_)) & ~1);
        const int32_t drawnH = std::max(2, int32_t(std::lround(sh / factor_)) & ~1);
        const int32_t left = ((outputWidth_ - drawnW) / 2) & ~1;
        const int32_t top = ((outputHeight_ - drawnH) / 2) & ~1;
        quadScale_ =
            Vec3(float(drawnW) / float(outputWidth_), float(drawnH) / float(outputHeight_), 1);
        // The centre of the drawn box in clip coordinates. y is reversed because top counts
        // downwards: in the example above, 1 - (24 + 224) / 250 = 0.008, a shift of one pixel
        // upwards.
        quadOffset_ = Vec3((2.0f * float(left) + float(drawnW)) / float(outputWidth_) - 1.0f,
                           1.0f - (2.0f * float(top) + float(drawnH)) / float(outputHeight_), 0);
    } else if (fitMode_ == loadable::kFillCrop) {
        // The smaller ratio fills the output and lets the longer side overflow. A 1920 x 1080
        // picture in a 640 x 640 output has ratios 3 and 1.6875, so keepX is 0.5625 and keepY is
        // 1. A whole-frame rectangle then shrinks to x from 0.21875 to 0.78125, which is 1080 of
        // the 1920 columns.
        factor_ = std::min(rw, rh);
        stepX = stepY = factor_;
        // Keep the centred part of the rectangle that has the output's aspect.
        const float keepX = (factor_ / rw), keepY = (factor_ / rh);  // picture axes
        // The rectangle is in the stored frame's axes, so the kept shares change places under a
        // quarter turn.
        const float keepU = quarter ? keepY : keepX, keepV = quarter ? keepX : keepY;
        const float cu = 0.5f * (x0 + x1), cv = 0.5f * (y0 + y1);
        const float hu = 0.5f * (x1 - x0) * keepU, hv = 0.5f * (y1 - y0) * keepV;
        x0 = cu - hu;
        x1 = cu + hu;
        y0 = cv - hv;
        y1 = cv + hv;
    } else {
        // Stretch: each axis has its own footprint; the larger one picks the tier.
        factor_ = std::max(rw, rh);
    }
    // Tier 2 and above selects the area-filter variant of the colour program and, for formats 21
    // and 22, the two-pass path.
    tier_ = loadable::ScaleRange(factor_);
    TOLM_LOG_AS(kTranscodeNodeUnit, kLogInfo)
    ("transcode node range %d quality %d format %d", tier_, 1, format);

    // The area filter runs on the plane-0 texture axes, which a quarter turn swaps.
    areaStep_[0] = quarter ? stepY : stepX;
    areaStep_[1] = quarter ? stepX : stepY;
    // The frame size is only the fallback. A texture with padded rows is larger than the frame, so
    // the real size of the texture whose name ends in 0 replaces it; if several match, the last
    // one counts.
    texSize0_[0] = float(frame->width);
    texSize0_[1] = float(frame->height);
    for (const zerivo::nerbo::NamedTexture& named : frame->textures) {
        if (!named.texture || named.name.empty() || named.name.back() != '0') continue;
        const TextureSize size = named.texture->GetSize();
        if (size.width > 0 && size.height > 0) {
            texSize0_[0] = float(size.width);
            texSize0_[1] = float(size.height);
        }
    }
    // The rectangle now includes the crop of the fill mode. It is first turned into displayed
    // coordinates, because ComputeTexcoords applies rotation and flips itself and would otherwise
    // pick the wrong part of the frame.
    texcoords_ =
        loadable::ComputeTexcoords(DisplayedRegion({x0, y0, x1, y1}, rotation, flipH, flipV),
                                   rotation, flipH, flipV, texcoords_);

    twoPass_ = (format == 21 || format == 22) && tier_ >= 2;
    if (twoPass_) {
        // Must run after areaStep_ and texSize0_ are filled: it takes over the source texture size
        // for the first pass and then rewrites both members for the second.
        if (!setupTwoPass(*frame, quarter, stepX, stepY)) return false;
        ready_ = true;
        return true;
    }
    // YUV output takes the tier itself, while the colour program knows only variants 0 and 2.
    const char* fragment = colorMode_ == kColorModeYuv
                               ? transcode::YuvOutputSource(format, tier_)
                               : loadable::FragmentSource(format, tier_ >= 2 ? 2 : 0);
    program_.fragment = fragment ? fragment : "";
    pass_.SetShader(program_);
    if (!pass_.GetProgram()) {
        TOLM_LOG_AS(kTranscodeNodeUnit, kLogError)
        ("node %u: program for format %d not made", GetId(), format);
        return false;
    }
    uploadQuad(format);
    if (!vertexBuffer_) return false;
    ready_ = true;
    return true;
}

namespace {
// Strip order top-left, top-right, bottom-left, bottom-right. Application textures are bottom-up.
const float kTopDown[8] = {-1, 1, 1, 1, -1, -1, 1, -1};
// Only the signs of y differ from kTopDown, so the same texture coordinates draw the rows in
// reverse order.
const float kBottomUp[8] = {-1, -1, 1, -1, -1, 1, 1, 1};
// A GL texture copied to a GL target as it lies.
const float kGlCopyTexcoords[8] = {0, 1, 1, 1, 0, 0, 1, 0};
}  // namespace

// Refills the given buffer in place when there is one, which needs no device; the size always
// fits, as a quad is always four vertices. Otherwise a new buffer is created, and null comes back
// when no device is bound. Callers store the result over their old reference and must check it.
Ref<GLVertexBuffer> TranscodeNode::makeQuad(const float* positions, const float* texcoords,
                                            Ref<GLVertexBuffer> buffer) {
    QuadVertex quad[4];
    for (int i = 0; i < 4; ++i) {
        quad[i] = QuadVertex{positions[2 * i], positions[2 * i + 1], 0.0f, texcoords[2 * i],
                             texcoords[2 * i + 1]};
    }
    if (buffer) {
        buffer->Upload(quad, kQuadBytes, 0);
        return buffer;
    }
    Engine* engine = BoundEngine();
    GLDevice* device = engine ? engine->GetDevice().get() : nullptr;
    if (!device) {
        TOLM_LOG_AS(kTranscodeNodeUnit, kLogError)("node %u: no device for the quad", GetId());
        return nullptr;
    }
    return device->CreateVertexBuffer(BufferDesc{0, kQuadBytes}, quad);
}

void TranscodeNode::uploadQuad(int32_t format) {
    const bool bottomUp = format == 21 || format == 22;
    vertexBuffer_ = makeQuad(bottomUp ? kBottomUp : kTopDown, texcoords_.data(), vertexBuffer_);
    pass_.SetVertexBuffer(vertexBuffer_);
}

// Prepares a reduction split by axis. A 4000 x 3000 source stretched to 1000 x 750 has steps of 4:
// the first pass writes 1000 x 3000, the second reduces 3000 rows to 750. Each pass then filters
// along one axis only. False leaves ready_ unset in Setup.
bool TranscodeNode::setupTwoPass(const LoadedTextureFrame& frame, bool quarter, float stepX,
                                 float stepY) {
    Engine* engine = BoundEngine();
    GLDevice* device = engine ? engine->GetDevice().get() : nullptr;
    if (!device) {
        TOLM_LOG_AS(kTranscodeNodeUnit, kLogError)
        ("node %u: no device for the intermediate target", GetId());
        return false;
    }
    // The drawn picture (fit leaves bars) is the second pass's output size.
    const int32_t drawnW = std::max(1, int32_t(std::lround(float(outputWidth_) * quadScale_.x)));
    const int32_t drawnH = std::max(1, int32_t(std::lround(float(outputHeight_) * quadScale_.y)));
    // Rows of the shown part of the source.
    const int32_t rows = std::max(1, int32_t(std::lround(float(drawnH) * stepY)));
    // The target is kept across set-ups while its size stays the same.
    if (!intermediate_ || interWidth_ != drawnW || interHeight_ != rows) {
        intermediate_ = device->CreateRenderTargetWithSize(uint32_t(drawnW), uint32_t(rows),
                                                           kTextureFormatRGBA8888);
        if (!intermediate_ || !intermediate_->GetTexture()) {
            TOLM_LOG_AS(kTranscodeNodeUnit, kLogError)
            ("node %u: intermediate target %dx%d not made", GetId(), drawnW, rows);
            intermediate_ = nullptr;
            return false;
        }
        interWidth_ = drawnW;
        interHeight_ = rows;
    }
    // First pass: across only, in picture axes, turned onto the texture's axes.
    firstStep_[0] = quarter ? 1.0f : stepX;
    firstStep_[1] = quarter ? stepX : 1.0f;
    // Copied before texSize0_ is overwritten with the intermediate size below.
    firstTexSize_[0] = texSize0_[0];
    firstTexSize_[1] = texSize0_[1];
    firstProgram_ = ProgramDescriptor{kProgramFromSource, loadable::VertexSource(),
                                      transcode::FirstPassSource(frame.pixelFormat)};
    firstPass_.SetShader(firstProgram_);
    // This quad fills the whole intermediate target; the bars of a fitted picture come in with the
    // second pass. Crop, rotation and flips are already in texcoords_, so they are applied here
    // and not again.
    firstBuffer_ = makeQuad(kBottomUp, texcoords_.data(), firstBuffer_);
    firstPass_.SetVertexBuffer(firstBuffer_);
    // Second pass: down only, over the intermediate picture.
    areaStep_[0] = 1.0f;
    // Taken from the rounded row count and not from stepY: 101 rows at a step of 2.5 need 252.5,
    // the target gets 253, and the true step is about 2.505.
    areaStep_[1] = float(interHeight_) / float(drawnH);
    texSize0_[0] = float(interWidth_);
    texSize0_[1] = float(interHeight_);
    // The intermediate picture is read with the programs of format 6, whatever the frame's own
    // format.
    program_.fragment = colorMode_ == kColorModeYuv ? transcode::YuvOutputSource(6, 2)
                                                    : loadable::FragmentSource(6, 2);
    pass_.SetShader(program_);
    vertexBuffer_ = makeQuad(kTopDown, kGlCopyTexcoords, vertexBuffer_);
    pass_.SetVertexBuffer(vertexBuffer_);
    // Checked together at the end; a pass without its program or quad would make drawTwoPass fail
    // to fill its target.
    if (!firstPass_.GetProgram() || !pass_.GetProgram() || !firstBuffer_ || !vertexBuffer_) {
        TOLM_LOG_AS(kTranscodeNodeUnit, kLogError)("node %u: two-pass programs not made", GetId());
        return false;
    }
    return true;
}

bool TranscodeNode::drawTwoPass(const LoadedTextureFrame& frame) {
    intermediate_->Begin();
    // The intermediate target is reused without a clear. Factors one and zero over a quad that
    // fills it leave nothing of the previous frame.
    firstPass_.SetBlendFunc(1, 0);
    firstPass_.ApplyUniform(UniformValue::FromMat4("textureMatrix", frame.matrix.m));
    firstPass_.SetUniform("areaStep", kUniformVec2, firstStep_, sizeof(firstStep_), 1);
    firstPass_.SetUniform("texSize0", kUniformVec2, firstTexSize_, sizeof(firstTexSize_), 1);
    firstPass_.ClearTextures();
    for (const zerivo::nerbo::NamedTexture& named : frame.textures) {
        if (named.texture)
            firstPass_.SetTexture(named.texture, named.unit, std::nullopt, named.name);
    }
    const Mat4 identity;
    firstPass_.Draw(identity.m);
    intermediate_->End();

    pass_.SetBlendFunc(1, 0);
    // The frame's matrix was applied in the first pass, so the second must not apply it again.
    pass_.ApplyUniform(UniformValue::FromMat4("textureMatrix", identity.m));
    pass_.SetUniform("areaStep", kUniformVec2, areaStep_, sizeof(areaStep_), 1);
    pass_.SetUniform("texSize0", kUniformVec2, texSize0_, sizeof(texSize0_), 1);
    // The intermediate texture has no padded rows, so its planes need no scaling.
    const float planeScale[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    pass_.SetUniform("planeScale", kUniformVec4, planeScale, sizeof(planeScale), 1);
    pass_.ClearTextures();
    pass_.SetTexture(intermediate_->GetTexture(), 0);
    const Mat4 mvp = QuadMatrix();
    pass_.Draw(mvp.m);
    return true;
}

// The scale acts first, about the centre, and the translation then moves the smaller quad into
// place. For stretch and crop the scale is 1 and the offset 0, which gives the identity.
Mat4 TranscodeNode::QuadMatrix() const {
    Mat4 translation, scale;
    Mat4::CreateTranslation(quadOffset_, &translation);
    Mat4::CreateScale(quadScale_, &scale);
    return translation * scale;
}

bool TranscodeNode::OnDraw(const Mat4& /*world: the node always fills its target*/) {
    const LoadedTextureFrame* frame = getFrameSource();
    if (!frame) {
        TOLM_LOG_AS(kTranscodeNodeUnit, kLogError)("Draw graphic buffer == nullptr");
        return false;
    }
    // A frame of another format than the one set up for (the loader does not tell its texture
    // kinds apart) is set up now.
    if (ready_ && frame->pixelFormat != format_) Setup();
    if (!ready_) {
        // Asks for another set-up, so that a later frame can bring the node back.
        AddFlags(kNodeFlagNeedsSetup);
        return false;
    }
    // From here on a single pass does the whole reduction, with the steps in both axes.
    if (twoPass_) return drawTwoPass(*frame);
    pass_.SetBlendFunc(1, 0);  // the picture replaces the target
    pass_.ApplyUniform(UniformValue::FromMat4("textureMatrix", frame->matrix.m));
    const float imageInfo[4] = {float(sourceWidth_), float(sourceHeight_), areaStep_[0],
                                areaStep_[1]};
    pass_.SetUniform("imageInfo", kUniformVec4, imageInfo, sizeof(imageInfo), 1);
    pass_.SetUniform("areaStep", kUniformVec2, areaStep_, sizeof(areaStep_), 1);
    pass_.SetUniform("texSize0", kUniformVec2, texSize0_, sizeof(texSize0_), 1);
    pass_.SetUniform("planeScale", kUniformVec4, getPlaneScale().data(), sizeof(float) * 4, 1);
    // YUV output keeps the samples in their own colour space, so it gets neither a conversion
    // matrix nor a range.
    if (loadable::IsYuvFormat(format_) && colorMode_ != kColorModeYuv) {
        const Mat4 conversion = loadable::ColorConversion(frame->colorSpace);
        pass_.ApplyUniform(UniformValue::FromMat4("uColorSpaceConversion", conversion.m));
        const float fullRange[3] = {0.0f, 255.0f, 255.0f};
        // Offset, luma span and chroma span in 8-bit steps: video-range luma runs from 16 to 235
        // and chroma from 16 to 240, while full range uses all 255 steps from 0.
        const float videoRange[3] = {16.0f, 219.0f, 224.0f};
        pass_.SetUniform("uRange", kUniformVec3, YuvFullRange(*frame) ? fullRange : videoRange,
                         sizeof(fullRange), 1);
    }
    // Bound anew at each draw from the current frame, so textures of an earlier frame are not
    // sampled.
    pass_.ClearTextures();
    for (const zerivo::nerbo::NamedTexture& named : frame->textures) {
        if (named.texture) pass_.SetTexture(named.texture, named.unit, std::nullopt, named.name);
    }
    const Mat4 mvp = QuadMatrix();
    pass_.Draw(mvp.m);
    return true;
}

}  // namespace tolm
