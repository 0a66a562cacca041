// Snapshots of a random view tree with player layers (pictures, none, failed grabs), nested and
// hidden, through the drawing category at a random size, skipping players or not, as a view or
// as a layer. Whatever the outcome, the tree must come back as it was: every temporary picture
// layer is gone after the call (off the main queue nothing is left for later).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "api/record/ZanfoDrawingCategory.h"
#include "platform/SystemLog.h"
#include "testing/FuzzBytes.h"

namespace {
namespace record_snapshot_fuzz {

void Quiet(platform::SystemLogLevel, const char*, const char*, int, std::string_view) {}

platform::RgbaImageRef Picture(testkit::FuzzBytes& in) {
    const uint32_t w = 1 + in.Byte() % 6, h = 1 + in.Byte() % 6;
    std::vector<uint8_t> pixels(size_t(w) * h * 4);
    for (auto& p : pixels) p = in.Byte();
    return platform::RgbaImage::Create(w, h, std::move(pixels), platform::ImageAlphaInfo::kLast);
}

// The tree as a list of (layer, its sublayers) to compare before and after.
void Shape(const std::shared_ptr<platform::Layer>& layer, int depth,
           std::vector<std::vector<std::shared_ptr<platform::Layer>>>* out) {
    if (depth > 64) return;
    out->push_back(layer->sublayers());
    for (const auto& sub : out->back()) Shape(sub, depth + 1, out);
}

}  // namespace record_snapshot_fuzz
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace f = record_snapshot_fuzz;
    platform::SetSystemLogForwarder(f::Quiet);
    testkit::FuzzBytes in(data, size);
    auto root = platform::View::Create({{0, 0}, {double(1 + in.Byte()), double(1 + in.Byte())}});
    std::vector<std::shared_ptr<platform::Layer>> layers{root->layer()};
    for (int i = 0, count = in.Byte() % 16; i < count && !in.empty(); ++i) {
        std::shared_ptr<platform::Layer> layer;
        const uint8_t kind = in.Byte();
        if (kind % 3 == 0) {
            auto player = platform::PlayerLayer::Create();
            const uint8_t grab = in.Byte() % 4;
            if (grab != 0) {  // 0: no player at all
                const platform::RgbaImageRef picture = grab == 1 ? f::Picture(in) : nullptr;
                const bool failed = grab == 3;
                player->setPictureProvider([picture, failed] {
                    platform::PlayerPictureGrab result;
                    result.picture = picture;
                    result.failed = failed;
                    return result;
                });
            }
            layer = player;
        } else {
            layer = platform::Layer::Create(kind % 7 == 1 ? platform::LayerKind::kOpenGL
                                                          : platform::LayerKind::kPlain);
        }
        layer->setFrame({{in.Int16() / 16.0, in.Int16() / 16.0},
                         {(in.Byte() + 1) / 2.0, (in.Byte() + 1) / 2.0}});
        layer->setHidden(in.Byte() % 5 == 0);
        layers[in.Byte() % layers.size()]->addSublayer(layer);
        layers.push_back(layer);
    }
    std::vector<std::vector<std::shared_ptr<platform::Layer>>> before, after;
    f::Shape(root->layer(), 0, &before);

    const platform::Size snapSize{in.Int16() / 64.0, in.Int16() / 64.0};
    const uint8_t how = in.Byte();
    const bool skipPlayers = how & 1;
    if (how & 2) {
        zanfo::zanfo_drawToImage(root->layer(), skipPlayers, snapSize);
    } else {
        zanfo::zanfo_drawToImage(root, skipPlayers, snapSize);
    }
    f::Shape(root->layer(), 0, &after);
    if (before != after) abort();
    return 0;
}
