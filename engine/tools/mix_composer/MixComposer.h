#pragma once
// MixComposer: the object behind a mix composer handle. It owns a micro core and the MixService
// plugin (type 11) in it and forwards every operation to the service unchanged.
// Create makes both and runs the service's Init; a failed Init takes them down again and answers
// no composer. Release cancels a running or paused mix (its output removed, no callback), runs
// UnInit, then takes the plugin and the core down whatever UnInit answered; UnInit's code.
// Thread contract: any thread; the service serialises the calls on its queue. Release must not
// run from inside a MixCallback call (the callback runs on that queue).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "engine/tools/mix_composer/LayoutParam.h"
#include "engine/tools/mix_composer/MixServiceTypes.h"
#include "engine/tools/mix_composer/PureColorBorderParam.h"

namespace zerivo {
class MicroCoreHandler;
}  // namespace zerivo

namespace zerivo::nerbo {

class MixCallback;
class MixService;

class MixComposer {
  public:
    // The composer, or null with Init's code in *code. `beforeInit` (when given) sees the
    // service before its Init runs (tests set failures there).
    static std::shared_ptr<MixComposer> Create(
        int64_t reportId, int32_t* code,
        const std::function<void(MixService&)>& beforeInit = nullptr);
    ~MixComposer();
    MixComposer(const MixComposer&) = delete;
    MixComposer& operator=(const MixComposer&) = delete;

    int32_t CreateTrack(LayoutParam& param, bool sameClip);
    int32_t ConfigOutputParam(OutputParam& param);
    int32_t ConfigTrackBorder(uint32_t trackId, const PureColorBorderParam& border);
    int32_t AddStream(MixStreamInfo& info);
    int32_t RemoveStream(uint32_t trackId, int32_t streamId);
    int32_t StartMix(MixCallback* callback);
    int32_t PauseMix();
    int32_t ResumeMix();
    int32_t CancelMix();
    int32_t SetBackgroundColor(int64_t colour);
    int32_t SetBackgroundDisplayMode(int32_t mode);
    int32_t SetBackgroundData(void* pixels, int32_t width, int32_t height, int32_t bytesPerRow);
    // Cancel when running, UnInit, then the plugin and the core go; UnInit's code. Once only.
    int32_t Release();

    const std::shared_ptr<MixService>& service() const { return service_; }

    // Use Create.
    MixComposer() = default;

  private:
    void TearDown();

    std::shared_ptr<MixService> service_;
    std::shared_ptr<MicroCoreHandler> core_;
    std::atomic<bool> tornDown_{false};
};

}  // namespace zerivo::nerbo
