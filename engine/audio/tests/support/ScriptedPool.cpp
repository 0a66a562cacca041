/*
 * Serves frame requests with pieces of a computed signal, so a test can work out each expected
 * sample through Signal instead of storing audio. The message handler records the request, copies
 * the settings and the link under the mutex, then builds and sends the frame after releasing it. A
 * link must have been added before a request can be answered.
 */
#include "engine/audio/tests/support/ScriptedPool.h"

#include <cmath>
#include <numbers>

#include "engine/core/media/AddAudioFrameData.h"
#include "engine/core/media/AudioFrame.h"
#include "engine/core/media/SoundFormat.h"
#include "engine/media/decode/pool/MediaPoolMsgs.h"

namespace audiotest {

using namespace zerivo::nerbo;

// The sum stays within 9000 either way, so it fits 16 bits. The other channel is the negated first
// one, which makes swapped or mixed channels visible.
int16_t ScriptedPool::Signal(int64_t index, int channel) {
    const double t = static_cast<double>(index);
    const double v = 6000.0 * std::sin(2 * std::numbers::pi * t / 97.3) +
                     3000.0 * std::sin(2 * std::numbers::pi * t / 1234.5);
    return static_cast<int16_t>(channel == 0 ? v : -v);
}

void ScriptedPool::Script(int32_t frameSamples, int32_t gridOffset, bool answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    frame_samples_ = frameSamples;
    grid_offset_ = gridOffset;
    answer_ = answer;
}

std::vector<ScriptedPool::Request> ScriptedPool::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

int32_t ScriptedPool::AddOutputLink(const std::shared_ptr<zerivo::PluginLinkInfo>& link) {
    std::lock_guard<std::mutex> lock(mutex_);
    link_ = link;
    return 0;
}

int32_t ScriptedPool::OnOtherMsg(const std::shared_ptr<zerivo::PluginMsg>& msg) {
    if (msg->type_id() != AudioPoolPluginGetAudioFrameMsg::s_type_id) return 0;
    const auto& req = static_cast<const AudioPoolPluginGetAudioFrameMsg&>(*msg);
    std::shared_ptr<zerivo::PluginLinkInfo> link;
    int32_t samples;
    int32_t grid;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Recorded before the answer switch is looked at, so a silent pool still shows what was
        // asked.
        requests_.push_back({req.streamId, req.partIndex, req.pts});
        if (!answer_) return 0;
        link = link_;
        samples = frame_samples_;
        grid = grid_offset_;
    }
    if (!link) return -1;
    // Rounds to the nearest sample: 23219 us, the truncated start of sample 1024, gives 1024 again
    // and not 1023.
    const int64_t at = (req.pts * 44100 + 500000) / 1000000;
    int64_t n = (at - grid) / samples;
    // Division truncates towards zero, so negative distances need their own floor. With grid 100,
    // 1024 samples and at = 50, n is -1 and start -924; the frame is then cut to samples 0 to 99.
    if (at - grid < 0) n = -1 + (at - grid + 1) / samples;
    int64_t start = grid + n * samples;
    if (start < 0) {  // the grid's first, partial frame
        samples = static_cast<int32_t>(start + samples);
        start = 0;
    }
    auto frame = ToShared(
        AudioFrame::CreateWithSamples(44100, 2, kSoundFormatS16, samples, start * 1000000 / 44100));
    auto* p = reinterpret_cast<int16_t*>(frame->payload());
    for (int32_t i = 0; i < samples; ++i) {
        p[2 * i] = Signal(start + i, 0);
        p[2 * i + 1] = Signal(start + i, 1);
    }
    link->SendData(std::make_shared<AddAudioFrameData>(frame, req.streamId, req.pts));
    return 0;
}

}  // namespace audiotest
