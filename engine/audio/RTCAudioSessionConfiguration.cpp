/*
 * Supplies the default audio session values for the current device class and stores the standard
 * and user presets that the whole process shares. Building a default record can read the model
 * list, which sits under the same mutex as the presets, so functions that may need fresh defaults
 * build them before they lock. Presets are created on first read or update and handed out as
 * copies, while the setters replace them whole.
 */
#include "engine/audio/RTCAudioSessionConfiguration.h"

#include <algorithm>
#include <atomic>
#include <optional>

#include "engine/audio/RTCAudioSession.h"
#include "platform/DeviceInfo.h"
#include "platform/Mutex.h"
#include "platform/MutexLock.h"
#include "platform/NoDestructor.h"
#include "platform/audio/SystemAudioSession.h"

namespace zerivo::nerbo {

namespace {

constexpr uint64_t kDefaultCategoryOptions = kAudioSessionOptionMixWithOthers |
                                             kAudioSessionOptionAllowBluetooth |
                                             kAudioSessionOptionInterruptSpokenAudioAndMix;
constexpr int64_t kPreferredChannelCount = 1;

struct Presets {
    platform::Mutex mutex;
    std::optional<RTCAudioSessionConfiguration> standard GUARDED_BY(mutex);
    std::optional<RTCAudioSessionConfiguration> user GUARDED_BY(mutex);
    std::vector<std::string> low_performance_models GUARDED_BY(mutex);
    // Atomic and outside the mutex, so the processor check needs no lock; 0 means no override.
    std::atomic<int> processor_count{0};
};

Presets& ThePresets() {
    static platform::NoDestructor<Presets> presets;  // never destroyed
    return *presets;
}

}  // namespace

// Runs the device check twice, once for each derived value, and that check may lock the presets'
// mutex: do not build a default record while holding it. Copying an existing record takes no lock.
RTCAudioSessionConfiguration::RTCAudioSessionConfiguration()
    : category_(kAudioSessionCategoryPlayAndRecord),
      category_options_(kDefaultCategoryOptions),
      mode_(kAudioSessionModeDefault),
      sample_rate_(GetPreferredSampleRate()),
      io_buffer_duration_(GetPreferredIOBufferDuration()),
      input_channels_(kPreferredChannelCount),
      output_channels_(kPreferredChannelCount) {}

bool RTCAudioSessionConfiguration::IsLowPerformanceDevice() {
    Presets& presets = ThePresets();
    int processors = presets.processor_count.load();
    if (processors == 0) processors = platform::CpuCoreCount();
    // An unknown count (0) is not taken as a single processor.
    if (processors == 1) return true;
    std::vector<std::string> models;
    {
        // Copied out so that the device model lookup and the string comparison run without the
        // mutex.
        platform::MutexLock lock(presets.mutex);
        models = presets.low_performance_models;
    }
    if (models.empty()) return false;
    const std::string model = platform::DeviceModel();
    return std::find(models.begin(), models.end(), model) != models.end();
}

int32_t RTCAudioSessionConfiguration::GetPreferredSampleRate() {
    return IsLowPerformanceDevice() ? 16000 : 48000;
}

// Paired with the preferred rate, both device classes get 960 frames per buffer: 16000 * 0.06 =
// 960 and 48000 * 0.02 = 960.
double RTCAudioSessionConfiguration::GetPreferredIOBufferDuration() {
    return IsLowPerformanceDevice() ? 0.06 : 0.02;
}

RTCAudioSessionConfiguration RTCAudioSessionConfiguration::currentConfiguration() {
    auto session = RTCAudioSession::sharedInstance();
    RTCAudioSessionConfiguration config;
    config.setCategory(session->category());
    config.setCategoryOptions(session->categoryOptions());
    config.setMode(session->mode());
    config.setSampleRate(session->sampleRate());
    config.setIoBufferDuration(session->IOBufferDuration());
    config.setInputNumberOfChannels(session->inputNumberOfChannels());
    config.setOutputNumberOfChannels(session->outputNumberOfChannels());
    return config;
}

RTCAudioSessionConfiguration RTCAudioSessionConfiguration::standardConfiguration() {
    RTCAudioSessionConfiguration result;
    // Goes through the update path to share its creation on first use; the lambda only copies the
    // preset out under the mutex.
    updateStandardConfiguration([&](RTCAudioSessionConfiguration& preset) { result = preset; });
    return result;
}

void RTCAudioSessionConfiguration::setStandardConfiguration(
    const RTCAudioSessionConfiguration& configuration) {
    Presets& presets = ThePresets();
    platform::MutexLock lock(presets.mutex);
    presets.standard = configuration;
}

void RTCAudioSessionConfiguration::updateStandardConfiguration(
    const std::function<void(RTCAudioSessionConfiguration&)>& change) {
    // The defaults read the low-performance setting under the same mutex: make them first.
    RTCAudioSessionConfiguration fresh;
    Presets& presets = ThePresets();
    platform::MutexLock lock(presets.mutex);
    if (!presets.standard) presets.standard = std::move(fresh);
    // Runs with the mutex held, so a default-constructed record inside change could lock it a
    // second time.
    change(*presets.standard);
}

RTCAudioSessionConfiguration RTCAudioSessionConfiguration::userConfiguration() {
    RTCAudioSessionConfiguration fresh;
    Presets& presets = ThePresets();
    platform::MutexLock lock(presets.mutex);
    if (!presets.user) presets.user = std::move(fresh);
    return *presets.user;
}

void RTCAudioSessionConfiguration::setUserConfiguration(
    const RTCAudioSessionConfiguration& configuration) {
    Presets& presets = ThePresets();
    platform::MutexLock lock(presets.mutex);
    presets.user = configuration;
}

void RTCAudioSessionConfiguration::SetLowPerformanceModels(std::vector<std::string> models) {
    Presets& presets = ThePresets();
    platform::MutexLock lock(presets.mutex);
    // Affects defaults made from now on. Presets already stored keep the rate and buffer duration
    // they were created with.
    presets.low_performance_models = std::move(models);
}

void RTCAudioSessionConfiguration::SetProcessorCountForTesting(int count) {
    ThePresets().processor_count.store(count);
}

void RTCAudioSessionConfiguration::ResetPresetsForTesting() {
    Presets& presets = ThePresets();
    // The model list and the processor count stay as set, so the next presets follow them.
    platform::MutexLock lock(presets.mutex);
    presets.standard.reset();
    presets.user.reset();
}

}  // namespace zerivo::nerbo
