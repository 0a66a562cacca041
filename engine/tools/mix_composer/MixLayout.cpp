/*
 * Fits streams into track rectangles and builds the render tree of a mix. PlaceMixStream does the
 * fitting from plain values; the class keeps the output size, frame rate and background, which
 * later calls read when they make options. OnChange has to store a valid size before the first
 * AddTrack, because the root group is made once, at the size of that moment. AddTrack hangs tracks
 * under that group in call order, SetOutputOption makes the action that will read it, and Request
 * joins the two in a scene.
 */
#include "engine/tools/mix_composer/MixLayout.h"

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/model/ActionGroup.h"
#include "renderer/options/OptionTags.h"
#include "renderer/options/PureColorBorderOption.h"
#include "renderer/options/VideoStreamOption.h"
#include "renderer/rhi/RenderLog.h"

namespace zerivo::nerbo {

namespace {

constexpr uint32_t kMixLayoutRootGroupKind = 0;
constexpr uint32_t kMixLayoutTrackGroupKind = 3;

// The tag 1 option of the root and track groups: the whole time span at the output size.
std::shared_ptr<Option> MixLayoutGroupOption(int32_t width, int32_t height) {
    auto option = std::make_shared<Option>(kTagOfPlain);
    option->start = 0;
    option->duration = kOptionDefaultDuration;
    option->visible = 1;
    option->width = uint32_t(width);
    option->height = uint32_t(height);
    option->keepOutputSize = 1;
    return option;
}

}  // namespace

// Compares two width-to-height ratios, the rectangle's in output pixels and the picture's after
// rotation, and shrinks one axis of either the display rectangle or the source region. The centre
// stays where the rectangle has it.
MixStreamPlacement PlaceMixStream(const LayoutParam& rect, const MixStreamEntry& entry,
                                  int32_t width, int32_t height) {
    MixStreamPlacement p;
    p.centerX = rect.centerX;
    p.centerY = rect.centerY;
    p.displayWidth = rect.width;
    p.displayHeight = rect.height;
    // The rectangle is in fractions, so the output size must be multiplied in: 0.5 x 1.0 of a 1920
    // x 1080 output is 960 / 1080, about 0.889.
    const float target = (rect.width * float(width)) / (rect.height * float(height));
    const bool upright = entry.rotation % 180 == 0;
    // An entry with a zero side gives an infinity, a NaN or zero here, which the check below turns
    // into a plain stretch.
    const float source = upright ? float(entry.width) / float(entry.height)
                                 : float(entry.height) / float(entry.width);
    // Equal aspects (or one that is not a finite number) leave the stream stretched over the
    // rectangle: there is nothing to fit.
    if (!std::isfinite(target) || !std::isfinite(source) || target <= 0.0f || source <= 0.0f ||
        target == source) {
        return p;
    }
    // Fit inside: a 16:9 picture (1.778) in that 0.889 rectangle of full height gets a display
    // height of 0.889 * 1.0 / 1.778 = 0.5, its width unchanged.
    if (entry.displayMode == 2) {
        if (target <= source) {
            p.displayHeight = target * p.displayHeight / source;
        } else {
            p.displayWidth = source * p.displayWidth / target;
        }
    } else if (entry.displayMode == 1) {
        // Crop to fill: the frame keeps its aspect and the axis that overflows is cut, centred.
        if (source < target) {
            // A square picture (1.0) in a 2.0 rectangle shows 1.0 / 2.0 = 0.5 of its height,
            // starting at (1 - 0.5) * 0.5 = 0.25.
            p.source[3] = source / target;
            p.source[1] = (1.0f - p.source[3]) * 0.5f;
        } else {
            p.source[2] = target / source;
            p.source[0] = (1.0f - p.source[2]) * 0.5f;
        }
    }
    return p;
}

MixLayout::MixLayout() : background_(std::make_shared<BackgroundOption>()) {
    background_->start = 0;
    background_->duration = kOptionDefaultDuration;
    background_->color = tolm::Color4B(0, 0, 0, 255);
    background_->displayMode = 0;
}

int32_t MixLayout::OnChange(int32_t width, int32_t height) {
    if (width < 1 || height < 1 || width > kMixLayoutMaxSide || height > kMixLayoutMaxSide) {
        TOLM_LOG(tolm::kLogError)
        ("mixlayout onchange size error:[width:%d, height:%d]", width, height);
        return kMixLayoutSizeError;
    }
    width_ = width;
    height_ = height;
    return 0;
}

void MixLayout::SetOutputFrameRate(int32_t fps) {
    if (fps >= 1) fps_ = fps;
}

void MixLayout::SetBackgroundColor(int64_t color) {
    const uint32_t rgb = uint32_t(color) & 0xFFFFFFu;
    background_->color = tolm::Color4B(uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb), 255);
}

void MixLayout::SetBackgroundDisplayMode(int32_t mode) {
    background_->displayMode = mode == 0 ? 0u : (mode == 1 ? 1u : 2u);
}

int32_t MixLayout::SetBackgroundData(const void* pixels, int32_t width, int32_t height,
                                     int32_t bytesPerRow) {
    if (!pixels || width < 1 || height < 1 || width > kMixLayoutMaxSide ||
        height > kMixLayoutMaxSide || int64_t(bytesPerRow) < int64_t(width) * 4) {
        TOLM_LOG(tolm::kLogError)
        ("mixlayout background image refused:[pixels:%p, width:%d, height:%d, bytesPerRow:%d]",
         pixels, width, height, bytesPerRow);
        return kMixLayoutSizeError;
    }
    const size_t row = size_t(width) * 4;
    auto copy = std::make_shared<std::vector<uint8_t>>(row * size_t(height));
    const auto* src = static_cast<const uint8_t*>(pixels);
    for (int32_t y = 0; y < height; ++y) {
        // Row padding is dropped: at width 2 and bytesPerRow 12, row 1 is read from byte 12 and
        // written at byte 8.
        std::memcpy(copy->data() + size_t(y) * row, src + size_t(y) * size_t(bytesPerRow), row);
    }
    // A fresh buffer replaces the old one instead of being written over it, so a holder of the old
    // pointer, such as an earlier MixCpuLayout, keeps an intact picture.
    background_->pixels = std::move(copy);
    background_->imageWidth = uint32_t(width);
    background_->imageHeight = uint32_t(height);
    return 0;
}

void MixLayout::EnsureRootGroup(int32_t width, int32_t height) {
    // The first valid call wins: later ones return at once, even with another size, so the group
    // and background options keep the first size.
    if (width < 1 || height < 1 || rootGroup_) return;
    rootGroup_ = createActionGroup(kMixLayoutRootGroupKind);
    rootGroup_->setOption(MixLayoutGroupOption(width, height));
    background_->width = uint32_t(width);
    background_->height = uint32_t(height);
    Action* backgroundAction = createAction();
    backgroundAction->setOption(background_);
    // Attached before a track can be, so the background comes first under the root.
    rootGroup_->attach(backgroundAction);
}

// A plain track's top action is its group; a bordered track's is the border action, which reaches
// the group through its input. Only `top` is attached to the root, so a bordered group is not
// drawn a second time. The streams join the group last, whichever action is on top.
void MixLayout::AddTrack(const Track& track, StreamActionMap* streamActions) {
    EnsureRootGroup(width_, height_);
    if (!rootGroup_) return;
    const LayoutParam& rect = track.GetLayoutParam();
    const PureColorBorderParam& border = track.GetBorder();

    ActionGroup* group = createActionGroup(kMixLayoutTrackGroupKind);
    group->setOption(MixLayoutGroupOption(width_, height_));
    Action* top = group;
    const bool bordered = border.width > 0.0f || border.cornerRadius > 0.0f;
    if (bordered) {
        auto option = std::make_shared<PureColorBorderOption>();
        option->start = 0;
        option->duration = kOptionDefaultDuration;
        option->width = uint32_t(width_);
        option->height = uint32_t(height_);
        option->lineWidth = border.width;
        option->color = border.color;
        option->cornerRadius = border.cornerRadius;
        option->rect = {rect.centerX, rect.centerY, rect.width, rect.height};
        // The streams are drawn at their place in the output, scaled once; the border node shows
        // that part of its input in place and draws the line over the picture's edges. It shows
        // its input opaque: the track is drawn over the background, so that a fitted stream's
        // bars show the background (its part under the track) as they do without a border.
        option->inputInPlace = 1;
        ActionGroup* framed = createActionGroup(kMixLayoutRootGroupKind);
        framed->setOption(MixLayoutGroupOption(width_, height_));
        Action* backdrop = createAction();
        backdrop->setOption(background_);
        framed->addInnerAction(backdrop);
        framed->addInnerAction(group);
        Action* borderAction = createAction();
        borderAction->setOption(std::move(option));
        borderAction->setInput(framed, 0);
        top = borderAction;
    }

    for (const FileStreamTrack& stream : track.GetStreams()) {
        const MixStreamPlacement p =
            PlaceMixStream(rect, track.GetEntry(stream.mid), width_, height_);
        auto option = std::make_shared<VideoStreamOption>();
        option->track = stream;
        option->outputFps = uint32_t(fps_);
        option->width = uint32_t(width_);
        option->height = uint32_t(height_);
        option->fillMode = 3;
        option->displayRect = {p.centerX, p.centerY, p.displayWidth, p.displayHeight};
        option->scale = 1.0f;
        option->sourceRegion = p.source;
        option->clear = 0;
        option->start = stream.mStartTime;
        // The option stores a length, not an end: a stream from 2000 to 5000 gets start 2000 and
        // duration 3000.
        option->duration = stream.mEndTime - stream.mStartTime;
        Action* action = createAction();
        action->setOption(std::move(option));
        if (streamActions) streamActions->emplace(stream.mid, action->getId());
        group->addInnerAction(action);
    }
    rootGroup_->attach(top);
}

void MixLayout::SetOutputOption(uint32_t* actionId, std::shared_ptr<Option> option) {
    // Made on the first call and reused, so the id handed out stays the same when the option is
    // replaced.
    if (!outputAction_) outputAction_ = createAction();
    outputAction_->setOption(std::move(option));
    if (actionId) *actionId = outputAction_->getId();
}

std::shared_ptr<Option> MixLayout::GetActionOption(uint32_t actionId) const {
    const Action* action = findActionById(actionId);
    return action ? action->getOption() : nullptr;
}

void MixLayout::ClearInputs() {
    if (rootGroup_) rootGroup_->clearInputs();
    if (secondRoot_) secondRoot_->clearInputs();
    if (outputAction_) outputAction_->clearInputs();
}

// Old bindings are dropped first, even when the answer is empty. The root group then becomes input
// 0 of each root action that exists; if SetOutputOption was not called, the scene has no output
// action to draw it.
std::shared_ptr<RenderScene> MixLayout::Request() {
    ClearInputs();
    if (!rootGroup_) return nullptr;
    auto scene = std::make_shared<RenderScene>(width_, height_);
    scene->outputFps = double(fps_);
    scene->driveFps = double(fps_);
    for (Action* root : {secondRoot_, outputAction_}) {
        if (!root) continue;
        root->setInput(rootGroup_, 0);
        scene->addRootAction(root);
    }
    return scene;
}

}  // namespace zerivo::nerbo
