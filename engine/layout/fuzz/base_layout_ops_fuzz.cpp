// Random operation sequences on a base layout and its components, and on a record layout; every
// request's scene is walked (see LayoutFuzzWalk.h).

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/layout/AnimationEffect.h"
#include "engine/layout/Background.h"
#include "engine/layout/BaseLayout.h"
#include "engine/layout/Beauty.h"
#include "engine/layout/CustomRender.h"
#include "engine/layout/Effect.h"
#include "engine/layout/Image.h"
#include "engine/layout/MvEffect.h"
#include "engine/layout/PureColorBorder.h"
#include "engine/layout/RecordLayout.h"
#include "engine/layout/fuzz/LayoutFuzzWalk.h"
#include "engine/model/StickerOptions.h"
#include "renderer/options/AnimationFilterOption.h"
#include "renderer/options/BufferOutputOption.h"
#include "renderer/options/DisplayOutputOption.h"
#include "renderer/options/ShaderFilterOption.h"
#include "renderer/options/VideoStreamOption.h"
#include "renderer/rhi/RenderLog.h"

namespace {

using namespace zerivo::nerbo;

// Hands out the fuzzer's input byte by byte. Past the end next() answers 0, so an operation cut
// short still gets all its arguments, and more() is what ends the loops.
class Reader {
  public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool more() const { return at_ < size_; }
    uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }
    // Maps a byte to 0..1 with both ends included: 51 gives 0.2, 255 gives 1.
    float fraction() { return static_cast<float>(next()) / 255.0f; }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// The kind is drawn apart from the call that receives it, so a call such as addGif also gets
// options of another type.
std::shared_ptr<Option> ViewOption(uint8_t kind) {
    switch (kind % 4) {
        case 0:
            return std::make_shared<GifOption>();
        case 1:
            return std::make_shared<ImageBufferOption>();
        case 2:
            return std::make_shared<ImageFileOption>();
        default:
            return std::make_shared<Option>(kTagOfPlain);
    }
}

// The first bytes set the constructor flag and the output size. Each round then reads a display
// byte and an operation byte, even where the operation ignores the display, followed by the
// operation's own arguments.
void RunBase(Reader& in) {
    BaseLayout layout(in.next() & 1);
    // Adding 1 keeps both sides within 1..256, so a zero size is not tried here.
    layout.SetOutputSize(1 + in.next(), 1 + in.next());
    // Carries an id written by one operation to later ones such as removeView, which therefore may
    // get the id of an effect or an output.
    uint32_t lastId = 0;
    while (in.more()) {
        // Gives -1 to 3: byte 0 gives -1, byte 9 gives 3.
        const int32_t display = static_cast<int32_t>(in.next() % 5) - 1;
        // Cases 0 to 14 are operations; 15 falls to the default, which requests and walks a scene
        // in the middle of the sequence.
        switch (in.next() % 16) {
            case 0: {
                DisplayLayoutParam p;
                p.centerX = in.fraction();
                p.centerY = in.fraction();
                p.width = in.fraction();
                p.height = in.fraction();
                p.level = in.next() % 4;
                p.main = in.next() & 1;
                layout.CreateLayout(p);
                break;
            }
            case 1:
                layout.RemoveLayout(display);
                break;
            case 2: {
                DisplayLayoutParam p;
                p.width = in.fraction();
                p.level = in.next() % 4;
                layout.UpdateLayout(display, p);
                break;
            }
            case 3:
                layout.UpdateStreamOption(std::make_shared<VideoStreamOption>(), display);
                break;
            case 4:
                // An odd byte passes a new option and an even one null, so both paths of the call
                // are run. Several cases below do the same.
                layout.ApplyDisplayOutput(
                    &lastId, in.next() & 1 ? std::make_shared<DisplayOutputOption>() : nullptr);
                break;
            case 5: {
                auto option = std::make_shared<BufferOutputOption>();
                option->width = in.next();
                option->height = in.next();
                option->pixelBuffer = in.next() & 1;
                layout.ApplyBufferOutput(&lastId, in.next() & 1 ? option : nullptr);
                break;
            }
            case 6: {
                const uint8_t tag = in.next();
                // A byte from 128 up passes null; a smaller one gives a constructor argument of 38
                // to 47, for example 45 gives 38 + 5 = 43.
                AnimationEffect::apply(
                    layout, &lastId,
                    tag & 0x80 ? nullptr : std::make_shared<AnimationFilterOption>(38 + tag % 10),
                    display);
                break;
            }
            case 7: {
                const uint8_t op = in.next();
                if (op % 4 == 0) Background::setColor(layout, op * 0x10101u, display);
                if (op % 4 == 1) Background::setDisplayMode(layout, op, display);
                if (op % 4 == 2) {
                    const uint8_t pixels[64] = {};
                    // op % 4 is 2 here, so the first size is 3 and the second 1 to 3. Even three
                    // rows of 16 bytes take only 48 of the 64.
                    Background::setBuffer(layout, pixels, 1 + op % 4, 1 + op % 3, 16, display);
                }
                if (op % 4 == 3) Background::clear(layout, display);
                break;
            }
            case 8:
                if (in.next() & 1) {
                    Beauty::setLevel(layout, in.next(), display);
                } else {
                    Beauty::remove(layout, display);
                }
                break;
            case 9:
                CustomRender::set(
                    layout, &lastId, nullptr,
                    in.next() & 1 ? CustomRender::TextureCallback(
                                        [](uint32_t t, uint32_t, uint32_t, int64_t) { return t; })
                                  : nullptr,
                    nullptr, display);
                break;
            case 10:
                Effect::applyFilter(
                    layout, &lastId,
                    in.next() & 1 ? std::make_shared<ShaderFilterOption>() : nullptr, display);
                break;
            case 11: {
                // The remainder picks the action and the quotient the option: 8 gives addImage
                // with ViewOption(1), an ImageBufferOption.
                const uint8_t op = in.next();
                if (op % 6 == 0) Image::addGif(layout, &lastId, ViewOption(op / 6), display);
                if (op % 6 == 1) Image::addText(layout, &lastId, ViewOption(op / 6), display);
                if (op % 6 == 2) Image::addImage(layout, &lastId, ViewOption(op / 6), display);
                if (op % 6 == 3) Image::removeView(layout, lastId, display);
                if (op % 6 == 4) Image::removeAllViews(layout, display);
                if (op % 6 == 5) Image::setViewRotation(layout, lastId, in.fraction());
                // Runs after each of the six actions, so a position is also set for a view that
                // was just removed.
                layout.updateViewPosition(display, lastId, in.fraction(), in.fraction());
                break;
            }
            case 12:
                if (in.next() & 1) {
                    layout.SetMirror(display, in.next() & 1);
                } else {
                    layout.SetRotation(90u * (in.next() % 4));
                }
                break;
            case 13: {
                // One byte holds most of the item: bits 0 and 1 the id, 2 and 3 the names, 4 and 5
                // the number of inputs, 6 the last argument of add; bit 7 removes all items
                // instead. 0x35 gives item 1 named "main" with three inputs and a last argument of
                // -1.
                const uint8_t op = in.next();
                if (op & 0x80) {
                    MvEffect::removeAll(layout, display);
                    break;
                }
                auto item = std::make_shared<MvBlendOption>();
                item->itemId = op % 4;
                item->itemName = op & 4 ? "main" : "item";
                item->outputName = op & 8 ? "out" : "";
                // Inputs run from 0 to 4 but item ids stop at 3, so an item can name itself or an
                // id that no item here has.
                for (int i = 0; i < (op >> 4) % 4; ++i) item->inputIds.push_back(in.next() % 5);
                MvEffect::add(layout, item, display, op & 0x40 ? 0 : -1);
                break;
            }
            case 14:
                if (in.next() & 1) {
                    PureColorBorder::set(layout, display, 0xFF00FF00, in.fraction(), 0.0f);
                } else {
                    PureColorBorder::remove(layout, display);
                }
                break;
            default:
                layout_fuzz::WalkScene(layout.Request().get());
                break;
        }
    }
    // Walks what the last operations built, even if no round reached the default case.
    layout_fuzz::WalkScene(layout.Request().get());
}

// Works like RunBase, but these calls take no display id, so a round starts with the operation
// byte alone.
void RunRecord(Reader& in) {
    RecordLayout layout;
    uint32_t lastId = 0;
    while (in.more()) {
        switch (in.next() % 10) {
            case 0:
                layout.applyDisplayOutput(
                    &lastId, in.next() & 1 ? std::make_shared<DisplayOutputOption>(5) : nullptr);
                break;
            case 1:
                layout.applyBufferOutput(
                    &lastId, in.next() & 1 ? std::make_shared<BufferOutputOption>() : nullptr);
                break;
            case 2:
                layout.applyFilter(
                    &lastId, in.next() & 1 ? std::make_shared<ShaderFilterOption>() : nullptr);
                break;
            case 3:
                layout.applyAnimationFilter(
                    &lastId, in.next() & 1 ? std::make_shared<AnimationFilterOption>(44) : nullptr);
                break;
            case 4:
                // Bytes from 128 up become negative levels: 255 gives -1.
                layout.setBeautyLevel(static_cast<int8_t>(in.next()));
                break;
            case 5: {
                const uint8_t kind = in.next();
                if (kind % 3 == 0) layout.addView(&lastId, ViewOption(kind / 3));
                if (kind % 3 == 1) layout.addImageDataView(&lastId, ViewOption(kind / 3));
                if (kind % 3 == 2) layout.addImageView(&lastId, ViewOption(kind / 3));
                break;
            }
            case 6:
                // lastId is kept after the removal, so a later round can remove, rotate or resize
                // a view that is already gone.
                layout.removeView(lastId);
                break;
            case 7:
                layout.setViewRotation(lastId, in.fraction());
                layout.updateViewSize(lastId, in.fraction(), in.fraction());
                break;
            case 8:
                // Either side can be 0 here, unlike the output size in RunBase.
                layout.setLayoutSize(in.next(), in.next());
                break;
            default:
                layout_fuzz::WalkScene(layout.Request().get());
                break;
        }
    }
    layout_fuzz::WalkScene(layout.Request().get());
}

}  // namespace

// libFuzzer calls this once per input. The low bit of the first byte picks the layout kind and the
// rest drives it; the layout is built anew for each call, so a failing input can be replayed
// alone.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A static is initialised once per process, so the log level is set on the first call, before
    // a layout exists.
    static const bool quiet = [] {
        tolm::SetLogLevel(tolm::kLogFatal);
        return true;
    }();
    (void)quiet;
    Reader in(data, size);
    if (in.next() & 1) {
        RunRecord(in);
    } else {
        RunBase(in);
    }
    return 0;
}
