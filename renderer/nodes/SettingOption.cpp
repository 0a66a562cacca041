/*
 * Carries the fields of an option over to the render node it was made for. ApplyOption picks a
 * helper by the option's tag; the usual helper casts the node, then the option, and returns after
 * a log line when either does not fit, so its setters run only on a matching pair. Time range and
 * visibility follow for each tag, whether or not the helper succeeded. ApplyGroupOption takes the
 * same path for groups, where one tag has settings of its own. Nothing is kept between calls, but
 * the text node helper writes into the option it is given.
 */
#include "renderer/nodes/SettingOption.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/core/plugin/RTTI.h"
#include "renderer/engine/Engine.h"
#include "renderer/nodes/AlphaTrackNode.h"
#include "renderer/nodes/BackgroundDisplayNodeGroup.h"
#include "renderer/nodes/BeautyNode.h"
#include "renderer/nodes/BlurImageNode.h"
#include "renderer/nodes/CaptionTextNode.h"
#include "renderer/nodes/ColorAdjustNode.h"
#include "renderer/nodes/CompositeImageNode.h"
#include "renderer/nodes/CustomNode.h"
#include "renderer/nodes/CustomizedEffectBuilder.h"
#include "renderer/nodes/DisplayNode.h"
#include "renderer/nodes/DisplayNode2.h"
#include "renderer/nodes/FrameAnimationNode.h"
#include "renderer/nodes/GifContainerNode.h"
#include "renderer/nodes/GifDescriptionFromOption.h"
#include "renderer/nodes/GifNode.h"
#include "renderer/nodes/ImageGroupNode.h"
#include "renderer/nodes/ImageNode.h"
#include "renderer/nodes/LoadableNode.h"
#include "renderer/nodes/LutFilterNode.h"
#include "renderer/nodes/LutGlitchNode.h"
#include "renderer/nodes/OutputNode.h"
#include "renderer/nodes/PureColorBorderNode.h"
#include "renderer/nodes/QVNNode.h"
#include "renderer/nodes/RawDataOutputNode.h"
#include "renderer/nodes/RenderNode.h"
#include "renderer/nodes/ShaderFilterNode.h"
#include "renderer/nodes/TextImageNode.h"
#include "renderer/nodes/TextNode.h"
#include "renderer/nodes/TextureNode.h"
#include "renderer/nodes/TransitionNodeDeprecated.h"
#include "renderer/nodes/VideoEqNode.h"
#include "renderer/nodes/VideoLayoutNode.h"
#include "renderer/nodes/VignetteNode.h"
#include "renderer/options/AlphaTrackOption.h"
#include "renderer/options/AnimationFilterOption.h"
#include "renderer/options/AugmentationOption.h"
#include "renderer/options/BackgroundGroupOption.h"
#include "renderer/options/BeautyOption.h"
#include "renderer/options/BitmapImageOption.h"
#include "renderer/options/BlurImageOption.h"
#include "renderer/options/BufferOutputOption.h"
#include "renderer/options/ColorAdjustOption.h"
#include "renderer/options/CompositeImageOption.h"
#include "renderer/options/CompoundTextOption.h"
#include "renderer/options/CustomRenderOption.h"
#include "renderer/options/DisplayOutputOption.h"
#include "renderer/options/GifContainerOption.h"
#include "renderer/options/GifOption.h"
#include "renderer/options/ImageBufferOption.h"
#include "renderer/options/ImageFileOption.h"
#include "renderer/options/ImageGroupOption.h"
#include "renderer/options/LutGlitchOption.h"
#include "renderer/options/LutOption.h"
#include "renderer/options/MirrorOption.h"
#include "renderer/options/Option.h"
#include "renderer/options/OptionTable.h"
#include "renderer/options/OptionTags.h"
#include "renderer/options/PureColorBorderOption.h"
#include "renderer/options/ShaderFilterOption.h"
#include "renderer/options/TextImageOption.h"
#include "renderer/options/TextNodeOption.h"
#include "renderer/options/TransitionDeprecatedOption.h"
#include "renderer/options/VideoLayoutOption.h"
#include "renderer/options/ViewOption.h"
#include "renderer/options/ViewSizeOption.h"
#include "renderer/rhi/RenderLog.h"
#include "renderer/rhi/Vector.h"

namespace tolm::setting_option {
namespace {

using zerivo::nerbo::Option;

// Log unit passed with each message here, so these lines can be told from those of other renderer
// code.
constexpr const char* kSettingOptionUnit = "setting_option";

// Expands only to the start of the log call; the message and its arguments follow in a second pair
// of parentheses at each use.
#define SETTING_LOG(level) TOLM_LOG_AS(kSettingOptionUnit, (level))

// The node as a T, or null with an error line naming the tag.
template <class T>
T* NodeAs(QVNNode* node, int32_t tag, const char* className) {
    // The node must not be null, because the error line reads its id. CheckArguments sees to that
    // at both entry points, so a null result here means a node of another type.
    T* typed = RTTI_Cast<T>(node);
    if (!typed) {
        SETTING_LOG(kLogError)
        ("tag(%d) needs a %s: node %u skipped", tag, className, node->GetId());
    }
    return typed;
}

// The option as a T, or null with an error line naming the tag.
template <class T>
std::shared_ptr<T> OptionAs(const std::shared_ptr<Option>& option, const char* className) {
    std::shared_ptr<T> typed = avbase::RTTI::DynamicPointerCast<T>(option);
    if (!typed) {
        // Reads the tag from the untyped option, so the caller must pass one that is not null;
        // CheckArguments has tested that before any helper runs.
        SETTING_LOG(kLogError)("tag(%d) option is not a %s: skipped", option->tag, className);
    }
    return typed;
}

// ApplyOption calls this ahead of its switch, which names no case for this tag, so only the base
// fields follow. The node is cast directly because NodeAs would log an error for each node that
// has no use for a view size.
void ApplyViewSize(QVNNode* node, const std::shared_ptr<Option>& option) {
    // Only image nodes take a view size; other nodes quietly keep theirs.
    auto* animated = RTTI_Cast<ImageNode>(node);
    if (!animated) return;
    auto viewSize = OptionAs<zerivo::nerbo::ViewSizeOption>(option, "ViewSizeOption");
    if (!viewSize) return;
    animated->SetViewportSize(viewSize->viewSize[0], viewSize->viewSize[1]);
}

void ApplyView(QVNNode* node, const std::shared_ptr<Option>& option) {
    auto* animated = NodeAs<FrameAnimationNode>(node, option->tag, "FrameAnimationNode");
    if (!animated) return;
    auto view = OptionAs<zerivo::nerbo::ViewOption>(option, "ViewOption");
    if (!view) return;
    // The last argument is fixed at 1 here, where ApplyImageGroup and ApplyGifContainer pass the
    // scale of their record.
    animated->SetLayout(Vec2(view->position[0], view->position[1]),
                        Vec2(view->size[0], view->size[1]), view->rotation, 1.0f);
}

void ApplyAlphaTrack(QVNNode* node, const std::shared_ptr<Option>& option) {
    auto* alphaNode = NodeAs<AlphaTrackNode>(node, option->tag, "AlphaTrackNode");
    if (!alphaNode) return;
    auto track = OptionAs<zerivo::nerbo::AlphaTrackOption>(option, "AlphaTrackOption");
    if (!track) return;
    // Track and period go over in one call, so the node is not left with a new track and the
    // period of the old one.
    alphaNode->SetTrack(track->track, track->period);
}

void ApplyMirror(QVNNode* node, const std::shared_ptr<Option>& option) {
    auto* textureNode = NodeAs<TextureNode>(node, option->tag, "TextureNode");
    if (!textureNode) return;
    auto mirror = OptionAs<zerivo::nerbo::MirrorOption>(option, "MirrorOption");
    if (!mirror) return;
    textureNode->SetScale(mirror->scale[0], mirror->scale[1], mirror->scale[2]);
    // The axis is z, so the angle turns the picture within its own plane. A mirror image therefore
    // has to come from the sign of the scale: (-1, 1, 1) swaps left and right.
    textureNode->SetRotation(Vec3{0, 0, 1}, float(mirror->angle));
    textureNode->SetPosition(mirror->position[0], mirror->position[1], mirror->position[2]);
}

// Tags 2 and 3: the loadable node takes the whole option.
void ApplyLoadable(QVNNode* node, const std::shared_ptr<Option>& option) {
    auto* loadable = NodeAs<LoadableNode>(node, option->tag, "LoadableNode");
    if (!loadable) return;
    // The option is passed on without a cast, since two tags share this helper. A wrong option
    // type is thus not reported here, unlike in the other helpers.
    loadable->applyOption(option);
}

void ApplyDisplayOutput2(QVNNode* node, const std::shared_ptr<Option>& option) {
    auto* display = NodeAs<DisplayNode2>(node, option->tag, "DisplayNode2");
    if (!display) return;
    auto record = OptionAs<zerivo::nerbo::DisplayOutputOption>(option, "DisplayOutputOption");
    if (!record) return;
    SETTING_LOG(kLogDebug)("set kTagOfDisplayOutput2");
    // The option refers to its window weakly and does not keep it alive. Once the window is gone,
    // lock gives null and SetWindow is called with null.
    display->SetWindow(record->window.lock());
    // Only kAspectFill becomes 1; each other fill mode becomes 0.
    display->SetAspectFill(record->fillMode == zerivo::nerbo::DisplayOutputOption::kAspectFill ? 1
                                                                                               : 0);
    display->SetTargetSize(record->width, record->height);
    SETTING_LOG(kLogDebug)("set kTagOfDisplayOutput2 finish");
}

// Tag 8. A sink of null leaves the node's sink (the canvas gives its own at creation).
void ApplyBufferOutput(QVNNode* node, const std::shared_ptr<Option>& option) {
    auto* output = NodeAs<OutputNode>(node, option->tag, "OutputNode");
    if (!output) return;
    auto record = OptionAs<zerivo::nerbo::BufferOutputOption>(option, "BufferOutputOption");
    if (!record) return;
    // Size, rate, flip and hold time are set on each call, so an option that leaves the sink out
    // still updates the rest of the output.
    output->SetSize(record->width, record->height);
    if (record->sink) output->SetFrameSink(record->sink);
    output->SetFps(record->fps);
    output->SetScale(record->flip[0], record->flip[1], record->flip[2]);
    output->SetHoldPts(record->holdPts);
    // The second cast is a question, not a demand: an OutputNode that is no RawDataOutputNode
    // simply has no use for the pixel format, so nothing is logged.
    if (auto* raw = RTTI_Cast<RawDataOutputNode>(node)) raw->SetPixelFormat(record->pixelFormat);
}

// Tags 54 to 58: the colour node's value; the vignette through its own setter.
void ApplyColorAdjust(QVNNode* node, const std::shared_ptr<Option>& option) {
    // The option is cast before the node, the reverse of the other helpers, because both branches
    // need its value while each wants a different node class.
    auto record = OptionAs<zerivo::nerbo::ColorAdjustOption>(option, "ColorAdjustOption");
    if (!record) return;
    if (option->tag == zerivo::nerbo::kTagOfVignette) {
        if (auto* vignette = NodeAs<VignetteNode>(node, option->tag, "VignetteNode")) {
            vignette->setVignette(record->value);
        }
        // Returns even when the node was no VignetteNode, so the vignette value cannot also reach
        // SetValue below and a mismatch is logged once.
        return;
    }
    if (auto* color = NodeAs<ColorAdjustNode>(node, option->tag, "ColorAdjustNode")) {
        // SetValue is virtual and each node class gives the value its own meaning. SaturationNode
        // stores twice the value, so 0.5 becomes a factor of 1 and leaves the colours as they are.
        color->SetValue(record->value);
    }
}

// Tag 59: the stream id first, then each value that is not negative ("unchanged").
void ApplyAugmentation(QVNNode* node, const std::shared_ptr<Option>& option) {
    auto* eq = NodeAs<VideoEqNode>(node, option->tag, "VideoEqNode");
    if (!eq) return;
    auto record = OptionAs<zerivo::nerbo::AugmentationOption>(option, "AugmentationOption");
    if (!record) return;
    // Set on each call, even when all the values below are negative and nothing else changes.
    eq->setStreamId(uint32_t(record->streamId));
    // Each value is tested by itself, and 0 counts as a real setting. With brightness 0.3,
    // contrast 0 and the others at -1, brightness and contrast are set and the other three keep
    // what the node had.
    if (record->brightness >= 0) eq->setBrightness(record->brightness);
    if (record->contrast >= 0) eq->setContrast(record->contrast);
    if (record->saturation >= 0) eq->setSaturation(record->saturation);
    if (record->sharpness >= 0) eq->setSharpness(record->sharpness);
    if (record->vignette >= 0) eq->setVignette(record->vignette);
}

void ApplyDisplayOutput(QVNNode* node, const std::shared_ptr<Option>& option) {
    auto* display = NodeAs<DisplayNode>(node, option->tag, "DisplayNode");
    if (!display) return;
    auto record = OptionAs<zerivo::nerbo::DisplayOutputOption>(option, "DisplayOutputOption");
    if (!record) return;
    SETTING_LOG(kLogDebug)("set kTagOfDisplayOutput");
    // Only the window is taken from the record. Its fill mode, width and height are read by
    // ApplyDisplayOutput2, which uses the same option class.
    display->SetWindow(record->window.lock());
    SETTING_LOG(kLogDebug)("set kTagOfDisplayOutput finish");
}

// Tags 9, 36 and 37: the shader texts (an empty one keeps the node's), then the lookup images.
void ApplyShaderFilter(QVNNode* node, const std::shared_ptr<Option>& option) {
    auto* filter = NodeAs<ShaderFilterNode>(node, option->tag, "ShaderFilterNode");
    if (!filter) return;
    auto record = OptionAs<zerivo::nerbo::ShaderFilterOption>(option, "ShaderFilterOption");
    if (!record) return;
    // The pointers belong to the record's strings, which live until ApplyOption returns. A missing
    // text arrives as an empty string and not as null.
    filter->setShaders(record->vertexText.c_str(), record->fragmentText.c_str());
    filter->setLookupImages(record->lookupPaths);
}

// Tag 12: copies of the three callbacks.
void ApplyCustomRender(QVNNode* node, const std::shared_ptr<Option>& option) {
    auto* custom = NodeAs<CustomNode>(node, option->tag, "CustomNode");
    if (!custom) return;
    auto record = OptionAs<zerivo::nerbo::CustomRenderOption>(option, "CustomRenderOption");
    if (!record) return;
    // The three callbacks are replaced as a set, without testing them: one that is empty in the
    // option is handed over as well, so an option should carry the full set it wants in use.
    custom->SetInitCallback(record->initCallback);
    custom->SetTextureCallback(record->textureCallback);
    custom->SetDestroyCallback(record->destroyCallback);
}

void ApplyBeauty(QVNNode* node, const std::shared_ptr<Option>& option) {
    auto* beauty = NodeAs<BeautyNode>(node, option->tag, "BeautyNode");
    if (!beauty) return;
    auto record = OptionAs<zerivo::nerbo::BeautyOption>(option, "BeautyOption");
    if (!record) return;
    beauty->setLevel(int32_t(record->level));
}

// Tag 39.
void ApplyBlurImage(QVNNode* node, const std::shared_ptr<Option>& option) {
    auto* blur = NodeAs<BlurImageNode>(node, option->tag, "BlurImageNode");
    if (!blur) return;
    auto record = OptionAs<zerivo::nerbo::BlurImageOption>(option, "BlurImageOption");
    if (!record) return;
    blur->setImage(record->imagePath, Vec2(record->positionX, record->positionY),
                   Vec2(record->sizeX, record->sizeY), record->rotation);
}

// Tag 40: the lookup table, then the noise image.
void ApplyLutGlitch(QVNNode* node, const std::shared_ptr<Option>& option) {
    auto* glitch = NodeAs<LutGlitchNode>(node, option->tag, "LutGlitchNode");
    if (!glitch) return;
    auto record = OptionAs<zerivo::nerbo::LutGlitchOption>(option, "LutGlitchOption");
    if (!record) return;
    // Neither path is tested here, so an empty one also reaches the node.
    glitch->setLutPath(record->lutPath);
    glitch->setNoisePath(record->noisePath);
}

// Tags 44 and 53: the parameter overrides, when the option has them, reach the node's tree.
void ApplyCustomizedEffect(QVNNode* node, const std::shared_ptr<Option>& option, Engine* engine) {
    // The node is not cast, because the overrides go through its render tree and not through a
    // setter of a special class. Only the option type can stop this helper.
    auto record = OptionAs<zerivo::nerbo::AnimationFilterOption>(option, "AnimationFilterOption");
    if (!record) return;
    CustomizedEffectBuilder builder;
    builder.SetEngine(engine);
    // The builder lives just for this call and is given the engine first. An option without
    // parameters leaves the tree untouched, which is no error.
    if (record->params) builder.UpdateParams(node->GetRenderTree(), *record->params);
}

// Tags 47 to 51: the kind of the tag, with the shutter's and the translation's settings.
void ApplyTransitionDeprecated(QVNNode* node, const std::shared_ptr<Option>& option) {
    auto* transition =
        NodeAs<TransitionNodeDeprecated>(node, option->tag, "TransitionNodeDeprecated");
    if (!transition) return;
    auto record =
        OptionAs<zerivo::nerbo::TransitionDeprecatedOption>(option, "TransitionDeprecatedOption");
    if (!record) return;
    // The kind is the distance from the shutter's tag, so the transition tags must stay
    // consecutive with the shutter lowest. Tag 47 gives kind 0 and tag 51 gives kind 4; a tag
    // below the shutter's would wrap to a large number in the uint8_t.
    transition->SetKind(uint8_t(option->tag - zerivo::nerbo::kTagOfTransitionShutter));
    // The remaining kinds take no settings; whatever the record holds in these fields is ignored
    // for them.
    if (option->tag == zerivo::nerbo::kTagOfTransitionShutter) {
        transition->SetShutter(record->orientation, record->lineWidth);
    } else if (option->tag == zerivo::nerbo::kTagOfTransitionTranslate) {
        transition->SetDirection(record->direction);
    }
}

void ApplyPureColorBorder(QVNNode* node, const std::shared_ptr<Option>& option) {
    auto* border = NodeAs<PureColorBorderNode>(node, option->tag, "PureColorBorderNode");
    if (!border) return;
    auto record = OptionAs<zerivo::nerbo::PureColorBorderOption>(option, "PureColorBorderOption");
    if (!record) return;
    // The node gets the whole record, so which of its fields count is decided there and a new
    // field needs no change here.
    border->SetBorder(*record);
}

void ApplyVideoLayout(QVNNode* node, const std::shared_ptr<Option>& option) {
    auto* layout = NodeAs<VideoLayoutNode>(node, option->tag, "VideoLayoutNode");
    if (!layout) return;
    auto record = OptionAs<zerivo::nerbo::VideoLayoutOption>(option, "VideoLayoutOption");
    if (!record) return;
    layout->SetLayoutOption(*record);
}

// Tag 63: the table image, then the intensity.
void ApplyLut(QVNNode* node, const std::shared_ptr<Option>& option) {
    auto* lut = NodeAs<LutFilterNode>(node, option->tag, "LutFilterNode");
    if (!lut) return;
    auto record = OptionAs<zerivo::nerbo::LutOption>(option, "LutOption");
    if (!record) return;
    lut->setLutPath(record->lutPath);
    lut->setIntensity(record->intensity);
}

// Tag 14: the animated-image description, actions enabled, then the frames.
void ApplyGif(QVNNode* node, const std::shared_ptr<Option>& option) {
    auto* gif = NodeAs<GifNode>(node, option->tag, "GifNode");
    if (!gif) return;
    auto record = OptionAs<zerivo::nerbo::GifOption>(option, "GifOption");
    if (!record) return;
    // Built by the same function that serves the GIF part of tag 24 and the container of tag 27,
    // so a change to it affects all three.
    const GifDescription description = MakeGifDescription(*record);
    gif->SetActionsEnabled(record->actionsEnabled != 0);
    gif->SetParams(description);
}

// Tag 16: the option's pixels, repacked to tight rows when its rows are padded. Pixels that do
// not cover the rows the option claims are refused.
void ApplyImageBuffer(QVNNode* node, const std::shared_ptr<Option>& option) {
    auto* image = NodeAs<ImageNode>(node, option->tag, "ImageNode");
    if (!image) return;
    auto record = OptionAs<zerivo::nerbo::ImageBufferOption>(option, "ImageBufferOption");
    if (!record) return;
    // Four bytes per pixel, widened before the multiplication: a width of 1073741824 would give a
    // row of 0 in 32 bits.
    const uint64_t row = uint64_t(record->pixelWidth) * 4;
    // 0 bytes per row stands for rows without padding.
    const uint64_t stride = record->bytesPerRow == 0 ? row : record->bytesPerRow;
    // The pixels must hold the full stride for the last row too. A 100 x 50 picture with 512 bytes
    // per row needs 25600 bytes here, although only 20000 of them are picture. On refusal the node
    // keeps the picture it had.
    if (row == 0 || record->pixelHeight == 0 || stride < row ||
        stride * record->pixelHeight > record->pixels.size()) {
        SETTING_LOG(kLogError)
        ("tag(%d) pixels refused: %u x %u, %u bytes per row, %zu bytes", option->tag,
         record->pixelWidth, record->pixelHeight, record->bytesPerRow, record->pixels.size());
        return;
    }
    const uint8_t* pixels = record->pixels.data();
    std::vector<uint8_t> packed;
    // Tight pixels are passed straight from the option; only padded ones pay for a copy.
    if (stride != row) {
        packed.resize(size_t(row * record->pixelHeight));
        for (uint32_t y = 0; y < record->pixelHeight; ++y) {
            // Takes the front of each row and skips its padding: at 100 pixels and a stride of
            // 512, row 1 is read from byte 512 and written to byte 400.
            std::copy_n(pixels + y * stride, row, packed.data() + y * row);
        }
        // The vector is declared outside this block so that the pointer still holds when SetPixels
        // reads it.
        pixels = packed.data();
    }
    image->SetPixels(
        pixels, record->pixelWidth, record->pixelHeight, Vec2(record->centerX, record->centerY),
        Vec2(record->stickerWidth, record->stickerHeight), record->rotation, record->pixelFlag);
}

// Tags 17 and 18: the picture file.
void ApplyImageFile(QVNNode* node, const std::shared_ptr<Option>& option) {
    auto* image = NodeAs<ImageNode>(node, option->tag, "ImageNode");
    if (!image) return;
    auto record = OptionAs<zerivo::nerbo::ImageFileOption>(option, "ImageFileOption");
    if (!record) return;
    // Only the path is handed over. The file is not opened here, so a missing picture is not
    // noticed at this point.
    image->SetImage(record->path, Vec2(record->centerX, record->centerY),
                    Vec2(record->stickerWidth, record->stickerHeight), record->rotation);
}

// Shared by tag 19 and the text part of tag 24. The width and height stay fractions; no window
// size is needed to build the record. A field added to TextRecord must be copied here to reach
// either node.
TextRecord MakeTextRecord(const zerivo::nerbo::TextImageOption& option) {
    TextRecord r;
    r.text = option.text;
    r.fontName = option.fontName;
    r.stroke = option.stroke;
    r.textColor = option.textColor;
    r.strokeColor = option.strokeColor;
    r.backgroundColor = option.backgroundColor;
    r.widthFraction = option.widthFraction;
    r.heightFraction = option.heightFraction;
    r.position = Vec2(option.centerX, option.centerY);
    r.rotation = option.rotation;
    return r;
}

// Tag 19: the text record, actions enabled, the text.
void ApplyTextImage(QVNNode* node, const std::shared_ptr<Option>& option) {
    auto* text = NodeAs<TextImageNode>(node, option->tag, "TextImageNode");
    if (!text) return;
    auto record = OptionAs<zerivo::nerbo::TextImageOption>(option, "TextImageOption");
    if (!record) return;
    // Copied out of the option before the node is touched, so the text and its style come from one
    // moment.
    const TextRecord r = MakeTextRecord(*record);
    text->SetActionsEnabled(record->actionsEnabled != 0);
    text->SetText(r);
}

// The largest side a provider is asked to draw.
constexpr double kMaxBitmapSide = 16384;

// The bitmap of a bitmap option at the size of the bitmap rule: (scale base, or window size x
// fraction when the base is 0) x fraction per side, truncated. Empty (with an error line) for a
// size outside 1 to 16384, no provider, or an answer that is not width x height x 4 bytes.
std::vector<uint8_t> DrawBitmap(const zerivo::nerbo::BitmapImageOption& option, Engine* engine,
                                uint32_t* width, uint32_t* height) {
    // Without an engine the window counts as 0 x 0. An option with both scale bases set can still
    // be drawn then; one that relies on the window ends up with a side of 0 and is refused below.
    const double windowWidth = engine ? double(engine->GetWindowWidth()) : 0.0;
    const double windowHeight = engine ? double(engine->GetWindowHeight()) : 0.0;
    const double ow = windowWidth * option.widthFraction;
    const double oh = windowHeight * option.heightFraction;
    SETTING_LOG(kLogError)
    ("LLLL width %f height %f scaleW %d scaleH %d oW %f oH %f", double(option.widthFraction),
     double(option.heightFraction), option.scaleBaseWidth, option.scaleBaseHeight, ow, oh);
    // Each side chooses its base on its own. With a fraction of 0.5, a scale base of 1080 gives
    // 540 pixels, while a base of 0 in a window 1080 wide starts from 540 and gives 270.
    const double w = std::trunc((option.scaleBaseWidth != 0 ? double(option.scaleBaseWidth) : ow) *
                                option.widthFraction);
    const double h =
        std::trunc((option.scaleBaseHeight != 0 ? double(option.scaleBaseHeight) : oh) *
                   option.heightFraction);
    // Written as a negated range so that NaN, for which each comparison is false, is refused as
    // well. It has to come before the conversions to uint32_t, which are undefined for a double
    // out of range.
    if (!(w >= 1 && w <= kMaxBitmapSide && h >= 1 && h <= kMaxBitmapSide)) {
        SETTING_LOG(kLogError)("tag(%d) bitmap size %f x %f refused", option.tag, w, h);
        return {};
    }
    *width = uint32_t(w);
    *height = uint32_t(h);
    // From here on the size has already been written to the caller's variables, so a caller must
    // tell failure by the empty result and not by a size of 0.
    if (!option.provider) {
        SETTING_LOG(kLogError)("tag(%d) has no bitmap provider", option.tag);
        return {};
    }
    std::vector<uint8_t> pixels = option.provider->Draw(*width, *height);
    // The match must be exact: the node reads width x height x 4 bytes, so a short answer would be
    // read past its end. The size limit keeps the product at 1073741824 bytes or less.
    if (pixels.size() != size_t(*width) * *height * 4) {
        SETTING_LOG(kLogError)
        ("tag(%d) bitmap provider answered %zu bytes for %u x %u: nothing drawn", option.tag,
         pixels.size(), *width, *height);
        return {};
    }
    return pixels;
}

// Tag 21: the provider's bitmap, actions enabled, the pixels (premultiplied). Without a bitmap
// the node keeps its picture.
void ApplyBitmapImage(QVNNode* node, const std::shared_ptr<Option>& option, Engine* engine) {
    auto* image = NodeAs<ImageNode>(node, option->tag, "ImageNode");
    if (!image) return;
    auto record = OptionAs<zerivo::nerbo::BitmapImageOption>(option, "BitmapImageOption");
    if (!record) return;
    uint32_t width = 0, height = 0;
    const std::vector<uint8_t> pixels = DrawBitmap(*record, engine, &width, &height);
    // Done before the test for a bitmap, so the action switch follows the option even when the
    // picture stays as it was.
    image->SetActionsEnabled(record->actionsEnabled != 0);
    if (pixels.empty()) return;
    // The size given is the pair of fractions and not the pixel size of the bitmap, which goes in
    // separately as width and height.
    image->SetPixels(pixels.data(), width, height, Vec2(record->centerX, record->centerY),
                     Vec2(record->widthFraction, record->heightFraction), record->rotation, 1);
}

// Tag 24: the outer time range and records reach the embedded GIF and text options; the GIF part
// takes the description and the GIF's time range; the text part takes the text (kind 19) or the
// provider's bitmap (kind 21) and the text option's time range.
void ApplyTextNode(QVNNode* node, const std::shared_ptr<Option>& option, Engine* engine) {
    auto* textNode = NodeAs<TextNode>(node, option->tag, "TextNode");
    if (!textNode) return;
    auto record = OptionAs<zerivo::nerbo::TextNodeOption>(option, "TextNodeOption");
    if (!record) return;
    // These lines change the option itself, which the caller shares. Values set earlier in the
    // embedded GIF and text options are lost, and the outer ones remain there after the call.
    record->gif.start = record->start;
    record->gif.duration = record->duration;
    record->gif.records = record->records;
    record->text.start = record->start;
    record->text.duration = record->duration;
    record->text.records = record->records;
    textNode->SetActionsEnabled(record->actionsEnabled != 0);
    // Comes after the copies above, so the description is built from an embedded option that
    // already carries the outer time range and records.
    textNode->SetGif(MakeGifDescription(record->gif));
    textNode->SetGifTimeRange(record->gif.start, record->gif.duration);
    // The kind is a tag number used inside the option. Any other value leaves the node's text and
    // its time range alone, while the GIF part above has been applied.
    if (record->textKind == zerivo::nerbo::kTagOfTextImage) {
        textNode->SetText(MakeTextRecord(record->text));
        textNode->SetTextTimeRange(record->text.start, record->text.duration);
    } else if (record->textKind == zerivo::nerbo::kTagOfBitmapImage) {
        const zerivo::nerbo::BitmapImageOption& bitmap = record->bitmap;
        uint32_t width = 0, height = 0;
        const std::vector<uint8_t> pixels = DrawBitmap(bitmap, engine, &width, &height);
        // Without a bitmap the node keeps its earlier text pixels, yet the time range below is
        // still updated.
        if (!pixels.empty()) {
            textNode->SetTextPixels(
                pixels.data(), width, height, Vec2(bitmap.centerX, bitmap.centerY),
                Vec2(bitmap.widthFraction, bitmap.heightFraction), bitmap.rotation, 1);
        }
        textNode->SetTextTimeRange(record->text.start, record->text.duration);
    }
}

// Tag 25: depth testing (shared renderer), then the placement.
void ApplyImageGroup(QVNNode* node, const std::shared_ptr<Option>& option) {
    auto* group = NodeAs<ImageGroupNode>(node, option->tag, "ImageGroupNode");
    if (!group) return;
    auto record = OptionAs<zerivo::nerbo::ImageGroupOption>(option, "ImageGroupOption");
    if (!record) return;
    // Also reached from ApplyCompositeImage, so a change here affects tag 26 as well.
    group->SetDepthStencil(record->depthTest, 1);
    group->SetLayout(Vec2(record->centerX, record->centerY), Vec2(record->sizeX, record->sizeY),
                     record->rotation, record->scale);
}

// Tag 20: actions enabled, placement, then the glyph: texture, fill, outlines, fill image and
// shadow. Pixels that do not cover the bitmap's size are refused (the node drops its texture).
void ApplyCaptionText(QVNNode* node, const std::shared_ptr<Option>& option) {
    auto* text = NodeAs<CaptionTextNode>(node, option->tag, "CaptionTextNode");
    if (!text) return;
    auto record = OptionAs<zerivo::nerbo::CompoundTextOption>(option, "CompoundTextOption");
    if (!record) return;
    text->SetActionsEnabled(record->actionsEnabled != 0);
    text->SetLayout(Vec2(record->position[0], record->position[1]),
                    Vec2(record->size[0], record->size[1]), record->rotation, 1.0f);
    // Counted in 64 bits: 40000 x 40000 x 4 is 6400000000, which would wrap in 32 bits and could
    // pass for a small bitmap.
    const uint64_t needed = uint64_t(record->bitmapWidth) * record->bitmapHeight * 4;
    const uint8_t* pixels = record->bitmapPixels.get();
    // A null bitmap is no error and is passed on in silence; only one that is too short is logged.
    // Spare bytes at the end are accepted.
    if (pixels && needed > record->bitmapByteCount) {
        SETTING_LOG(kLogError)
        ("tag(%d) bitmap %u x %u refused: %llu bytes", option->tag, record->bitmapWidth,
         record->bitmapHeight, static_cast<unsigned long long>(record->bitmapByteCount));
        pixels = nullptr;
    }
    // Called with null after a refusal too, so an old glyph does not stay on screen in place of
    // the new one. Colours, outlines and shadow are set in either case.
    text->SetTextTexture(pixels, record->bitmapWidth, record->bitmapHeight, record->plainBitmap);
    text->SetFillColor(record->fillColor);
    text->SetOutline1(record->innerOutlineColors, record->innerOutlineWidths);
    text->SetOutline2(record->outerOutlineColors, record->outerOutlineWidths);
    text->SetDiffImage(record->fillImage);
    text->SetShadow(record->shadowColor, record->shadowOffset);
}

// Tag 26: as tag 25, then the box and its border.
void ApplyCompositeImage(QVNNode* node, const std::shared_ptr<Option>& option) {
    auto* box = NodeAs<CompositeImageNode>(node, option->tag, "CompositeImageNode");
    if (!box) return;
    auto record = OptionAs<zerivo::nerbo::CompositeImageOption>(option, "CompositeImageOption");
    if (!record) return;
    // Casts the same node and option again, this time to the image group classes. That works only
    // while both composite classes derive from them; otherwise it would log and return, and just
    // the box would be applied.
    ApplyImageGroup(node, option);
    box->SetFill(record->fillColor, record->inset);
    box->SetBorder(*record);
}

// Tag 27: the embedded animated picture, actions enabled, the placement.
void ApplyGifContainer(QVNNode* node, const std::shared_ptr<Option>& option) {
    auto* container = NodeAs<GifContainerNode>(node, option->tag, "GifContainerNode");
    if (!container) return;
    auto record = OptionAs<zerivo::nerbo::GifContainerOption>(option, "GifContainerOption");
    if (!record) return;
    container->SetGif(MakeGifDescription(record->gif));
    container->SetActionsEnabled(record->actionsEnabled != 0);
    // Places the container itself, with the record's own scale; what is said about the embedded
    // picture went in through SetGif.
    container->SetLayout(Vec2(record->position[0], record->position[1]),
                         Vec2(record->size[0], record->size[1]), record->rotation, record->scale);
}

// Time range, then visible byte: the base fields every tag ends with.
void ApplyBaseFields(QVNNode* node, const Option& option) {
    // Cast directly and not through NodeAs, since a node without a time range must not end the
    // function: visibility still has to be set.
    if (auto* renderNode = RTTI_Cast<RenderNode>(node)) {
        renderNode->SetTimeRange(option.start, option.duration);
    } else {
        SETTING_LOG(kLogError)
        ("node %u has no time range: tag(%d) time range skipped", node->GetId(), option.tag);
    }
    node->SetVisible(option.visible);
}

// Guards both entry points before anything reads the node's id or the option's tag. When both are
// null, the message names the node only.
bool CheckArguments(QVNNode* node, const std::shared_ptr<Option>& option, const char* what) {
    if (node && option) return true;
    SETTING_LOG(kLogError)("%s: %s is null", what, node ? "option" : "node");
    return false;
}

}  // namespace

// Applies one option in full. Only the customized effects and the two helpers that draw a bitmap
// look at the engine; for the rest it plays no part.
void ApplyOption(QVNNode* node, const std::shared_ptr<Option>& option, Engine* engine) {
    if (!CheckArguments(node, option, "ApplyOption")) return;
    const std::shared_ptr<Option> held = option;  // the scene model may replace it meanwhile
    if (held->tag == zerivo::nerbo::kTagOfViewSize) ApplyViewSize(node, held);
    switch (held->tag) {
        case zerivo::nerbo::kTagOfVideoStream:
        case zerivo::nerbo::kTagOfMvBlend:
            ApplyLoadable(node, held);
            break;
        case zerivo::nerbo::kTagOfDisplayOutput2:
            ApplyDisplayOutput2(node, held);
            break;
        case zerivo::nerbo::kTagOfBufferOutput:
            ApplyBufferOutput(node, held);
            break;
        // These tags share a helper because they share an option class; the helper looks at the
        // tag again to single out the vignette.
        case zerivo::nerbo::kTagOfBrightness:
        case zerivo::nerbo::kTagOfContrast:
        case zerivo::nerbo::kTagOfSaturation:
        case zerivo::nerbo::kTagOfSharpness:
        case zerivo::nerbo::kTagOfVignette:
            ApplyColorAdjust(node, held);
            break;
        case zerivo::nerbo::kTagOfAugmentation:
            ApplyAugmentation(node, held);
            break;
        case zerivo::nerbo::kTagOfView:
            ApplyView(node, held);
            break;
        case zerivo::nerbo::kTagOfAlphaTrack:
            ApplyAlphaTrack(node, held);
            break;
        case zerivo::nerbo::kTagOfMirror:
            ApplyMirror(node, held);
            break;
        case zerivo::nerbo::kTagOfBlurImage:
            ApplyBlurImage(node, held);
            break;
        case zerivo::nerbo::kTagOfDisplayOutput:
            ApplyDisplayOutput(node, held);
            break;
        case zerivo::nerbo::kTagOfShaderFilter:
        case zerivo::nerbo::kTagOfLayoutFilter:
        case zerivo::nerbo::kTagOfLayoutFilter2:
            ApplyShaderFilter(node, held);
            break;
        case zerivo::nerbo::kTagOfCustomRender:
            ApplyCustomRender(node, held);
            break;
        case zerivo::nerbo::kTagOfBeauty:
            ApplyBeauty(node, held);
            break;
        case zerivo::nerbo::kTagOfLutGlitch:
            ApplyLutGlitch(node, held);
            break;
        case zerivo::nerbo::kTagOfCustomizedEffect:
        case zerivo::nerbo::kTagOfCustomizedTransition:
            ApplyCustomizedEffect(node, held, engine);
            break;
        // The helper works out the kind from the tag, so a further transition needs both a case
        // here and the next tag number.
        case zerivo::nerbo::kTagOfTransitionShutter:
        case zerivo::nerbo::kTagOfTransitionTranslate:
        case zerivo::nerbo::kTagOfTransitionCircle:
        case zerivo::nerbo::kTagOfTransitionFivePointStar:
        case zerivo::nerbo::kTagOfTransitionFade:
            ApplyTransitionDeprecated(node, held);
            break;
        case zerivo::nerbo::kTagOfPureColorBorder:
            ApplyPureColorBorder(node, held);
            break;
        case zerivo::nerbo::kTagOfVideoLayout:
            ApplyVideoLayout(node, held);
            break;
        case zerivo::nerbo::kTagOfLut:
            ApplyLut(node, held);
            break;
        case zerivo::nerbo::kTagOfGifSticker:
            ApplyGif(node, held);
            break;
        case zerivo::nerbo::kTagOfImageBuffer:
            ApplyImageBuffer(node, held);
            break;
        case zerivo::nerbo::kTagOfImageFile:
        case zerivo::nerbo::kTagOfLayoutImageFile:
            ApplyImageFile(node, held);
            break;
        case zerivo::nerbo::kTagOfTextImage:
            ApplyTextImage(node, held);
            break;
        // The engine goes along for its window size, which sets the bitmap's size when a scale
        // base is 0.
        case zerivo::nerbo::kTagOfBitmapImage:
            ApplyBitmapImage(node, held, engine);
            break;
        case zerivo::nerbo::kTagOfTextNode:
            ApplyTextNode(node, held, engine);
            break;
        case zerivo::nerbo::kTagOfImageGroup:
            ApplyImageGroup(node, held);
            break;
        case zerivo::nerbo::kTagOfCaptionText:
            ApplyCaptionText(node, held);
            break;
        case zerivo::nerbo::kTagOfCompositeImage:
            ApplyCompositeImage(node, held);
            break;
        case zerivo::nerbo::kTagOfGifContainer:
            ApplyGifContainer(node, held);
            break;
        // A tag without a case is accepted in silence, as some options have nothing to set but the
        // base fields.
        default:
            break;
    }
    // Reached after each case, including a helper that gave up on a wrong node or option, so the
    // time range and visibility follow the option even when its own settings were skipped.
    ApplyBaseFields(node, *held);
}

// A group with any tag but the background one gets only the base fields. The engine is accepted so
// that both entry points can be called alike.
void ApplyGroupOption(QVNNode* node, const std::shared_ptr<Option>& option, Engine* /*engine*/) {
    if (!CheckArguments(node, option, "ApplyGroupOption")) return;
    // The parameter refers to the caller's own pointer. This copy keeps the option alive should
    // that pointer be given another one while the setters run.
    const std::shared_ptr<Option> held = option;
    if (held->tag == zerivo::nerbo::kTagOfGroupBackground) {
        auto* group =
            NodeAs<BackgroundDisplayNodeGroup>(node, held->tag, "BackgroundDisplayNodeGroup");
        // The option is cast only once the node has fitted, so a mismatch logs one line. The
        // record is then null, and the group keeps its blur ranges.
        auto record =
            group ? OptionAs<zerivo::nerbo::BackgroundGroupOption>(held, "BackgroundGroupOption")
                  : nullptr;
        if (record) group->setBlurRanges(record->blurRanges);
    }
    ApplyBaseFields(node, *held);
}

}  // namespace tolm::setting_option

#undef SETTING_LOG
