// Random operation sequences on an editor layout: streams, transitions, pips, effects, MV items,
// views, hooks, outputs, requests, view deletion, MV clearing and resets. Every request's scene is
// walked (see LayoutFuzzWalk.h), so under AddressSanitizer a link to a deleted action fails; a
// Reset must leave the factory empty.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/layout/NerboEditorLayout.h"
#include "engine/layout/fuzz/LayoutFuzzWalk.h"
#include "renderer/options/AnimationFilterOption.h"
#include "renderer/options/BufferOutputOption.h"
#include "renderer/options/DisplayOutputOption.h"
#include "renderer/options/GifOption.h"
#include "renderer/options/ImageBufferOption.h"
#include "renderer/options/ImageFileOption.h"
#include "renderer/options/ShaderFilterOption.h"
#include "renderer/options/TransitionDeprecatedOption.h"
#include "renderer/rhi/RenderLog.h"

namespace {

using namespace zerivo::nerbo;

// Reading past the end gives zeros instead of failing, so the builders below can take as many
// bytes as they need without checking more().
class Reader {
  public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool more() const { return at_ < size_; }
    uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }
    float fraction() { return static_cast<float>(next()) / 255.0f; }
    // Times fall on a grid of 100000 from 0 to 25500000, so tracks often overlap, touch or start
    // together.
    int64_t time() { return static_cast<int64_t>(next()) * 100'000; }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// Uses thirteen bytes. The end time is the start plus a second time, so it can equal the start but
// not come before it.
std::shared_ptr<VideoStreamOption> Stream(Reader& in, int32_t mid) {
    auto option = std::make_shared<VideoStreamOption>();
    option->track.mid = mid;
    option->track.mStartTime = in.time();
    option->track.mEndTime = option->track.mStartTime + in.time();
    // Sides go in steps of 8 from 0 to 2040, with 0 included.
    option->track.mWidth = in.next() * 8;
    option->track.mHeight = in.next() * 8;
    option->track.mFreezeEnd = in.next() & 1;
    option->fillMode = in.next() % 5;
    option->layer = in.next() % 4;
    // Braces fix the order of the four reads from left to right, which function arguments would
    // not, so a saved input gives the same rectangle with any compiler.
    option->displayRect = {in.fraction(), in.fraction(), in.fraction(), in.fraction()};
    option->scale = in.fraction() * 2;
    // Once the input has run out next() gives 0, so a stream whose last read falls there gets the
    // wrong tag.
    if (in.next() % 8 == 0) option->tag = kTagOfMvBlend;  // a wrong tag now and then
    return option;
}

// Item ids run from 0 to 7 and input ids from 0 to 8, so an item can name itself, a later item or
// the id 8, which no item here has.
std::shared_ptr<MvBlendOption> MvItem(Reader& in) {
    auto option = std::make_shared<MvBlendOption>();
    option->itemId = in.next() % 8;
    const uint8_t inputs = in.next() % 3;
    for (uint8_t i = 0; i < inputs; ++i) option->inputIds.push_back(in.next() % 9);
    static const char* const kBlends[] = {"", "Screen", "LookColor", "Animation", "Freeze"};
    option->blendName = kBlends[in.next() % 5];
    option->itemName = in.next() % 3 == 0 ? "main" : "";
    // "move" is the key under which Run stores its animation; "none" is in no table made here.
    option->animationName = in.next() & 1 ? "move" : "none";
    option->track.mStreamAbsEndPts = in.time();
    return option;
}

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

// With an empty list a raw byte serves as the id, which also keeps the modulo from dividing by
// zero. Lists keep the ids of deleted actions, so a picked id may name nothing.
uint32_t Pick(Reader& in, const std::vector<uint32_t>& ids) {
    return ids.empty() ? in.next() : ids[in.next() % ids.size()];
}

uint32_t Hook(uint32_t texture, uint32_t, uint32_t, int64_t) {
    return texture;
}

// Each round reads an operation byte, runs the operation and keeps the id it wrote. `streams` and
// `effects` hold ids by kind, while `ids` collects them from all operations, so a pick from it may
// be of a kind the call does not expect.
void Run(Reader& in) {
    NerboEditorLayout layout;
    // One first byte in four starts the layout with a side of 0.
    layout.Init(in.next() % 4 == 0 ? 0 : 720, 1280);
    std::vector<uint32_t> streams, ids, effects;
    while (in.more()) {
        const uint8_t op = in.next() % 22;
        // Starts at 0 in each round, so the check after the switch keeps an id only if this
        // round's call wrote one.
        uint32_t id = 0;
        switch (op) {
            case 0:
                // Streams use mids 0 to 5 and pips 10 to 13, so the two never share one and later
                // cases can aim at either.
                layout.AddStream(&id, Stream(in, in.next() % 6));
                if (id) streams.push_back(id);
                break;
            case 1: {
                auto fade = std::make_shared<TransitionDeprecatedOption>();
                fade->start = in.time();
                fade->duration = in.time();
                // The same stream may come up twice. The declarators are evaluated in order, so
                // `a` takes the earlier byte.
                const uint32_t a = Pick(in, streams), b = Pick(in, streams);
                layout.AddTransition(&id, a, b, in.next() % 8 ? fade : nullptr);
                break;
            }
            case 2:
                layout.AddPip(&id, nullptr, Stream(in, 10 + in.next() % 4));
                break;
            case 3:
                // The mid to update and the mid inside the new option are drawn separately and can
                // differ.
                layout.UpdatePip(10 + in.next() % 4, Stream(in, 10 + in.next() % 4));
                break;
            case 4:
                layout.RemovePip(10 + in.next() % 4);
                break;
            case 5:
                layout.SortPip();
                break;
            case 6:
                if (in.next() & 1) {
                    layout.SetPureColorBorder(10 + in.next() % 4, 0xFF0000FFu, in.next(), in.next(),
                                              in.fraction(), in.fraction());
                } else {
                    layout.RemovePureColorBorder(10 + in.next() % 4);
                }
                break;
            case 7: {
                // 1 lies in the range of stream mids, 10 to 13 are the pip mids. The filter stays
                // null for half of the byte values.
                const int32_t target = in.next() & 1 ? 1 : 10 + in.next() % 4;
                std::shared_ptr<Option> filter;
                if (in.next() & 1) filter = std::make_shared<ShaderFilterOption>();
                if (in.next() & 1) {
                    layout.ApplyFilter(&id, filter, target);
                } else {
                    layout.SetFilter(target, filter);
                }
                break;
            }
            case 8:
                layout.ApplyAnimationEffect(
                    &id, std::make_shared<AnimationFilterOption>(38 + in.next() % 10));
                if (id) effects.push_back(id);
                break;
            case 9: {
                auto update = std::make_shared<AnimationEffectUpdateOption>();
                update->start = in.next() & 1 ? -1 : in.time();
                layout.UpdateAnimationEffect(Pick(in, effects), update);
                if (in.next() & 1) layout.RemoveAnimationEffect(Pick(in, effects));
                break;
            }
            case 10: {
                auto blur = std::make_shared<BlurBackgroundOption>();
                blur->targetStreamId = in.next() % 6;
                blur->start = in.time();
                blur->duration = in.time();
                layout.AddBlurBackgroundDisplay(blur);
                if (in.next() & 1) layout.DeleteBlurBackgroundDisplay(in.next() % 4, in.next() % 6);
                break;
            }
            case 11:
                if (in.next() & 1) {
                    layout.SetCustomInterface(&id, nullptr, Hook, nullptr);
                } else {
                    layout.SetTextureInterface(&id, nullptr, Hook, nullptr);
                }
                break;
            case 12: {
                auto item = MvItem(in);
                switch (in.next() % 5) {
                    case 0:
                        layout.SetMVVideoStream(item);
                        break;
                    case 1:
                        // The byte is made signed before the modulo, so the index runs from -6 to
                        // 6: 255 becomes -1 and stays -1, 128 becomes -128 and gives -2.
                        layout.SetMVBlend(item, static_cast<int8_t>(in.next()) % 7);
                        break;
                    case 2: {
                        if (in.next() & 1) {
                            auto table = std::make_shared<MvAnimationMap>();
                            auto animation = std::make_shared<MvAnimation>();
                            // Counts down, so a value of 3 adds tracks "3", "2" and "1", and 0
                            // leaves the animation without tracks.
                            for (uint8_t i = in.next() % 4; i > 0; --i) {
                                animation->tracks[std::to_string(i)] =
                                    std::make_shared<AlphaTrack>();
                            }
                            (*table)["move"] = animation;
                            layout.SetMVAnimationMap(table, in.time());
                        }
                        // Runs whether or not a table was set just now, so the item may meet a
                        // table from an earlier round or none.
                        layout.SetMVAnimation(item);
                        break;
                    }
                    case 3:
                        layout.SetMVFreeze(item);
                        break;
                    default:
                        layout.SetMVFilter(item);
                        break;
                }
                break;
            }
            case 13:
                layout.ClearMV();
                break;
            case 14:
                switch (in.next() % 6) {
                    case 0:
                        layout.AddGifView(&id, ViewOption(in.next()));
                        break;
                    case 1:
                        layout.AddImageDataView(&id, ViewOption(in.next()));
                        break;
                    case 2:
                        layout.AddImageView(&id, ViewOption(in.next()));
                        break;
                    case 3:
                        layout.AddTextView(&id, ViewOption(in.next()));
                        break;
                    default: {
                        // The vector is filled with copies of one shared_ptr, so two items are the
                        // same option object twice.
                        std::vector<std::shared_ptr<Option>> items(in.next() % 3,
                                                                   ViewOption(in.next()));
                        layout.AddCompoundTextGroup(&id, ViewOption(in.next()),
                                                    ViewOption(in.next()), items);
                        break;
                    }
                }
                break;
            case 15: {
                const uint32_t caption = Pick(in, ids);
                Action* view = layout.FindAction(caption);
                // The first attachment is taken as the group. As `ids` mixes kinds, it may be
                // another sort of action; it is null when the id is unknown or has no attachments.
                Action* group = view && !view->getAttachments().empty()
                                    ? view->getAttachments().front()
                                    : nullptr;
                std::vector<std::shared_ptr<Option>> items(in.next() % 3, ViewOption(in.next()));
                layout.UpdateCompoundTextGroup(group, items);
                break;
            }
            case 16:
                // The id stays in `ids`, so a later round can delete the same view again.
                layout.DeleteView(Pick(in, ids));
                break;
            case 17: {
                std::shared_ptr<Option> option;
                if (in.next() & 1) option = ViewOption(in.next());
                if (in.next() & 1) {
                    layout.ApplyTailer(&id, option);
                } else {
                    layout.ApplyGraffiti(&id, option);
                }
                break;
            }
            case 18: {
                if (in.next() & 1) {
                    layout.SetDisplayOutput(
                        &id, in.next() & 1 ? std::make_shared<DisplayOutputOption>() : nullptr);
                } else {
                    auto buffer = std::make_shared<BufferOutputOption>();
                    buffer->pixelBuffer = in.next() & 1;
                    layout.SetBufferOutput(&id, in.next() & 1 ? buffer : nullptr);
                }
                break;
            }
            case 19: {
                auto scene = layout.Request();
                layout_fuzz::WalkScene(scene.get());
                break;
            }
            case 20:
                layout.Reset();
                // abort() reports the failed check to the fuzzer and, unlike assert, still works
                // when NDEBUG is defined.
                if (layout.size() != 0 || !layout.mvItems().empty()) abort();
                // Only `streams` is emptied; `ids` and `effects` go on offering ids handed out
                // before the reset.
                streams.clear();
                break;
            default:
                switch (in.next() % 4) {
                    case 0:
                        layout.OnChange(in.next() * 8, in.next() * 8);
                        break;
                    case 1:
                        // 0 to 13 covers the stream mids, the pip mids and the unused 6 to 9
                        // between them.
                        layout.SetPipFlip(in.next() % 14, in.next() & 1);
                        break;
                    case 2:
                        layout.SetBrightness(in.next() % 14, in.fraction());
                        break;
                    default:
                        // 65793 is 0x10101, so the byte fills the three low bytes and the top one
                        // stays 0: 255 gives 0x00FFFFFF.
                        layout.SetBackgroundColor(in.next() * 65793u);
                        break;
                }
                break;
        }
        if (id) ids.push_back(id);
    }
    // Covers inputs that never drew case 19 or 20: the last state is requested, walked and reset
    // once more.
    auto scene = layout.Request();
    layout_fuzz::WalkScene(scene.get());
    layout.Reset();
    if (layout.size() != 0) abort();
}

}  // namespace

// Each call runs one input on a layout of its own, which Run builds and destroys, so no layout
// state passes from one input to the next.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        tolm::SetLogLevel(tolm::kLogFatal);
        return true;
    }();
    (void)quiet;
    Reader in(data, size);
    Run(in);
    return 0;
}
