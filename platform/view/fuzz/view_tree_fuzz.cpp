// Builds a random layer tree (frames, colours, contents of every alpha layout and orientation,
// borders, radii, masks, kinds, extreme and non-finite values, moves and removals) and draws it
// at a random size, with and without the screen's content, and into a BGRA buffer. Drawing must
// not touch memory outside the picture; an opaque full-size background must leave no pixel
// transparent.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/SystemLog.h"
#include "platform/view/PlayerLayer.h"
#include "platform/view/ViewSnapshot.h"
#include "testing/FuzzBytes.h"

namespace {
namespace view_tree_fuzz {

void Quiet(platform::SystemLogLevel, const char*, const char*, int, std::string_view) {}

// Four of the sixteen selector values give extremes (NaN, infinity, 1e300, -1e12). The other
// twelve give multiples of an eighth, so edges often fall between whole points and go through the
// antialiasing.
double Coordinate(testkit::FuzzBytes& in) {
    switch (in.Byte() % 16) {
        case 0:
            return std::numeric_limits<double>::quiet_NaN();
        case 1:
            return std::numeric_limits<double>::infinity();
        case 2:
            return 1e300;
        case 3:
            return -1e12;
        default:
            return in.Int16() / 8.0;
    }
}

// Selector remainders 0 to 2 choose the odd cases: a grey, a colour built by Other, and channels
// outside 0..1 or NaN. Remainders 3 to 7 give an ordinary RGBA colour with every channel in 0..1.
platform::PlatformColor Color(testkit::FuzzBytes& in) {
    const uint8_t kind = in.Byte();
    if (kind % 8 == 0) return platform::PlatformColor::Grey(in.Byte() / 255.0, in.Byte() / 255.0);
    if (kind % 8 == 1) return platform::PlatformColor::Other({0.5});
    if (kind % 8 == 2) return platform::PlatformColor::RGBA(2.0, -1.0, NAN, 0.5);
    return platform::PlatformColor::RGBA(in.Byte() / 255.0, in.Byte() / 255.0, in.Byte() / 255.0,
                                         in.Byte() / 255.0);
}

platform::RgbaImageRef Image(testkit::FuzzBytes& in) {
    // Sides run from 1 to 9, so the image is never empty and the byte count below stays small.
    const uint32_t w = 1 + in.Byte() % 9, h = 1 + in.Byte() % 9;
    std::vector<uint8_t> pixels(size_t(w) * h * 4);
    // Raw bytes are used whatever the alpha layout, so a premultiplied layout can carry colours
    // larger than their alpha.
    for (auto& p : pixels) p = in.Byte();
    const auto alpha = platform::ImageAlphaInfo(1 + in.Byte() % 6);  // the four-byte layouts
    const auto orientation = platform::ImageOrientation(in.Byte() % 8);
    // The two extreme scales make the image's size in points enormous or vanishingly small, which
    // stresses the gravity arithmetic.
    const double scales[] = {1.0, 3.0, 1e-300, 1e300};
    return platform::RgbaImage::Create(w, h, std::move(pixels), alpha, scales[in.Byte() % 4],
                                       orientation);
}

}  // namespace view_tree_fuzz
}  // namespace

// A broken expectation ends in abort(), which the fuzzer reports as a crash; memory errors are
// left to the sanitizers the target is built with.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace f = view_tree_fuzz;
    // Log lines are dropped, because refused values are routine here and would flood the output.
    platform::SetSystemLogForwarder(f::Quiet);
    testkit::FuzzBytes in(data, size);
    // Both sides lie in 1..96, a size draw() must accept: a byte of 200 gives 200 % 96 + 1 = 9.
    const uint32_t width = 1 + in.Byte() % 96, height = 1 + in.Byte() % 96;

    auto root = platform::Layer::Create();
    // The root measures 1 to 128.5 points a side, never zero. Its bounds are scaled to the whole
    // picture, so its background has to reach every pixel.
    root->setFrame({{0, 0}, {1 + in.Byte() / 2.0, 1 + in.Byte() / 2.0}});
    const bool opaqueBackground = in.Byte() % 2 == 0;
    // Alpha 1 is what the transparency check at the end relies on. The root gets no radius, mask
    // or hidden flag later, so nothing may cut into this background.
    if (opaqueBackground) root->setBackgroundColor(platform::PlatformColor::RGBA(0, 0.5, 1, 1));
    std::vector<std::shared_ptr<platform::Layer>> layers{root};
    const int count = in.Byte() % 24;
    // Building also stops once the input runs out, so short inputs give small trees.
    for (int i = 0; i < count && !in.empty(); ++i) {
        std::shared_ptr<platform::Layer> layer;
        switch (in.Byte() % 5) {
            case 0: {
                auto player = platform::PlayerLayer::Create();
                // The provider hands back a default grab, so the player layer has a provider but
                // no picture.
                player->setPictureProvider([] { return platform::PlayerPictureGrab{}; });
                layer = player;
                break;
            }
            case 1:
                layer = platform::Layer::Create(platform::LayerKind::kOpenGL);
                break;
            case 2:
                layer = platform::Layer::Create(platform::LayerKind::kTransform);
                break;
            default:
                layer = platform::Layer::Create();
        }
        // Each bit switches one property on: 25 = 1 + 8 + 16 gives a hidden layer with a
        // background and contents.
        const uint8_t bits = in.Byte();
        // A braced list is evaluated left to right, so the four coordinates take their bytes in a
        // fixed order and an input replays the same way.
        layer->setFrame(
            {{f::Coordinate(in), f::Coordinate(in)}, {f::Coordinate(in), f::Coordinate(in)}});
        layer->setHidden(bits & 1);
        layer->setMasksToBounds(bits & 2);
        layer->setAnimationRunning(bits & 4);
        if (bits & 8) layer->setBackgroundColor(f::Color(in));
        if (bits & 16) {
            layer->setContents(f::Image(in));
            layer->setContentsGravity(platform::ContentsGravity(in.Byte() % 3));
        }
        if (bits & 32) {
            layer->setBorderColor(f::Color(in));
            layer->setBorderWidth(f::Coordinate(in));
        }
        if (bits & 64) layer->setCornerRadius(f::Coordinate(in));
        if (bits & 128) layer->setContentsScale(f::Coordinate(in));
        // The parent comes from the layers made so far, so the new layer cannot pick itself. It is
        // a reference into the vector, so it must not be used after push_back, which may move the
        // elements.
        auto& parent = layers[in.Byte() % layers.size()];
        parent->addSublayer(layer);
        layers.push_back(layer);
    }
    // Moves, cycles refused, removals.
    for (int i = 0, moves = in.Byte() % 8; i < moves; ++i) {
        // Both picks may name the same layer, an ancestor or a detached layer, so the edits meet
        // cycles and self-insertion. Their results are ignored, since a refusal is a valid
        // outcome.
        auto& a = layers[in.Byte() % layers.size()];
        auto& b = layers[in.Byte() % layers.size()];
        switch (in.Byte() % 3) {
            case 0:
                a->addSublayer(b);
                break;
            case 1:
                if (auto parent = b->superlayer()) parent->insertSublayerAbove(a, b.get());
                break;
            default:
                if (a != root) a->removeFromSuperlayer();
        }
    }

    // One snapshot serves both passes and the buffer drawing, so its kept memory is reused across
    // them.
    platform::ViewSnapshot snapshot;
    // Only the walk over the tree is exercised; either answer is acceptable.
    platform::ViewSnapshot::hasSpecialContent(*root);
    for (bool screen : {false, true}) {
        if (!snapshot.draw(*root, width, height, {.screenContent = screen})) abort();
        if (opaqueBackground) {
            // Index 3 is the first pixel's alpha and each step of 4 reaches the next one; rows
            // have no padding, so one loop covers the picture.
            for (size_t i = 3; i < size_t(width) * height * 4; i += 4) {
                if (snapshot.pixels()[i] != 255) abort();
            }
        }
    }
    auto buffer = platform::PixelBuffer::Create(width, height, platform::PixelFormat::kBGRA32);
    if (!buffer || !snapshot.drawToPixelBuffer(*root, *buffer)) abort();
    if (!snapshot.image(2.0)) abort();
    return 0;
}
