// Capture layouts, backgrounds and borders of MultiRecorderService. A capture layer is a display
// of the BaseLayout whose stream shows the camera (track 0) in the layer's rectangle with the
// layer's fit policy. Backgrounds: layout id -1 is the whole picture (the layout's Background); an
// existing capture layer takes a colour for the part of its rectangle the camera leaves free.
// Each request without a layout (before Init, after UnInit) answers kRecorderErrWrongState; a
// change made while an output exists is shown at once (the scene is rebuilt).

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/layout/Background.h"
#include "engine/layout/BaseLayout.h"
#include "engine/layout/DisplayLayoutParam.h"
#include "engine/layout/OptionCast.h"
#include "engine/layout/PureColorBorder.h"
#include "engine/recorder/MultiRecorderLog.h"
#include "engine/recorder/MultiRecorderService.h"
#include "engine/recorder/RecorderViewOptions.h"
#include "platform/media/PixelBuffer.h"
#include "renderer/options/VideoStreamOption.h"

namespace zerivo::nerbo {

namespace multi_recorder_layout_detail {

// Turns layer, background and border requests into edits of mLayout, run through RunTask. A
// handler first checks that it may run and that its values are usable, then edits the layout, and
// calls refreshScene last, so a refused request returns before the scene is touched. A capture
// layer has two halves that must agree: its DisplayLayoutParam and the VideoStreamOption reached
// through LayerStream. The id answered by AddCaptureLayout is what later requests use to name the
// layer.
constexpr const char* kUnit = "multi_recorder_service";
// The whole picture, where a background request takes a layout id.
constexpr int32_t kWholePicture = -1;
// Largest side of a background picture.
constexpr size_t kMaxBackgroundSide = 8192;
// The camera's stream: every capture layer shows it.
constexpr int32_t kCameraTrack = 0;

// Centre finite and within the view extent, size finite, above 0 and within it.
bool ValidLayerRect(const char* request, float x, float y, float width, float height) {
    // The limits apply to the centre and the size, not to the edges. A centre x equal to the
    // extent with a width equal to the extent passes, although the right edge then lies at 1.5
    // times the extent.
    const float extent = recorder_view_options::kMaxViewExtent;
    const bool ok = std::isfinite(x) && std::isfinite(y) && std::isfinite(width) &&
                    std::isfinite(height) && std::fabs(x) <= extent && std::fabs(y) <= extent &&
                    width > 0.0f && width <= extent && height > 0.0f && height <= extent;
    if (!ok) {
        MRS_LOG(kMrsError, "%s bad rectangle x %f y %f width %f height %f", request, x, y, width,
                height);
    }
    return ok;
}

// A colour of 0xRRGGBB (the top byte of a 32-bit value is ignored); false beyond 32 bits.
bool ValidColour(const char* request, int64_t color) {
    // The check has to come before SetBackgroundColor narrows the value to 32 bits: 0x100000000
    // would otherwise turn into 0, which is black. 0xFF112233 passes, -1 does not.
    if (color >= 0 && color <= 0xFFFFFFFFll) return true;
    MRS_LOG(kMrsError, "%s bad color %lld", request, static_cast<long long>(color));
    return false;
}

// The stream option of a capture layer; null for an unknown layer.
VideoStreamOption* LayerStream(BaseLayout& layout, int32_t layerId) {
    // The pointer is raw and carries no ownership. Callers change the option through it at once,
    // within the same task, and do not keep it.
    Action* stream = layout.getStreamAction(layerId);
    return stream ? OptionAs<VideoStreamOption>(stream->getOption()) : nullptr;
}

// Tightly packed RGBA rows of a one-plane RGBA or BGRA buffer; empty (logged) for anything else.
std::vector<uint8_t> CopyBackgroundPixels(platform::PixelBuffer& buffer) {
    const platform::PixelFormat format = buffer.Format();
    const size_t width = buffer.Width();
    const size_t height = buffer.Height();
    const bool knownFormat =
        format == platform::PixelFormat::kRGBA32 || format == platform::PixelFormat::kBGRA32;
    // The copy below relies on these limits. A stride under width * 4 would make the last row read
    // past its end, while a larger one is fine and means padding. The side limit keeps the copy at
    // 8192 * 8192 * 4 = 268435456 bytes at most, and lets SetBackgroundBuffer hold the sides and
    // width * 4 in an int32_t.
    if (!knownFormat || buffer.PlaneCount() != 1 || width < 1 || height < 1 ||
        width > kMaxBackgroundSide || height > kMaxBackgroundSide ||
        buffer.BytesPerRowOfPlane(0) < width * 4) {
        MRS_LOG(kMrsError, "MsgSetBackgroundBuffer bad picture %s %zux%zu planes %zu stride %zu",
                platform::PixelFormatName(format).c_str(), width, height, buffer.PlaneCount(),
                buffer.BytesPerRowOfPlane(0));
        return {};
    }
    // Both sides are at least 1 here, so a copied picture is never empty and an empty vector can
    // stand for failure.
    std::vector<uint8_t> rgba(width * height * 4);
    // The lock object lives until the function returns, so the base address is both taken and read
    // while it is held.
    platform::PixelBufferLock lock(buffer, platform::kLockReadOnly);
    const uint8_t* base = buffer.BaseAddressOfPlane(0);
    if (!base) {
        MRS_LOG(kMrsError, "MsgSetBackgroundBuffer picture not readable");
        return {};
    }
    const size_t stride = buffer.BytesPerRowOfPlane(0);
    // Rows are copied one by one because the input may be padded and the output is not. With width
    // 2 and stride 16, row 1 is read from byte 16 and written to byte 8.
    for (size_t row = 0; row < height; ++row) {
        const uint8_t* in = base + row * stride;
        uint8_t* out = rgba.data() + row * width * 4;
        if (format == platform::PixelFormat::kRGBA32) {
            std::memcpy(out, in, width * 4);
            continue;
        }
        // BGRA becomes RGBA by swapping bytes 0 and 2 of each pixel: 10 20 30 255 is written as 30
        // 20 10 255. Green and alpha keep their places.
        for (size_t x = 0; x < width; ++x) {
            out[4 * x] = in[4 * x + 2];
            out[4 * x + 1] = in[4 * x + 1];
            out[4 * x + 2] = in[4 * x];
            out[4 * x + 3] = in[4 * x + 3];
        }
    }
    return rgba;
}

}  // namespace multi_recorder_layout_detail

namespace mrld = multi_recorder_layout_detail;

void MultiRecorderService::refreshScene() {
    // With neither a display nor a buffer option there is no output to rebuild for, and the change
    // simply stays in mLayout. A failed rebuild is only logged, so the calling request still
    // answers success.
    if (!mDisplayOption && !mBufferOption) return;
    const int32_t ret = updateSceneLayout();
    if (ret != 0) MRS_LOG(kMrsWarning, "updateSceneLayout failed ,ret %d ", ret);
}

int32_t MultiRecorderService::AddCaptureLayout(const MsgCreateLayout& req) {
    return RunTask("AddCaptureLayout", [this, &req] {
        MRS_LOG(kMrsDebug, "MsgCreateLayout");
        if (!mLayout) {
            MRS_LOG(kMrsError, "Layout is null");
            return kRecorderErrWrongState;
        }
        if (!mrld::ValidLayerRect("MsgCreateLayout", req.x, req.y, req.width, req.height)) {
            return kRecorderErrBadArgument;
        }
        DisplayLayoutParam param;
        param.centerX = req.x;
        param.centerY = req.y;
        param.width = req.width;
        param.height = req.height;
        param.level = req.level;
        param.fitMode = req.policy;
        param.main = req.flag ? 1 : 0;
        const int32_t id = mLayout->CreateLayout(param);
        // Only negative values are errors. Id 0 is a valid layer, so the result must not be tested
        // like the 0-for-success codes elsewhere.
        if (id < 0) {
            MRS_LOG(kMrsError, "MsgCreateLayout failed ret %d", id);
            return id;
        }
        // The new layer gets its camera stream before refreshScene runs, so the rebuild already
        // finds it. The fit policy is written here as well as in param.fitMode.
        auto stream = std::make_shared<VideoStreamOption>();
        stream->fillMode = req.policy;
        stream->layer = static_cast<uint32_t>(id);
        stream->track.mid = mrld::kCameraTrack;
        mLayout->UpdateStreamOption(stream, id);
        MRS_LOG(kMrsDebug, "CreateLayout layoutParams id:%d level:%d width:%f height:%f", id,
                req.level, req.width, req.height);
        refreshScene();
        // The answer on success is the layer's id, which the caller needs to update, colour or
        // remove it.
        return id;
    });
}

int32_t MultiRecorderService::UpdateCaptureLayout(const MsgUpdateLayout& req) {
    return RunTask("UpdateCaptureLayout", [this, &req] {
        MRS_LOG(kMrsDebug, "MsgUpdateLayout");
        if (!mLayout) {
            MRS_LOG(kMrsError, "Layout is null");
            return kRecorderErrWrongState;
        }
        if (!mrld::ValidLayerRect("MsgUpdateLayout", req.x, req.y, req.width, req.height)) {
            return kRecorderErrBadArgument;
        }
        // The parameters are built afresh from the request, not merged with the current ones. The
        // caller must send the full rectangle, level and policy even to change one of them, and a
        // width of 0 is refused rather than read as unchanged.
        DisplayLayoutParam param;
        param.centerX = req.x;
        param.centerY = req.y;
        param.width = req.width;
        param.height = req.height;
        param.level = req.level;
        param.fitMode = req.policy;
        // A layer keeps its id: the main flag is the one it was made with.
        param.main = req.layoutId == 0 ? 1 : 0;
        const int32_t ret = mLayout->UpdateLayout(req.layoutId, param);
        if (ret != 0) {
            MRS_LOG(kMrsError, "MsgUpdateLayout layout %d not found", req.layoutId);
            return ret;
        }
        // The stream has its own copy of the fit policy, so it must follow param.fitMode. A layer
        // without a stream option skips this and the update still succeeds.
        if (VideoStreamOption* stream = mrld::LayerStream(*mLayout, req.layoutId)) {
            stream->fillMode = req.policy;
        }
        refreshScene();
        return 0;
    });
}

int32_t MultiRecorderService::RemoveCaptureLayout(const MsgRemoveLayout& req) {
    return RunTask("RemoveCaptureLayout", [this, &req] {
        MRS_LOG(kMrsDebug, "MsgRemoveLayout");
        if (!mLayout) {
            MRS_LOG(kMrsError, "Layout is null");
            return kRecorderErrWrongState;
        }
        // The layout's own code is passed on for an id it does not know, and the scene is then
        // left as it is.
        const int32_t ret = mLayout->RemoveLayout(req.layoutId);
        if (ret != 0) {
            MRS_LOG(kMrsError, "MsgRemoveLayout layout %d not found", req.layoutId);
            return ret;
        }
        // Without layers the layout has no scene: the render keeps the last one until a layer
        // comes back.
        refreshScene();
        return 0;
    });
}

int32_t MultiRecorderService::SetBackgroundColor(const MsgSetBackgroundColor& req) {
    return RunTask("SetBackgroundColor", [this, &req] {
        MRS_LOG(kMrsDebug, "MsgSetBackgroundColor");
        // Background requests are taken only in the prepared and preview states. Layer and border
        // requests have no such check and need just a layout.
        if (!CheckState("MsgSetBackgroundColor", kStatePrepared | kStatePreview)) {
            return kRecorderErrWrongState;
        }
        if (!mLayout) return recorder_view_options::NoLayout(mrld::kUnit);
        if (!mrld::ValidColour("MsgSetBackgroundColor", req.color)) return kRecorderErrBadArgument;
        const auto rgb = static_cast<uint32_t>(req.color) & 0xFFFFFFu;
        int32_t ret = 0;
        // The target is chosen in three steps: -1 goes to Background, a layer with a stream option
        // takes the colour itself, and any other id goes to Background, whose code decides the
        // answer.
        if (req.layoutId == mrld::kWholePicture) {
            ret = Background::setColor(*mLayout, rgb, req.layoutId);
        } else if (VideoStreamOption* stream = mrld::LayerStream(*mLayout, req.layoutId)) {
            // Each cast keeps the low 8 bits: 0x112233 shifted by 8 is 0x1122, which leaves 0x22
            // for green. Alpha is fixed at 255, and ret stays 0 on this branch.
            stream->backgroundColor =
                tolm::Color4B{static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
                              static_cast<uint8_t>(rgb), 255};
        } else {
            ret = Background::setColor(*mLayout, rgb, req.layoutId);
        }
        if (ret != 0) {
            MRS_LOG(kMrsError, "MsgSetBackgroundColor layout %d refused ret %d", req.layoutId, ret);
            return ret;
        }
        refreshScene();
        return 0;
    });
}

int32_t MultiRecorderService::SetBackgroundBuffer(const MsgSetBackgroundBuffer& req) {
    return RunTask("SetBackgroundBuffer", [this, &req] {
        MRS_LOG(kMrsDebug, "MsgSetBackgroundBuffer");
        if (!CheckState("MsgSetBackgroundBuffer", kStatePrepared | kStatePreview)) {
            return kRecorderErrWrongState;
        }
        if (!mLayout) return recorder_view_options::NoLayout(mrld::kUnit);
        if (!req.pixels) {
            MRS_LOG(kMrsError, "MsgSetBackgroundBuffer without a picture");
            return kRecorderErrBadArgument;
        }
        // The copy has its padding removed, which is why width * 4 is the right stride for
        // setBuffer below, whatever the stride of the source. A picture 1920 wide gives 7680.
        const std::vector<uint8_t> rgba = mrld::CopyBackgroundPixels(*req.pixels);
        if (rgba.empty()) return kRecorderErrBadArgument;
        const auto width = static_cast<int32_t>(req.pixels->Width());
        const auto height = static_cast<int32_t>(req.pixels->Height());
        // Unlike a colour, a picture is not written to a layer's stream option. Whatever the id,
        // it goes to Background, which can refuse it with a code other than 0.
        const int32_t ret =
            Background::setBuffer(*mLayout, rgba.data(), width, height, width * 4, req.layoutId);
        if (ret != 0) {
            MRS_LOG(kMrsError, "MsgSetBackgroundBuffer layout %d refused ret %d", req.layoutId,
                    ret);
            return ret;
        }
        refreshScene();
        return 0;
    });
}

int32_t MultiRecorderService::SetBackgroundDisplayMode(const MsgSetBackgroundDisplayMode& req) {
    return RunTask("SetBackgroundDisplayMode", [this, &req] {
        if (!CheckState("SetBackgroundDisplayMode", kStatePrepared | kStatePreview)) {
            return kRecorderErrWrongState;
        }
        if (!mLayout) return recorder_view_options::NoLayout(mrld::kUnit);
        // Refused before the cast to unsigned, which would turn -1 into 4294967295. There is no
        // upper limit here, and the code from Background is handed back as it is.
        if (req.mode < 0) {
            MRS_LOG(kMrsError, "SetBackgroundDisplayMode bad mode %d", req.mode);
            return kRecorderErrBadArgument;
        }
        const int32_t ret =
            Background::setDisplayMode(*mLayout, static_cast<uint32_t>(req.mode), req.layoutId);
        if (ret == 0) refreshScene();
        return ret;
    });
}

int32_t MultiRecorderService::ClearBackground(const MsgClearBackground& req) {
    return RunTask("ClearBackground", [this, &req] {
        MRS_LOG(kMrsDebug, "MsgClearBackground");
        if (!CheckState("ClearBackground", kStatePrepared | kStatePreview)) {
            return kRecorderErrWrongState;
        }
        if (!mLayout) return recorder_view_options::NoLayout(mrld::kUnit);
        int32_t ret = 0;
        // The target has to be chosen as in SetBackgroundColor, or a colour set on a layer's
        // stream would not be the one cleared.
        if (req.layoutId != mrld::kWholePicture) {
            if (VideoStreamOption* stream = mrld::LayerStream(*mLayout, req.layoutId)) {
                // Clearing a layer writes opaque black into its stream option instead of removing
                // anything, and ret stays 0.
                stream->backgroundColor = tolm::Color4B{0, 0, 0, 255};
            } else {
                ret = Background::clear(*mLayout, req.layoutId);
            }
        } else {
            ret = Background::clear(*mLayout, req.layoutId);
        }
        if (ret == 0) refreshScene();
        return ret;
    });
}

// Width and radius may be 0 and 1 themselves. The isfinite tests are needed for NaN, which
// compares false with both limits and would otherwise pass.
int32_t MultiRecorderService::SetPureColorBorder(const RecorderPureColorBorderReq& req) {
    return RunTask("SetPureColorBorder", [this, &req] {
        MRS_LOG(kMrsDebug, "RecorderPureColorBorderReq : %d", req.displayId);
        if (!mLayout) {
            MRS_LOG(kMrsError, "Layout is null");
            return kRecorderErrWrongState;
        }
        // Width and radius are fractions of the layer's width.
        if (!std::isfinite(req.borderWidth) || req.borderWidth < 0.0f || req.borderWidth > 1.0f ||
            !std::isfinite(req.cornerRadius) || req.cornerRadius < 0.0f ||
            req.cornerRadius > 1.0f) {
            MRS_LOG(kMrsError, "RecorderPureColorBorderReq bad width %f radius %f", req.borderWidth,
                    req.cornerRadius);
            return kRecorderErrBadArgument;
        }
        const int32_t ret = PureColorBorder::set(*mLayout, req.displayId, req.color,
                                                 req.borderWidth, req.cornerRadius);
        // The scene is rebuilt only if the border was accepted. Otherwise the code from
        // PureColorBorder goes back to the caller.
        if (ret == 0) refreshScene();
        return ret;
    });
}

int32_t MultiRecorderService::RemovePureColorBorder(const RecorderRemovePureColorBorderReq& req) {
    return RunTask("RemovePureColorBorder", [this, &req] {
        MRS_LOG(kMrsDebug, "RecorderRemovePureColorBorderReq : %d", req.displayId);
        if (!mLayout) {
            MRS_LOG(kMrsError, "Layout is null");
            return kRecorderErrWrongState;
        }
        // The request does not check whether the display has a border. That is left to
        // PureColorBorder, whose code becomes the answer.
        const int32_t ret = PureColorBorder::remove(*mLayout, req.displayId);
        if (ret == 0) refreshScene();
        return ret;
    });
}

}  // namespace zerivo::nerbo
