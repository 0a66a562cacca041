// Random operation sequences on the multi-source layout manager: sources that come, change their
// preview, output, z-position, border and mirror, and go, with recording, resizes and the
// background in between; every request's scene is walked (see LayoutFuzzWalk.h).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/layout/MultiSourceLayoutManager.h"
#include "engine/layout/fuzz/LayoutFuzzWalk.h"
#include "engine/model/media_source/VideoSourceController.h"
#include "engine/model/media_source/VideoSourceInfo.h"
#include "renderer/rhi/RenderLog.h"

namespace {

using namespace zerivo::nerbo;
using media_source::VideoSourceController;

// Operations per input: each may rebuild the scene, so long inputs cost far more than they find;
// the bytes after the last operation are not read.
constexpr size_t kMaxOps = 96;

}  // namespace

// Input bytes become a sequence of manager calls. An operation byte picks a source with its high
// nibble and an action with its whole value modulo 10, and the action then reads its own operand
// bytes. For example 0x23 is 35, so it is action 5 on source index 2.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A static initialiser runs once per process, so the log level is not set again for later
    // inputs.
    static const bool quiet = [] {
        tolm::SetLogLevel(tolm::kLogFatal);
        return true;
    }();
    (void)quiet;
    // Holding the sources here keeps them alive after the manager drops one, so a later operation
    // can bring the same source back.
    std::array<std::shared_ptr<ActionSource>, 4> sources;
    for (size_t i = 0; i < sources.size(); ++i) {
        sources[i] =
            VideoSourceController::Create(std::make_shared<media_source::VideoSourceInfo>(16, 16));
        // Ids are 1 to 4, index plus one; the removal case relies on that mapping.
        VideoSourceController::GetVideoController(sources[i])->setSourceId(i + 1);
    }
    MultiSourceLayoutManager manager;
    size_t at = 0;
    // Reads past the end give 0, so an operation cut off by the end of the input still runs, with
    // zero operands.
    auto next = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
    for (size_t n = 0; n < kMaxOps && at < size; ++n) {
        const uint8_t op = next();
        const size_t which = (op >> 4) % sources.size();
        auto controller = VideoSourceController::GetVideoController(sources[which]);
        switch (op % 10) {
            case 0: {
                const uint8_t flags = next();
                controller->setNeedRender(flags & 1);
                controller->setNeedOutput(flags & 2);
                // A made-up non-null address: enough to mean "has a window", but with no window
                // behind it to draw into.
                controller->setDisplayWindow(flags & 4 ? reinterpret_cast<void*>(0x1000) : nullptr);
                // The gravity shares its bits with the flags above. With flags 5, rendering is on,
                // output is off, the window is set and the gravity is 5 % 3 = 2.
                controller->setDisplayMode(static_cast<media_source::VideoGravity>(flags % 3));
                manager.updateSource(sources[which]);
                break;
            }
            case 1: {
                media_source::VideoLayoutInfo layout = controller->getLayoutInfo();
                // The cast makes half of the byte values negative: 200 becomes -56, so sources can
                // go below z-position 0.
                layout.zPosition = static_cast<int8_t>(next());
                // Braces evaluate left to right, so the width takes the first byte and the height
                // the second; both lie in 0 to 1, ends included.
                layout.size = {next() / 255.0f, next() / 255.0f};
                controller->setLayoutInfo(layout);
                manager.updateSource(sources[which]);
                break;
            }
            case 2: {
                const uint8_t v = next();
                if (v & 1) {
                    media_source::PureColorBorderInfo border;
                    border.lineWidth = v / 255.0f;
                    controller->setBorderInfo(border);
                } else {
                    controller->setBorderInfo({});
                }
                if (v & 2) {
                    controller->setMirrorInfo(media_source::VideoMirrorInfo(v & 4));
                } else {
                    controller->setMirrorInfo({});
                }
                manager.updateSource(sources[which]);
                break;
            }
            case 3:
                // Nothing checks that the source was added before, so removing an unknown or
                // already removed id is exercised too.
                manager.removeSource(which + 1);
                break;
            case 4:
                manager.setRecording(next() & 1);
                break;
            case 5:
                // Sizes stay within 0 to 7, which makes empty and one-pixel layouts frequent.
                manager.resize(next() % 8, next() % 8);
                break;
            case 6: {
                VideoOutputConfig config;
                config.width = next();
                config.height = next();
                config.pixelBuffer = next() & 1;
                manager.setOutputConfig(config);
                break;
            }
            case 7: {
                const uint8_t v = next();
                media_source::BackgroundInfo background;
                background.hasColor = v & 1;
                // Bit 1 decides whether there is a background at all, so v = 1 clears it although
                // the colour flag is set.
                manager.setBackground(v & 2 ? Optional<media_source::BackgroundInfo>(background)
                                            : Optional<media_source::BackgroundInfo>());
                break;
            }
            case 8:
                manager.takeResult();
                break;
            default:
                // Only remainder 9 gets here; the scene is requested and walked in the middle of
                // the sequence.
                layout_fuzz::WalkScene(manager.request().get());
                break;
        }
    }
    // Ensures that even an input with no request operation, or an empty one, has its final state
    // built and walked.
    layout_fuzz::WalkScene(manager.request().get());
    return 0;
}
