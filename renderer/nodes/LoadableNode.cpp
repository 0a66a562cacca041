/*
 * Draws one loaded picture, possibly split into planes over several textures, as a textured quad.
 * Setup reads the borrowed frame and derives sizes, texture coordinates, fit or crop, shader text,
 * vertex buffer and model matrix; OnUpdate advances the inner keyframe node and the timed
 * rotation; OnDraw combines these and issues the draw. Options and size setters store values and
 * flag the node for another Setup when the output size changes. OnDraw also records whether a
 * colour table was folded in and how chroma fell on the output.
 */
#include "renderer/nodes/LoadableNode.h"

#include <algorithm>
#include <cmath>

#include "engine/core/media/ImageFormat.h"
#include "renderer/engine/Engine.h"
#include "renderer/loaders/TextureLoaderManager.h"
#include "renderer/options/MvBlendOption.h"
#include "renderer/options/Option.h"
#include "renderer/rhi/CommandQueue.h"
#include "renderer/rhi/GLCall.h"
#include "renderer/rhi/GLDevice.h"
#include "renderer/rhi/GLStateManager.h"
#include "renderer/rhi/RenderLog.h"
#include "renderer/rhi/UniformValue.h"

namespace tolm {

using zerivo::nerbo::LoadedTextureFrame;
using zerivo::nerbo::MvBlendOption;
using zerivo::nerbo::Option;
using zerivo::nerbo::VideoStreamOption;

namespace {

constexpr const char* kLoadableNodeUnit = "loadable_node";
constexpr uint32_t kQuadBytes = 4 * sizeof(QuadVertex);

// Rotation codes whose picture is turned by a quarter (width and height swap).
bool QuarterTurn(int32_t code) {
    switch (code) {
        case 90:
        case 270:
        case 273:
        case 274:
        case 277:
        case 278:
            return true;
        default:
            return false;
    }
}

// Texels of picture in a row of plane `plane`, or 0 when unknown. A subsampled chroma plane
// holds width / subsampling of them, a fraction for odd widths: chroma sample i is centred on
// luma column 2i + 0.5, so the rounded-up last sample reaches half a sample past the picture.
float PictureTexels(int32_t format, uint32_t plane, int32_t width) {
    switch (format) {
        case 11:
        case 12:
        case 15:  // chroma pairs in two-channel texels
            return plane == 0 ? float(width) : float(width) / 2.0f;
        case 3:
        case 4:
        case 5:
        case 6:
        case 7:
            // With 0 for the chroma planes computePlaneScale leaves their factor at 1.
            return plane == 0 ? float(width) : 0.0f;
        default: {
            const zerivo::nerbo::ImageFormatPlaneInfo* info =
                zerivo::nerbo::FindImageFormat(uint32_t(format));
            if (plane > 0 && info && plane < info->planes && info->chromaShiftX > 0) {
                return float(width) / float(1u << info->chromaShiftX);
            }
            const int64_t bytes =
                zerivo::nerbo::ImagePlaneRowBytes(uint32_t(format), plane, uint32_t(width));
            // Here the bytes of a row stand for its texels; a row length that is not positive is
            // passed on as unknown.
            return bytes > 0 ? float(bytes) : 0.0f;
        }
    }
}

// Rows of picture in a chroma texture of `rows` rows, as a fraction of them: height over the
// vertical subsampling (rows are rounded up, as columns are); 1 without vertical subsampling.
float ChromaRowScale(int32_t format, int32_t height, uint32_t rows) {
    const zerivo::nerbo::ImageFormatPlaneInfo* info =
        zerivo::nerbo::FindImageFormat(uint32_t(format));
    if (!info || info->planes < 2 || info->chromaShiftY == 0 || rows == 0) return 1.0f;
    // A height of 5 with shift 1 needs 3 rows but fills only 2.5 of them, so the result is 2.5 / 3
    // = 0.833. The cap at 1 covers textures with fewer rows than the picture needs.
    return std::min(1.0f, float(height) / float(1u << info->chromaShiftY) / float(rows));
}

// Range 1 is full range; the full-range formats (13, 16, 17) are full range unless the frame
// says otherwise.
bool FullRange(const LoadedTextureFrame& frame) {
    if (frame.range == 1) return true;
    const bool fullFormat =
        frame.pixelFormat == 13 || frame.pixelFormat == 16 || frame.pixelFormat == 17;
    return fullFormat && frame.range == 0;
}

// Chroma at half the width and half the height.
// Plane 0 of a loaded frame: the texture whose sampler name ends in 0 (the last such), or null.
const Texture* Plane0(const LoadedTextureFrame& frame) {
    const Texture* plane0 = nullptr;
    for (const zerivo::nerbo::NamedTexture& named : frame.textures) {
        // The name is tested for emptiness first because back() on an empty string is undefined.
        // The pointer handed back is borrowed from the frame and keeps nothing alive.
        if (named.texture && !named.name.empty() && named.name.back() == '0') {
            plane0 = named.texture.get();
        }
    }
    return plane0;
}

// Formats with chroma halved in both directions. Only these can be reported by OnDraw as upsampled
// or aligned chroma.
bool Subsampled420(int32_t format) {
    switch (format) {
        case 9:
        case 11:
        case 12:
        case 13:
        case 15:
            return true;
        default:
            return false;
    }
}

// Whether texture coordinates show the whole frame turned by quarters and/or mirrored so that
// the output's 2x2 chroma blocks fall on the frame's chroma samples: each output axis runs along
// one frame axis, and a frame axis that runs backwards has an even number of pixels.
bool ChromaBlocksAligned(const loadable::Texcoords& t, int32_t width, int32_t height) {
    for (const float c : t) {
        // The comparison is exact on purpose of the rule: a coordinate inside the frame means a
        // crop, and a crop does not show the whole frame.
        if (c != 0.0f && c != 1.0f) return false;
    }
    // Steps along the output's x (top-left to top-right) and y (top-left to bottom-left).
    const float ux = t[2] - t[0], vx = t[3] - t[1], uy = t[4] - t[0], vy = t[5] - t[1];
    // The fourth corner must complete the parallelogram of the other three, otherwise the two
    // steps do not describe the whole quad.
    const bool rectangle = t[6] == t[2] + uy && t[7] == t[3] + vy;
    // Each of u and v must change along exactly one output axis, and not along the same one. An
    // unturned frame has ux = 1 and vy = 1; a quarter turn has vx and uy non-zero instead.
    const bool axesApart = (ux != 0.0f) != (vx != 0.0f) && (uy != 0.0f) != (vy != 0.0f) &&
                           (ux != 0.0f) != (uy != 0.0f);
    if (!rectangle || !axesApart) return false;
    const bool uBackwards = ux < 0.0f || uy < 0.0f;
    const bool vBackwards = vx < 0.0f || vy < 0.0f;
    // With a width of 5 read backwards the first output pair shows columns 4 and 3, which belong
    // to different chroma samples. With a width of 6 it shows columns 5 and 4, which share one.
    return (!uBackwards || width % 2 == 0) && (!vBackwards || height % 2 == 0);
}

bool IsIdentity(const Mat4& m) {
    const Mat4 identity;
    for (int i = 0; i < 16; ++i) {
        // Exact comparison: a matrix with the slightest rounding residue counts as a real
        // transform, so callers fall back to the general path.
        if (m.m[i] != identity.m[i]) return false;
    }
    return true;
}

template <typename T>
const T* OptionAs(const Option& option) {
    // The cast to non-const only serves the call, and the result is const again. Callers read null
    // as "an option of another class".
    return static_cast<const T*>(const_cast<Option&>(option).RTTI_CastTo(T::RTTI_GetClsId()));
}

}  // namespace

// The fragment text stays empty until Setup picks one for the frame's format, and OnDraw refuses
// to draw while it is empty.
LoadableNode::LoadableNode(uint32_t id)
    : RenderNode(id), program_{kProgramFromSource, loadable::VertexSource(), ""} {
    SetName("LoadableNode");
    texcoords_ = loadable::ComputeTexcoords(region_, 0, false, false, texcoords_);
}

LoadableNode::~LoadableNode() {
    if (loader_) {
        // The manager is told by raw pointer, so this has to happen while the loader still exists.
        if (manager_) manager_->RemoveTextureLoader(loader_.get());
        loader_.reset();  // drops its frame while this node is whole
    }
    frameSource_ = nullptr;
}

// The frame is borrowed, not copied: it must stay alive until another frame or null is set here.
// Null makes both Setup and OnDraw return false.
void LoadableNode::setFrameSource(const LoadedTextureFrame* frame) {
    frameSource_ = frame;
}

void LoadableNode::SetEngine(Engine* engine) {
    RenderNode::SetEngine(engine);
    pass_.SetEngine(engine);
    tablePass_.SetEngine(engine);
    inner_.SetEngine(engine);
    if (loader_) loader_->SetEngine(engine);
}

// Created on first use with the engine bound at that moment; SetEngine passes later engines on.
// The node keeps ownership of the returned loader.
FrameAsyncLoader* LoadableNode::getFrameLoader() {
    if (!loader_) {
        loader_ = std::make_unique<FrameAsyncLoader>();
        loader_->SetEngine(BoundEngine());
        loader_->SetTargetNode(this);
    }
    return loader_.get();
}

// An option of neither class yields the default configuration.
FrameLoaderConfig LoadableNode::LoaderConfigOf(const Option& option) {
    FrameLoaderConfig config;
    if (const auto* stream = OptionAs<VideoStreamOption>(option)) {
        config.type = FrameLoaderConfig::kTypeVideoStream;
        config.track = stream->track;
        config.frameRate = stream->outputFps;
    } else if (const auto* blend = OptionAs<MvBlendOption>(option)) {
        config.type = FrameLoaderConfig::kTypeMvBlend;
        config.secondTrack = blend->track;
    }
    return config;
}

void LoadableNode::applyOption(const std::shared_ptr<Option>& option) {
    if (!option) {
        TOLM_LOG_AS(kLoadableNodeUnit, kLogError)("node %u: null option", GetId());
        return;
    }
    // The option's sizes are unsigned while the node's are signed. Without the cap a width of
    // 3000000000 would turn negative and be taken as no size at all.
    const int32_t width = int32_t(std::min<uint32_t>(option->width, INT32_MAX));
    const int32_t height = int32_t(std::min<uint32_t>(option->height, INT32_MAX));
    fillMode_ = option->ignoreFillMode ? loadable::kFillStretch : option->fillMode;
    // The comparison has to come before the two assignments below, or a change of size would never
    // ask for Setup.
    if (width != outputWidth_ || height != outputHeight_) AddFlags(kNodeFlagNeedsSetup);
    outputWidth_ = width;
    outputHeight_ = height;
    keepOutputSize_ = option->keepOutputSize;
    applyStreamFields(*option);
}

void LoadableNode::applyStreamFields(const Option& option) {
    // The tag selects the branch and the cast then confirms the class. A blend option only changes
    // the stream id; the colours, rectangles and rotation of an earlier stream option stay.
    if (option.tag == zerivo::nerbo::kTagOfMvBlend) {
        if (const auto* blend = OptionAs<MvBlendOption>(option)) {
            streamId_ = uint32_t(blend->track.mid);
        }
        return;
    }
    if (option.tag != zerivo::nerbo::kTagOfVideoStream) return;
    const auto* stream = OptionAs<VideoStreamOption>(option);
    if (!stream) {
        TOLM_LOG_AS(kLoadableNodeUnit, kLogError)
        ("node %u: tag 2 option of another class", GetId());
        return;
    }
    // Fitting divides by the input size, so it waits until one is known. Scale and texture matrix
    // are put back first because refit writes at most one of them, and a value from an earlier
    // fill mode would otherwise remain.
    if (inputWidth_ >= 1 && inputHeight_ >= 1) {
        scale_ = Vec3(1, 1, 1);
        textureMatrix_ = Mat4();
        refit();
        updateModelMatrix();
    }
    clearColor_ = stream->backgroundColor;
    displayRect_ = stream->displayRect;
    cropRect_ = stream->sourceRegion;
    clearEnabled_ = stream->clear;
    inner_.SetActionsEnabled(stream->actionsEnabled != 0);
    streamId_ = uint32_t(stream->track.mid);
    if (stream->rotation) {
        rotationWindow_ = *stream->rotation;
    } else {
        // Without this an earlier option's rotation would go on turning the picture.
        rotationWindow_.reset();
    }
}

void LoadableNode::setOutputSize(int32_t width, int32_t height, int32_t fillMode) {
    if (width != outputWidth_ || height != outputHeight_) AddFlags(kNodeFlagNeedsSetup);
    outputWidth_ = width;
    outputHeight_ = height;
    fillMode_ = fillMode;
}

// Fitting shrinks the quad through scale_, while cropping changes textureMatrix_ and leaves the
// quad alone. Other fill modes touch neither, so callers reset both beforehand.
void LoadableNode::refit() {
    if (fillMode_ == loadable::kFillFit) {
        fillByScale();
    } else if (fillMode_ == loadable::kFillCrop) {
        cropToFill();
    }
}

void LoadableNode::fillByScale() {
    TOLM_LOG_AS(kLoadableNodeUnit, kLogDebug)("fillByScale");
    scale_ = loadable::FitScale(inputWidth_, inputHeight_, outputWidth_, outputHeight_);
    AddFlags(kFlagGeometryChanged);
}

void LoadableNode::cropToFill() {
    textureMatrix_ = loadable::CropMatrix(rotation_, inputWidth_, inputHeight_, outputWidth_,
                                          outputHeight_, cropAlignment_);
    AddFlags(kFlagGeometryChanged);
}

// Finds which part of each plane's texture holds picture, since rows may be padded. Entries 0 to 2
// are width shares by plane and entry 3 is the height share of chroma. A picture 720 texels wide
// in a texture of 768 gives 720 / 768 = 0.9375.
void LoadableNode::computePlaneScale(const LoadedTextureFrame& frame) {
    planeScale_ = {1.0f, 1.0f, 1.0f, 1.0f};
    texSize0_ = Vec2(float(frame.width), float(frame.height));
    if (frame.regionOff != 0 || frame.pixelFormat == 21) return;
    if (frame.pixelFormat == 22) {
        planeScale_[0] = frame.validRegion().size.x * frame.validRegion().size.y;
        return;
    }
    for (const zerivo::nerbo::NamedTexture& named : frame.textures) {
        // The plane number is the last character of the sampler name, so names that are too short
        // or do not end in 0, 1 or 2 are passed over and keep a factor of 1.
        if (!named.texture || named.name.size() < 9) continue;
        const int plane = named.name.back() - '0';
        if (plane < 0 || plane > 2) continue;
        const TextureSize size = named.texture->GetSize();
        const float texels = PictureTexels(frame.pixelFormat, uint32_t(plane), frame.width);
        if (plane == 0 && size.width > 0) texSize0_ = Vec2(float(size.width), float(size.height));
        // Plane 1 alone supplies the chroma height share. It is taken before the width test below
        // because it does not depend on the width.
        if (plane == 1) {
            planeScale_[3] = ChromaRowScale(frame.pixelFormat, frame.height, size.height);
        }
        if (size.width == 0 || texels <= 0.0f) continue;
        planeScale_[size_t(plane)] = std::min(1.0f, texels / float(size.width));
    }
}

// Rebuilds everything that depends on the frame or the output size. It returns false without a
// frame or with one that cannot be drawn; OnDraw may only rely on the derived fields after a
// successful run.
bool LoadableNode::Setup() {
    const LoadedTextureFrame* frame = frameSource_;
    if (!frame) {
        TOLM_LOG_AS(kLoadableNodeUnit, kLogVerbose)("load node graphic buffer = nullptr");
        return false;
    }
    const int32_t format = frame->pixelFormat;
    // Asking for variant 0 tests whether the format has a shader at all.
    if (!loadable::FragmentSource(format, 0) || frame->width <= 0 || frame->height <= 0 ||
        frame->textures.empty()) {
        TOLM_LOG_AS(kLoadableNodeUnit, kLogError)("pixel format %d not supported now", format);
        // Clearing the text makes OnDraw refuse, so a frame that was turned down is not drawn with
        // the program of an earlier format.
        program_.fragment.clear();
        pass_.ClearTextures();
        return false;
    }
    format_ = format;

    // Texture coordinates run over the picture (0..1); each plane scales them to its own part.
    computePlaneScale(*frame);
    region_ = Rect(0, 0, 1, 1);
    if (fillMode_ == loadable::kFillDisplayRect) {
        // The crop is clamped to the frame; an empty one (or one of NaNs) shows the whole frame.
        const float x0 = std::clamp(cropRect_[0], 0.0f, 1.0f);
        const float y0 = std::clamp(cropRect_[1], 0.0f, 1.0f);
        const float x1 = std::clamp(cropRect_[0] + cropRect_[2], 0.0f, 1.0f);
        const float y1 = std::clamp(cropRect_[1] + cropRect_[3], 0.0f, 1.0f);
        if (x1 > x0 && y1 > y0) {
            // A crop of (0.75, 0, 0.5, 1) reaches x = 1.25, is cut at 1 and becomes a region 0.25
            // wide.
            region_ = Rect(x0, y0, x1 - x0, y1 - y0);
        } else {
            TOLM_LOG_AS(kLoadableNodeUnit, kLogError)
            ("node %u: empty crop (%f, %f, %f, %f) refused, whole frame shown", GetId(),
             double(cropRect_[0]), double(cropRect_[1]), double(cropRect_[2]),
             double(cropRect_[3]));
        }
    }

    int32_t rotation = frame->rotation;
    // This format turns the other way: 90 becomes 270 and 0 stays 0. The second modulo keeps the
    // result in 0..359 when the first one is negative, as for 450, which gives -90 and then 270.
    if (format == 22) rotation = ((360 - rotation) % 360 + 360) % 360;
    if (frame->ignoreOrientation) {
        texcoords_ = loadable::ComputeTexcoords(region_, 0, false, false, texcoords_);
    } else {
        texcoords_ = loadable::ComputeTexcoords(region_, rotation, frame->horizontalFlip != 0,
                                                frame->verticalFlip != 0, texcoords_);
    }
    rotation_ = rotation;
    const bool quarter = QuarterTurn(rotation);
    // From here on the input size is that of the upright picture: a 1920x1080 frame with rotation
    // 90 counts as 1080x1920.
    inputWidth_ = quarter ? frame->height : frame->width;
    inputHeight_ = quarter ? frame->width : frame->height;
    // A side of zero would divide by zero below: such an output takes the input size.
    if (keepOutputSize_ == 0 || outputWidth_ <= 0 || outputHeight_ <= 0) {
        outputWidth_ = inputWidth_;
        outputHeight_ = inputHeight_;
    }

    const float s = loadable::FillScaleFactor(fillMode_, inputWidth_, inputHeight_, outputWidth_,
                                              outputHeight_);
    // The scale factor selects the shader variant, so it needs the final input and output sizes
    // from above.
    range_ = loadable::ScaleRange(s);
    TOLM_LOG_AS(kLoadableNodeUnit, kLogInfo)
    ("loadable node range %d quality %d format %d", range_, 1, format);
    program_.fragment = loadable::FragmentSource(format, range_);
    pass_.SetShader(program_);

    // Results of the previous Setup are dropped first, since refit does not write all three.
    textureMatrix_ = Mat4();
    position_ = Vec3(0, 0, 0);
    scale_ = Vec3(1, 1, 1);
    if (fillMode_ == loadable::kFillDisplayRect) {
        scale_ = Vec3(displayRect_[2], displayRect_[3], 1);
        // The quad spans -1..1 around its origin, so the first two values place its centre, as
        // fractions with y running down. (0.5, 0.5) gives (0, 0), the middle; (0.25, 0.25) gives
        // (-0.5, 0.5), up and to the left.
        position_ = Vec3(2 * displayRect_[0] - 1, 1 - 2 * displayRect_[1], 1);
        AddFlags(kFlagGeometryChanged);
    } else {
        refit();
    }
    registerFrameSize();
    updateVertexData();
    // The model matrix reads position_ and scale_, and the registered frame matrix reads the model
    // matrix, so this order matters.
    updateModelMatrix();
    registerFrameMatrix();
    return true;
}

void LoadableNode::registerFrameSize() {
    if (!manager_) return;
    manager_->Matrices().SetVector(streamId_, Vec2(float(inputWidth_), float(inputHeight_)));
}

// Called from Setup and from each OnUpdate, because the inner node's matrix can change with time
// while modelMatrix_ stays the same.
void LoadableNode::registerFrameMatrix() {
    if (!manager_) return;
    manager_->Matrices().SetMatrix(streamId_, inner_.GetModelMatrix() * modelMatrix_);
}

void LoadableNode::updateVertexData() {
    // For these two formats the quad is flipped vertically while the texture coordinates keep
    // their order.
    const bool bottomUp = format_ == 21 || format_ == 22;
    static const float kTopDown[8] = {-1, 1, 1, 1, -1, -1, 1, -1};
    static const float kBottomUp[8] = {-1, -1, 1, -1, -1, 1, 1, 1};
    const float* positions = bottomUp ? kBottomUp : kTopDown;
    QuadVertex quad[4];
    // Positions and texture coordinates share one vertex order. In the top-down table it is
    // top-left, top-right, bottom-left, bottom-right.
    for (int i = 0; i < 4; ++i) {
        quad[i] = QuadVertex{positions[2 * i], positions[2 * i + 1], 0.0f, texcoords_[2 * i],
                             texcoords_[2 * i + 1]};
    }
    // An existing buffer is refilled in place, so the passes that hold it need no new binding.
    if (vertexBuffer_) {
        vertexBuffer_->Upload(quad, kQuadBytes, 0);
        return;
    }
    Engine* engine = BoundEngine();
    GLDevice* device = engine ? engine->GetDevice().get() : nullptr;
    // Without a device no buffer is made, and OnDraw then refuses to draw.
    if (!device) return;
    vertexBuffer_ = device->CreateVertexBuffer(BufferDesc{0, kQuadBytes}, quad);
    pass_.SetVertexBuffer(vertexBuffer_);
}

void LoadableNode::updateModelMatrix() {
    Mat4 ortho, translate, scale;
    Mat4::CreateOrthographic(-1, 1, -1, 1, -1, 1, &ortho);
    Mat4::CreateTranslation(position_, &translate);
    Mat4::CreateScale(scale_, &scale);
    // Read from right to left for a vertex: scaled, moved, then projected. The projection box of
    // -1..1 leaves x and y as they are.
    modelMatrix_ = ortho * translate * scale;
}

Mat4 LoadableNode::drawMatrix() const {
    Mat4 mvp = inner_.GetModelMatrix() * modelMatrix_;
    if (rotationWindow_ && rotationWindow_->active) {
        Mat4 rotation;
        const auto& axis = rotationWindow_->axis;
        Mat4::CreateRotation(Vec3(axis[0], axis[1], axis[2]), rotationWindow_->angle, &rotation);
        // Multiplied on the right, the timed rotation acts on the quad before its scale and
        // position do.
        mvp = mvp * rotation;
    }
    return mvp;
}

void LoadableNode::OnUpdate(int64_t pts) {
    // The inner node goes first so that the matrix registered below belongs to this pts and not to
    // the previous one.
    inner_.OnUpdate(pts);
    pts_ = pts;
    registerFrameMatrix();
    if (rotationWindow_) {
        // Both ends are inclusive and an end of -1 means no end. With start 1000 and end 2000 the
        // rotation holds at 2000 and stops at 2001.
        rotationWindow_->active = rotationWindow_->start <= pts && (pts <= rotationWindow_->end ||
                                                                    rotationWindow_->end == -1)
                                      ? 1
                                      : 0;
    }
}

bool LoadableNode::IsActiveAt(int64_t pts) {
    return RenderNode::IsActiveAt(pts) && HasFlags(kNodeFlagDrawn);
}

Vec2 LoadableNode::GetFrameSize() {
    return Vec2(float(inputWidth_), float(inputHeight_));
}

Mat4 LoadableNode::GetFrameMatrix() {
    return inner_.GetModelMatrix();
}

void LoadableNode::AddAction(const std::shared_ptr<KeyframeAction>& action) {
    inner_.AddAction(action);
    // The new action gets the engine and the last known time at once, so it takes effect without
    // waiting for the next OnUpdate.
    inner_.SetEngine(engine_);
    inner_.OnUpdate(pts_);
}

void LoadableNode::RemoveAction(const std::shared_ptr<KeyframeAction>& action) {
    inner_.RemoveAction(action);
}

void LoadableNode::ClearActions() {
    inner_.ClearActions();
}

float LoadableNode::drawAlpha() const {
    const float alpha = inner_.GetKeyframeState().getAlpha();
    // clamp would hand a NaN through, and both the opacity tests and the blend constant need a
    // real number.
    if (std::isnan(alpha)) return 1.0f;
    return std::clamp(alpha, 0.0f, 1.0f);
}

// Only stores the table. OnDraw decides for each draw whether it can be folded in and reports the
// outcome in tableApplied_.
void LoadableNode::setColourTable(const Ref<Texture>& table, float intensity, bool texelReads) {
    table_ = table;
    tableIntensity_ = intensity;
    tableTexelReads_ = texelReads;
}

// Answers before the draw with the tests OnDraw uses. A pending Setup or a frame of another format
// means that the stored geometry and shader no longer describe what would be drawn, so the answer
// is no.
bool LoadableNode::drawsYuvOneToOne() const {
    const LoadedTextureFrame* frame = frameSource_;
    if (!frame || !HasFlags(kNodeFlagReady) || HasFlags(kNodeFlagNeedsSetup) ||
        !loadable::IsYuvFormat(format_) || frame->pixelFormat != format_ || !vertexBuffer_ ||
        program_.fragment.empty() || drawAlpha() < 1.0f) {
        return false;
    }
    return framesOneToOne(*frame, textureMatrix_ * frame->matrix, drawMatrix());
}

// Predicts, for a frame that need not be the current source, what OnDraw would record as upsampled
// chroma. It reads settings but no results of Setup, and answers false whenever a turn, action,
// table or extra matrix is involved.
bool LoadableNode::wouldDrawUpsampledChroma(const LoadedTextureFrame& frame, uint32_t width,
                                            uint32_t height) const {
    if (!Subsampled420(frame.pixelFormat) || !loadable::FragmentSource(frame.pixelFormat, 0) ||
        frame.width <= 0 || frame.height <= 0 || frame.rotation != 0 || frame.horizontalFlip ||
        frame.verticalFlip || !IsIdentity(frame.matrix) || table_ || rotationWindow_ ||
        !inner_.GetActions().empty() || !IsIdentity(inner_.GetModelMatrix())) {
        return false;
    }
    // The geometry Setup would give.
    const bool keep = keepOutputSize_ != 0 && outputWidth_ > 0 && outputHeight_ > 0;
    // Follows Setup's rule: the frame's own size applies unless a usable output size is to be
    // kept.
    const int32_t outW = keep ? outputWidth_ : frame.width;
    const int32_t outH = keep ? outputHeight_ : frame.height;
    // A display rectangle places the picture by its own matrix: left to the draw.
    if (fillMode_ == loadable::kFillDisplayRect) return false;
    Vec3 scale(1, 1, 1);
    Mat4 textureMatrix;
    if (fillMode_ == loadable::kFillFit) {
        scale = loadable::FitScale(frame.width, frame.height, outW, outH);
    } else if (fillMode_ == loadable::kFillCrop) {
        textureMatrix =
            loadable::CropMatrix(0, frame.width, frame.height, outW, outH, cropAlignment_);
    }
    if (scale.x != 1.0f || scale.y != 1.0f || !IsIdentity(textureMatrix)) return false;
    const float s = loadable::FillScaleFactor(fillMode_, frame.width, frame.height, outW, outH);
    // Variant 0 is also the one OnDraw requires before it reports interpolated chroma.
    if (loadable::ScaleRange(s) != 0) return false;
    return uint32_t(frame.width) == width && uint32_t(frame.height) == height;
}

bool LoadableNode::OnDraw(const Mat4& /*world: placement comes from the node's own matrices*/) {
    // The reports are cleared before any early return, so a draw that fails does not leave those
    // of the previous frame behind.
    upsampledWidth_ = upsampledHeight_ = alignedWidth_ = alignedHeight_ = 0;
    tableApplied_ = false;
    const LoadedTextureFrame* frame = frameSource_;
    if (!frame) {
        TOLM_LOG_AS(kLoadableNodeUnit, kLogWarning)("load buffer null");
        return false;
    }
    Engine* engine = BoundEngine();
    if (!engine || !engine->GetDevice() || !engine->GetCommandQueue() || !vertexBuffer_ ||
        program_.fragment.empty()) {
        TOLM_LOG_AS(kLoadableNodeUnit, kLogError)
        ("node %u: no device or program to draw with", GetId());
        return false;
    }
    const Mat4 textureMatrix = textureMatrix_ * frame->matrix;
    const Mat4 mvp = drawMatrix();
    // Needed before the clear below, which it may make unnecessary. It reads the current viewport,
    // so the target must be set up by now.
    const bool oneToOne = framesOneToOne(*frame, textureMatrix, mvp);
    // Below 1 the picture is mixed over the target: neither the frame's colours (a table folded
    // in) nor its chroma as drawn (for an output to undo) stand alone there.
    const float alpha = drawAlpha();
    const bool opaque = alpha >= 1.0f;
    // An opaque 1:1 draw replaces every pixel the clear would write.
    if (clearEnabled_ && !(oneToOne && opaque)) {
        Ref<CommandBuffer> commands = engine->GetCommandQueue()->CreateCommandBuffer();
        commands->CreateRenderCommandEncoder()->Clear(clearColor_);
    }
    // Folding in the table gives the same picture as a separate step only when each output pixel
    // comes from one source pixel and nothing is mixed in; the table shaders exist for YUV
    // formats.
    bool withTable = table_ && oneToOne && opaque && loadable::IsYuvFormat(format_);
    if (withTable) {
        std::string fragment = loadable::TableFragmentSource(format_, range_, tableTexelReads_);
        // The shader is set again only when its text changed or no program is there, so repeated
        // draws with the same format and range reuse it.
        if (fragment != tableFragment_ || !tablePass_.GetProgram()) {
            tableFragment_ = std::move(fragment);
            if (!tableFragment_.empty()) {
                tablePass_.SetShader(ProgramDescriptor{
                    kProgramFromSource,
                    tableTexelReads_ ? loadable::VertexSource300() : loadable::VertexSource(),
                    tableFragment_});
            }
        }
        tablePass_.SetVertexBuffer(vertexBuffer_);
        // A variant that did not build leaves the table to its own node.
        withTable = !tableFragment_.empty() && tablePass_.GetProgram() != nullptr;
    }
    ShaderPass& pass = withTable ? tablePass_ : pass_;
    if (!pass.GetProgram()) pass.SetShader(program_);
    if (opaque) {
        pass.SetBlendFunc(GL_ONE, GL_ZERO);  // the picture replaces the target
    } else {
        // target = alpha * picture + (1 - alpha) * target, the alpha channel as well. The draw
        // below runs now (its command buffer commits in Draw), so the constant stays in force.
        pass.SetBlendFunc(GL_CONSTANT_ALPHA, GL_ONE_MINUS_CONSTANT_ALPHA);
        // With alpha 0.25 a picture value of 0.4 over a target value of 0.8 gives 0.1 + 0.6 = 0.7.
        TOLM_GL(glBlendColor, 0.0f, 0.0f, 0.0f, alpha);
    }

    pass.ApplyUniform(UniformValue::FromMat4("textureMatrix", textureMatrix.m));
    // Input pixels per output pixel on each axis: 3840 drawn to 1920 gives 2.
    float sx = outputWidth_ > 0 ? float(inputWidth_) / float(outputWidth_) : 1.0f;
    float sy = outputHeight_ > 0 ? float(inputHeight_) / float(outputHeight_) : 1.0f;
    // Fit and crop scale both axes alike, so one ratio serves both. For 1920x1080 into 1080x1080
    // the ratios are 1.78 and 1: fitting follows the larger and cropping the smaller.
    if (fillMode_ == loadable::kFillFit) sx = sy = std::max(sx, sy);
    if (fillMode_ == loadable::kFillCrop) sx = sy = std::min(sx, sy);
    const float imageInfo[4] = {float(inputWidth_), float(inputHeight_), sx, sy};
    pass.SetUniform("imageInfo", kUniformVec4, imageInfo, sizeof(imageInfo), 1);
    // The area filter runs on the plane-0 texture axes, which a quarter turn swaps.
    const float step[2] = {QuarterTurn(rotation_) ? sy : sx, QuarterTurn(rotation_) ? sx : sy};
    pass.SetUniform("areaStep", kUniformVec2, step, sizeof(step), 1);
    const float texSize[2] = {texSize0_.x, texSize0_.y};
    pass.SetUniform("texSize0", kUniformVec2, texSize, sizeof(texSize), 1);
    pass.SetUniform("planeScale", kUniformVec4, planeScale_.data(), sizeof(float) * 4, 1);
    if (loadable::IsYuvFormat(format_)) {
        const Mat4 conversion = loadable::ColorConversion(frame->colorSpace);
        pass.ApplyUniform(UniformValue::FromMat4("uColorSpaceConversion", conversion.m));
        // The three values are the offset, the luma span and the chroma span on the 8-bit scale:
        // video range luma starts at 16 and covers 219 steps, chroma covers 224.
        const float fullRange[3] = {0.0f, 255.0f, 255.0f};
        const float videoRange[3] = {16.0f, 219.0f, 224.0f};
        pass.SetUniform("uRange", kUniformVec3, FullRange(*frame) ? fullRange : videoRange,
                        sizeof(fullRange), 1);
    }
    TOLM_LOG_AS(kLoadableNodeUnit, kLogVerbose)
    ("loadable node mInputWidth:%d mInputHeight:%d mOutputWidth:%d mOutputHeight:%d", inputWidth_,
     inputHeight_, outputWidth_, outputHeight_);

    // Textures of the previous frame must not stay attached when this one has fewer planes.
    pass.ClearTextures();
    for (const zerivo::nerbo::NamedTexture& named : frame->textures) {
        if (named.texture) pass.SetTexture(named.texture, named.unit, std::nullopt, named.name);
    }
    if (withTable) {
        pass.SetTexture(table_, 3, std::nullopt, "colourTable");
        pass.SetUniform("tableIntensity", kUniformFloat, &tableIntensity_, sizeof(float), 1);
    }
    const Texture* plane0 = Plane0(*frame);
    GLint filters[2] = {0, 0};
    // At one texel per pixel plane 0 is read without filtering. The calls below address
    // GL_TEXTURE_2D, so a texture of another target keeps its own filters.
    const bool nearest = oneToOne && plane0 && plane0->GetTarget() == GL_TEXTURE_2D;
    if (nearest) {
        // On the active unit: the draw binds its textures again.
        TOLM_GL(glBindTexture, GL_TEXTURE_2D, plane0->GetName());
        // Filters belong to the texture object and not to this draw, so the old ones are saved
        // here and put back afterwards for its other users.
        TOLM_GL(glGetTexParameteriv, GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &filters[0]);
        TOLM_GL(glGetTexParameteriv, GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &filters[1]);
        TOLM_GL(glTexParameteri, GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        TOLM_GL(glTexParameteri, GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }
    pass.Draw(mvp.m);
    if (nearest) {
        // The draw has bound its own textures since, so plane 0 is bound again before its filters
        // are restored.
        TOLM_GL(glBindTexture, GL_TEXTURE_2D, plane0->GetName());
        TOLM_GL(glTexParameteri, GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filters[0]);
        TOLM_GL(glTexParameteri, GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filters[1]);
    }
    static const loadable::Texcoords kWhole =
        loadable::ComputeTexcoords(Rect(0, 0, 1, 1), 0, false, false, loadable::Texcoords{});
    tableApplied_ = withTable;
    // Bilinear 4:2:0 chroma between sample centres (and not recoloured): unturned, or turned and
    // mirrored with the output's chroma blocks on the frame's samples.
    const bool interpolated =
        !withTable && oneToOne && opaque && Subsampled420(format_) && range_ == 0;
    // Upsampled is the narrower case: the coordinates must equal those of the whole, unturned
    // frame. A 1920x1080 frame turned by 90 can only be reported as aligned, with the turned size
    // 1080x1920.
    const bool upsampled = interpolated && texcoords_ == kWhole;
    upsampledWidth_ = upsampled ? uint32_t(frame->width) : 0;
    upsampledHeight_ = upsampled ? uint32_t(frame->height) : 0;
    const bool aligned =
        interpolated && ChromaBlocksAligned(texcoords_, frame->width, frame->height);
    alignedWidth_ = aligned ? uint32_t(inputWidth_) : 0;
    alignedHeight_ = aligned ? uint32_t(inputHeight_) : 0;
    return true;
}

bool LoadableNode::framesOneToOne(const LoadedTextureFrame& frame, const Mat4& textureMatrix,
                                  const Mat4& mvp) const {
    const Texture* plane0 = Plane0(frame);
    // The used width may differ from the frame's by less than half a texel to absorb rounding: 768
    // * 0.9375 = 720 passes for a frame 720 wide. Rows must match exactly, so padding is accepted
    // on the right but not below.
    return plane0 && drawsOneToOne(textureMatrix, mvp) &&
           std::fabs(float(plane0->GetSize().width) * planeScale_[0] - float(frame.width)) < 0.5f &&
           plane0->GetSize().height == uint32_t(frame.height);
}

bool LoadableNode::drawsOneToOne(const Mat4& textureMatrix, const Mat4& mvp) const {
    // A cropped region or any texture matrix shifts or stretches the samples, which rules out a
    // pixel-for-pixel copy.
    if (region_.origin.x != 0.0f || region_.origin.y != 0.0f || region_.size.x != 1.0f ||
        region_.size.y != 1.0f || !IsIdentity(textureMatrix)) {
        return false;
    }
    // The quad fills the target unscaled: x and y pass through (z does not matter).
    Mat4 planar = mvp;
    // Only the depth scale is overwritten; a difference in any other element still fails the
    // identity test.
    planar.m[10] = 1.0f;
    if (!IsIdentity(planar)) return false;
    GLDevice* device = BoundDevice();
    if (!device) return false;
    const GLViewportRect viewport = device->GetStateManager().GetViewport();
    // The quad fills the viewport, so equal sizes mean one picture pixel for each output pixel.
    // The input size is already swapped for quarter turns and matches the turned picture.
    return viewport.x == 0 && viewport.y == 0 && viewport.width == inputWidth_ &&
           viewport.height == inputHeight_;
}

}  // namespace tolm
